/*
 * Encodes input messages and checks their exact bytes, their frame sizes, reading two of them
 * back, and which visitor overload accept() reaches. In the expected frames the first byte is the
 * constructor's first argument, the second is the message id, and the fields follow. read() takes
 * only the fields, so a frame has to be entered two bytes in.
 */
#include "protocol/frame.h"
#include "protocol/key_down_message.h"
#include "protocol/key_up_message.h"
#include "protocol/keyboard_reset_message.h"
#include "protocol/message_visitor.h"
#include "protocol/mouse_button_down_message.h"
#include "protocol/mouse_move_message.h"
#include "protocol/mouse_wheel_message.h"
#include "protocol/network_detect_results_message.h"
#include "protocol/surface_frame_ack_message.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

using namespace Protocol;
using TestSupport::toHex;

namespace {

TEST(InputMessagesTest, GoldenFrames)
{
    // Values go low byte first: key code 0x14D becomes 4D 01, and -120, which is 0xFF88, becomes
    // 88 FF. The last message carries three 64-bit values, so 1000 = 0x03E8 is E8 03 and six zero
    // bytes.
    const std::pair<std::vector<char>, const char*> cases[] = {
        {encodeFrame(KeyDownMessage(0, 0x1C)), "00 12 1C 00"},
        {encodeFrame(KeyUpMessage(0, 0x1C)), "00 13 1C 00"},
        {encodeFrame(KeyDownMessage(0, 0x14D)), "00 12 4D 01"},
        {encodeFrame(MouseMoveMessage(0, Point{100, 200})), "00 15 64 00 C8 00"},
        {encodeFrame(MouseButtonDownMessage(0, Point{10, 20}, 1)), "00 16 0A 00 14 00 01"},
        {encodeFrame(MouseButtonDownMessage(0, Point{10, 20}, 0)), "00 16 0A 00 14 00 00"},
        {encodeFrame(MouseWheelMessage(0, Point{0, 0}, -120)), "00 18 00 00 00 00 88 FF"},
        {encodeFrame(SurfaceFrameAckMessage(0, 513)), "00 11 01 02"},
        {encodeFrame(KeyboardResetMessage(0, 6)), "00 14 06"},
        {encodeFrame(KeyboardResetMessage(0, 0)), "00 14 00"},
        {encodeFrame(NetworkDetectResultsMessage(0, 5, 40, 1000)),
         "00 1B 05 00 00 00 00 00 00 00 28 00 00 00 00 00 00 00 E8 03 00 00 00 00 00 00"},
    };
    for (const auto& [frame, expected] : cases)
        EXPECT_EQ(toHex(frame), expected);
}

TEST(InputMessagesTest, FrameSizes)
{
    // These messages have fixed sizes, so default objects are enough: a wheel frame is 2 + 4 + 2 =
    // 8 bytes, the results frame 2 + 3 * 8 = 26.
    EXPECT_EQ(encodeFrame(SurfaceFrameAckMessage()).size(), 4u);
    EXPECT_EQ(encodeFrame(KeyDownMessage()).size(), 4u);
    EXPECT_EQ(encodeFrame(KeyUpMessage()).size(), 4u);
    EXPECT_EQ(encodeFrame(KeyboardResetMessage()).size(), 3u);
    EXPECT_EQ(encodeFrame(MouseMoveMessage()).size(), 6u);
    EXPECT_EQ(encodeFrame(MouseButtonDownMessage()).size(), 7u);
    EXPECT_EQ(encodeFrame(MouseWheelMessage()).size(), 8u);
    EXPECT_EQ(encodeFrame(NetworkDetectResultsMessage()).size(), 26u);
}

TEST(InputMessagesTest, FieldsReadBackAsWritten)
{
    // 32767 and -32768 are the limits of a signed 16-bit field, so a lost sign or a narrower type
    // would show.
    const MouseWheelMessage wheel(0, Point{-3, 32767}, -32768);
    const auto frame = encodeFrame(wheel);
    auto reader = makeReader(frame.begin() + 2, frame.end());
    MouseWheelMessage back;
    ASSERT_TRUE(back.read(reader));
    EXPECT_EQ(back.position, wheel.position);
    EXPECT_EQ(back.delta, wheel.delta);

    const NetworkDetectResultsMessage results(0, ~0ull, 1, 2);
    const auto resultsFrame = encodeFrame(results);
    auto resultsReader = makeReader(resultsFrame.begin() + 2, resultsFrame.end());
    NetworkDetectResultsMessage resultsBack;
    ASSERT_TRUE(resultsBack.read(resultsReader));
    // All 64 bits are set; a step through a 32-bit type would bring back a smaller number.
    EXPECT_EQ(resultsBack.value, ~0ull);
}

// The argument's static type picks the overload, so the word added to seen tells which class
// accept() passed on.
class CountingVisitor : public MessageVisitor {
public:
    void visit(const SurfaceFrameAckMessage&) override { seen += "Ack "; }
    void visit(const KeyDownMessage&) override { seen += "KeyDown "; }
    void visit(const KeyUpMessage&) override { seen += "KeyUp "; }
    void visit(const KeyboardResetMessage&) override { seen += "Reset "; }
    void visit(const MouseMoveMessage&) override { seen += "Move "; }
    void visit(const MouseButtonDownMessage&) override { seen += "Button "; }
    void visit(const MouseWheelMessage&) override { seen += "Wheel "; }
    void visit(const NetworkDetectResultsMessage&) override { seen += "Results "; }
    std::string seen;
};

TEST(InputMessagesTest, AcceptVisitsItsOwnClass)
{
    CountingVisitor visitor;
    SurfaceFrameAckMessage().accept(visitor);
    KeyDownMessage().accept(visitor);
    KeyUpMessage().accept(visitor);
    KeyboardResetMessage().accept(visitor);
    MouseMoveMessage().accept(visitor);
    MouseButtonDownMessage().accept(visitor);
    MouseWheelMessage().accept(visitor);
    NetworkDetectResultsMessage().accept(visitor);
    // One visitor takes all the calls, so this text also catches a missing, repeated or misplaced
    // visit.
    EXPECT_EQ(visitor.seen, "Ack KeyDown KeyUp Reset Move Button Wheel Results ");
}

}  // namespace
