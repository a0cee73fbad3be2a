/*
 * Builds surface updates, a surface copy and a pointer image, encodes each into a frame and
 * compares the frame with a fixed hex string. The same frame then goes to a RecordingMachine,
 * whose log must hold just the one expected callback, so encoder and decoder are held to the same
 * bytes and not merely to each other. Further tests read an update back into its fields and check
 * which messages reach a visitor.
 */
#include "protocol/client_machine.h"
#include "protocol/frame.h"
#include "protocol/message_visitor.h"
#include "protocol/pointer_create_message.h"
#include "protocol/surface_bits_message.h"
#include "protocol/surface_copy_message.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_machine.h"

#include <gtest/gtest.h>

using namespace Protocol;
using TestSupport::hex;
using TestSupport::RecordingMachine;
using TestSupport::toHex;

namespace {

// The three tables use separate ranges (01 on, 11 on, 21 on), so swapped tables show in the hex.
// The tile's y of -64 goes out as C0 FF, low byte first.
Rfx7UpdateMessage progressiveUpdate()
{
    Rfx7UpdateMessage message(0, 2, Rfx7ProgressiveCodec);
    message.quantY = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    message.quantCb = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};
    message.quantCr = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A};
    message.rects = {{0, 0, 64, 64}};
    message.tiles = {{{64, -64}, hex("AA BB")}};
    return message;
}

ImageCodecUpdateMessage pngUpdate()
{
    ImageCodecUpdateMessage message(0, 9, PngCodec);
    message.rects = {{0, 0, 64, 64}, {64, 0, 32, 16}};
    // The empty second tile still takes five bytes: 40 00 00 00 for its point and 00 for its
    // length.
    message.tiles = {{{0, 0}, hex("89 50")}, {{64, 0}, {}}};
    return message;
}

// What the encoders write is what the machine decodes: the frame, then the
// callback it makes in Established.
TEST(SurfaceMessagesTest, EncodedFramesDecodeBack)
{
    struct Case {
        std::vector<char> frame;
        std::string hex;
        std::string call;
    };
    // Rectangles follow a count, here 01 or 02, while tiles have none and run to the end of the
    // frame.
    const Case cases[] = {
        {encodeFrame(progressiveUpdate()),
         "00 0D 02 00 00 00 07 01 02 03 04 05 06 07 08 09 0A 11 12 13 14 15 16 17 18 19 1A 21 22 23 24 25 26 27 28 29 "
         "2A 01 00 00 00 00 40 00 40 00 40 00 C0 FF 02 AA BB",
         "gotRfx7SurfaceBits(2, 0102030405060708090A, 1112131415161718191A, 2122232425262728292A, [0 0 64 64], "
         "[(64 -64) AA BB], progressive)"},
        {encodeFrame(pngUpdate()),
         "00 0D 09 00 00 00 04 02 00 00 00 00 40 00 40 00 40 00 00 00 20 00 10 00 00 00 00 00 02 89 50 40 00 00 00 00",
         "gotImageCodecSurfaceBits(4, 9, [0 0 64 64, 64 0 32 16], [(0 0) 89 50, (64 0) ])"},
        {encodeFrame(SurfaceCopyMessage(0, 1, {{0, 0, 16, 16}}, 2, {-1, 10})),
         "00 0E 01 00 00 00 01 00 00 00 00 10 00 10 00 02 00 00 00 FF FF 0A 00",
         "gotSurfaceCopy(1, [0 0 16 16], 2, (-1 10))"},
        {encodeFrame(PointerCreateMessage(0, 3, 4, 5, hex("89 50"))), "00 1C 03 04 00 05 00 02 89 50",
         "gotPointerCreate(3, 4, 5, [89 50])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(c.frame), c.hex);
        RecordingMachine machine;
        // Set directly, since no handshake is fed to this machine.
        machine.state = ClientMachine::Established;
        machine.feed(c.frame);
        EXPECT_EQ(machine.calls(), std::vector<std::string>{c.call});
    }
}

TEST(SurfaceMessagesTest, ReadBackFromTheirOwnFields)
{
    const auto frame = encodeFrame(progressiveUpdate());
    // Skips the leading 00 0D, because read starts at the surface number.
    auto reader = makeReader(frame.cbegin() + 2, frame.cend());
    Rfx7UpdateMessage back;
    ASSERT_TRUE(back.read(reader));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(back.surface, 2u);
    EXPECT_EQ(back.codec, Rfx7ProgressiveCodec);
    // The last of the three tables matches only if the reader took the right number of bytes
    // before it.
    EXPECT_EQ(back.quantCr, progressiveUpdate().quantCr);
    EXPECT_EQ(back.rects, progressiveUpdate().rects);
    EXPECT_EQ(back.tiles, progressiveUpdate().tiles);
}

class SurfaceVisitor : public MessageVisitor {
public:
    void visit(const SurfaceCopyMessage&) override { seen += "SurfaceCopy "; }
    void visit(const PointerCreateMessage&) override { seen += "PointerCreate "; }
    std::string seen;
};

TEST(SurfaceMessagesTest, OnlyCopyAndPointerCreateVisit)
{
    SurfaceVisitor visitor;
    const SurfaceCopyMessage copy;
    const PointerCreateMessage pointer;
    const Rfx7UpdateMessage rfx;
    const ImageCodecUpdateMessage image;
    const MessageBase* all[] = {&copy, &pointer, &rfx, &image};
    for (const MessageBase* message : all)
        message->accept(visitor);
    // The two updates come last and must add nothing to the string.
    EXPECT_EQ(visitor.seen, "SurfaceCopy PointerCreate ");
}

}  // namespace
