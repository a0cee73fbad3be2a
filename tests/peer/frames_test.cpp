// The peer's server-to-client encoders against the wire layouts' examples,
// written out by hand: a misreading shared with the client library shows
// up here.

#include "tests/peer/ClientFrameSummary.h"
#include "tests/peer/ClipboardFrames.h"
#include "tests/peer/ControlFrames.h"
#include "tests/peer/DiagnosticsFrames.h"
#include "tests/peer/HandshakeBlobs.h"
#include "tests/peer/MagellanFrames.h"
#include "tests/peer/MultiWindowFrames.h"
#include "tests/peer/NetworkDetectFrames.h"
#include "tests/peer/PointerFrames.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/support/bytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Peer;
using TestSupport::bytes;
using TestSupport::concat;
using TestSupport::hex;
using TestSupport::toHex;

namespace {

// One row of the layout tables: the bytes an encoder produced, the bytes the layout asks for, and
// a label for the failure message. The encoder runs while the table is built, so the test body has
// nothing left to do but compare. Rows are plain values, and a new message is covered by adding a
// row to one of the two instantiations below.
struct Golden {
    const char* what;
    std::vector<char> frame;
    // Typed out byte by byte or joined from literal pieces, never taken from another encoder, so
    // that a mistake in an encoder cannot appear on both sides of the comparison.
    std::vector<char> expected;
};

// The suite is instantiated twice, once for the general frames and once for the window frames.
// GoogleTest needs a different prefix for each instantiation, and the prefix also tells the two
// tables apart in a test filter.
class GoldenFrames : public testing::TestWithParam<Golden> {};

TEST_P(GoldenFrames, MatchTheLayout)
{
    // Both sides are compared as hex text, so a mismatch prints as readable bytes, and the label
    // names the row, which the generated test name does not.
    EXPECT_EQ(toHex(GetParam().frame), toHex(GetParam().expected)) << GetParam().what;
}

// All thirty values differ and rise in order, so a swapped pair or an exchanged group changes the
// expected bytes. In the frames they appear as 01 to 0A, 0B to 14 and 15 to 1E, one byte each and
// group after group.
const Rfx7Quantisation quant{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                             {11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                             {21, 22, 23, 24, 25, 26, 27, 28, 29, 30}};

// Numbers are little-endian: width 1024 is 0x0400 and goes out as 00 04, and offset -1 as FF FF.
// In the image rows the rectangles have a count byte but the tiles have none, so tiles run to the
// end of the frame, each as x, y, length and data; the empty tile at 64, 0 still sends its length,
// 40 00 00 00 00. Capabilities in the handshake likewise have no count, while the clipboard's
// lists do. The timer counter's 0C is its length: four bytes for 1500 and eight for 40.
INSTANTIATE_TEST_SUITE_P(
    ServerToClient, GoldenFrames,
    testing::Values(
        Golden{"surface create 5, 1024 x 768", encodeSurfaceCreate(5, 1024, 768), hex("00 0A 05 00 00 00 00 04 00 03")},
        Golden{"surface destroy 0x01020304", encodeSurfaceDestroy(0x01020304), hex("00 0B 04 03 02 01")},
        Golden{"surface resize 7, 100 x 70", encodeSurfaceResize(7, 100, 70), hex("00 0C 07 00 00 00 64 00 46 00")},
        Golden{"image bits, codec 3, no rects, no tiles", encodeImageSurfaceBits(1, 3, {}, {}),
               hex("00 0D 01 00 00 00 03 00")},
        Golden{"image bits, codec 4, one rect and two tiles",
               encodeImageSurfaceBits(2, 4, {{10, 20, 300, 2}}, {{{1, -1}, hex("AA BB")}, {{64, 0}, {}}}),
               hex("00 0D 02 00 00 00 04 01 0A 00 14 00 2C 01 02 00"
                   " 01 00 FF FF 02 AA BB  40 00 00 00 00")},
        Golden{"progressive rfx7 bits",
               encodeRfx7SurfaceBits(3, true, quant, {{0, 0, 64, 64}}, {{{0, 0}, hex("01 02 03")}}),
               hex("00 0D 03 00 00 00 07"
                   " 01 02 03 04 05 06 07 08 09 0A  0B 0C 0D 0E 0F 10 11 12 13 14  15 16 17 18 19 1A 1B 1C 1D 1E"
                   " 01 00 00 00 00 40 00 40 00  00 00 00 00 03 01 02 03")},
        Golden{
            "plain rfx7 bits carry codec 2", encodeRfx7SurfaceBits(3, false, quant, {}, {}),
            concat({hex("00 0D 03 00 00 00 02"),
                    hex("01 02 03 04 05 06 07 08 09 0A  0B 0C 0D 0E 0F 10 11 12 13 14  15 16 17 18 19 1A 1B 1C 1D 1E"),
                    hex("00")})},
        Golden{"surface copy with offset (-1, 10)", encodeSurfaceCopy(1, {{0, 0, 16, 8}}, 2, {-1, 10}),
               hex("00 0E 01 00 00 00 01 00 00 00 00 10 00 08 00 02 00 00 00 FF FF 0A 00")},
        Golden{"frame begin 513", encodeSurfaceFrameBegin(513), hex("00 0F 01 02")},
        Golden{"frame end 513", encodeSurfaceFrameEnd(513), hex("00 10 01 02")},
        Golden{"pointer position 65535, 16", encodePointerPositionUpdate(65535, 16), hex("00 20 FF FF 10 00")},
        Golden{"pointer create, empty picture", encodePointerCreate(1, 2, 3, {}), hex("00 1C 01 02 00 03 00 00")},
        Golden{"pointer cached 3", encodePointerSetCachedPointer(3), hex("00 1D 03")},
        Golden{"pointer hide", encodePointerHide(), hex("00 1E")},
        Golden{"pointer system", encodePointerSetSystemPointer(), hex("00 1F")},
        Golden{"network detect begin", encodeNetworkDetectBegin(), hex("00 19")},
        Golden{"network detect end 5", encodeNetworkDetectEnd(5), hex("00 1A 05 00 00 00 00 00 00 00")},
        Golden{"disconnect, same layout as the client's", encodeDisconnect("client closed connection", 255),
               concat({hex("00 01 18"), bytes("client closed connection"), hex("FF")})},
        Golden{"identity", encodeIdentity(1, "Varno"), hex("00 02 01 05 56 61 72 6E 6F")},
        Golden{"capabilities [2], [4 2 7 4]", encodeCapabilities({hex("02"), hex("04 02 07 04")}),
               hex("00 03 01 02 04 04 02 07 04")},
        Golden{"capabilities, none granted", encodeCapabilities({}), hex("00 03")},
        Golden{"settings, one geometry blob", encodeSettings({geometrySetting(1280, 800)}),
               hex("00 05 05 02 00 05 20 03")},
        Golden{"channel open clipboard as 3", encodeChannelOpen("clipboard", 1, 3),
               concat({hex("00 07 09"), bytes("clipboard"), hex("01 03")})},
        Golden{"channel close 3", encodeChannelClose(3), hex("00 09 03")},
        Golden{"counters: an average of 2500 and a timer of 1500 and 40",
               encodeCounters(3, {{5, 0, averageCounterValue(2500)}, {6, 1, timerCounterValue(1500, 40)}}),
               hex("03 03 02 05 00 00 00 00 04 C4 09 00 00 06 00 00 00 01 0C DC 05 00 00 28 00 00 00 00 00 00 00")},
        Golden{"counters, none", encodeCounters(3, {}), hex("03 03 00")},
        Golden{"counter names, a 32-bit id", encodeCounterNames(6, {{0x01020307, "fps"}}),
               concat({hex("06 02 01 07 03 02 01 03"), bytes("fps")})},
        Golden{"clipboard capabilities [1], [2]", encodeClipboardCapabilities(1, {hex("01"), hex("02")}),
               hex("01 01 02 01 01 01 02")},
        Golden{"clipboard settings, none", encodeClipboardSettings(1, {}), hex("01 02 00")},
        Golden{"clipboard formats of the selection", encodeClipboardFormats(2, 1, {"text/plain", ""}),
               concat({hex("02 03 01 02 0A"), bytes("text/plain"), hex("00")})},
        Golden{"clipboard request for text/plain on 3", encodeClipboardDataRequest(3, 0, "text/plain"),
               concat({hex("03 04 00 0A"), bytes("text/plain")})},
        Golden{"clipboard response", encodeClipboardDataResponse(3, 1, 0, "text/plain", bytes("hi")),
               concat({hex("03 05 01 00 0A"), bytes("text/plain"), hex("02 68 69")})},
        Golden{"3D-mouse ready on 4", encodeMagellanReady(4), hex("04 01")}));

// Covers one half of the optional update fields; boundWindow covers others. The two share no field
// bit, so each row also shows that fields whose bits are clear take no bytes at all, even though
// the structure has members for them.
Protocol::MultiWindow::UpdateWindowData placedWindow()
{
    Protocol::MultiWindow::UpdateWindowData data;
    // Sent as a single byte between the window number and the field mask.
    data.options = 0x03;
    // The bits add up to 0x39, which the frame carries as the 32-bit mask 39 00 00 00. The encoder
    // goes by this mask, so a member set below without its bit here would not be expected in the
    // frame.
    data.fields = 0x001 | 0x008 | 0x010 | 0x020;
    data.owner = 2;
    data.title = "ab";
    // A negative coordinate checks the signed 16-bit form: -2 becomes FE FF. The size follows in
    // 16 bits as well, 640 as 80 02 and 480 as E0 01.
    data.x = -2;
    data.y = 3;
    data.width = 640;
    data.height = 480;
    return data;
}

// Leaves the options at their default, which the expected frame shows as 00 before the mask.
Protocol::MultiWindow::UpdateWindowData boundWindow()
{
    Protocol::MultiWindow::UpdateWindowData data;
    // These add up to 0x340, so the mask's second byte is in use too: 40 03 00 00.
    data.fields = 0x040 | 0x100 | 0x200;
    data.surface = 5;
    // Icons are a counted list of length-prefixed blobs: 01 for one icon, 02 for its two bytes,
    // then AA BB.
    data.icons = {hex("AA BB")};
    data.surfaceX = 10;
    data.surfaceY = -10;
    return data;
}

// The values follow the mask in a fixed order: owner, title, position and size in one row, and
// surface, icons and surface offset in the other. The stacking order is a count byte and then
// 32-bit window numbers with the lowest window first, so windows 1 and 2 give 02, 01 00 00 00, 02
// 00 00 00. The desktop sync differs between begin and end only in its last byte, 1 or 0.
INSTANTIATE_TEST_SUITE_P(
    MultiWindowToClient, GoldenFrames,
    testing::Values(Golden{"multiwindow capabilities, none", encodeMultiWindowCapabilities(1, {}), hex("01 00 00")},
                    Golden{"update: owner, title, position and size", encodeUpdateWindow(3, 7, placedWindow()),
                           hex("03 02 07 00 00 00 03 39 00 00 00 02 00 00 00 02 61 62 FE FF 03 00 80 02 E0 01")},
                    Golden{"update: surface, icons and surface offset", encodeUpdateWindow(3, 7, boundWindow()),
                           hex("03 02 07 00 00 00 00 40 03 00 00 05 00 00 00 01 02 AA BB 0A 00 F6 FF")},
                    Golden{"delete window 3", encodeDeleteWindow(1, 3), hex("01 03 03 00 00 00")},
                    Golden{"activate window 0x01020304", encodeActivateWindow(1, 0x01020304), hex("01 04 04 03 02 01")},
                    Golden{"raise window 3", encodeRaiseWindow(1, 3), hex("01 06 03 00 00 00")},
                    Golden{"stacking order 1 below 2", encodeZOrder(1, {1, 2}),
                           hex("01 0A 02 01 00 00 00 02 00 00 00")},
                    Golden{"desktop sync begin", encodeDesktopSync(1, 1), hex("01 0C 01")},
                    Golden{"desktop sync end", encodeDesktopSync(1, 0), hex("01 0C 00")}));

// What the client's frames on the named channels say, as the recorder and the
// waiting steps see them.
TEST(ClientFrames, ChannelFramesAreDescribed)
{
    // Three kinds of bad frame have their own rules here. One that is too short keeps only its
    // message name and "malformed", even if some fields were complete: the Syscommand that lacks
    // its last byte does not report window 7. One with bytes left over keeps its fields and is
    // marked as well. A message number the client does not send on that channel is "unknown" but
    // not malformed, unless the number itself is missing. Values above the int range are written
    // as doubles, since 0x80000000 has to come out as 2147483648 and not as a negative number.
    const struct {
        const char* channel;
        std::vector<char> frame;
        QJsonObject summary;
    } cases[] = {
        {"magellan",
         hex("04 02 01 00 FF FF 00 00 00 00 00 00 2C 01 10 00 00 00"),
         {{"message", "Move"}, {"x", 1}, {"y", -1}, {"z", 0}, {"rx", 0}, {"ry", 0}, {"rz", 300}, {"period", 16}}},
        {"magellan", hex("04 03 05 00 00 00"), {{"message", "Keys"}, {"buttons", 5}}},
        {"magellan", hex("04 03 00 00 00 80"), {{"message", "Keys"}, {"buttons", 2147483648.0}}},
        {"magellan", hex("04 03 05 00 00"), {{"message", "Keys"}, {"malformed", true}}},
        {"magellan", hex("04 03 05 00 00 00 00"), {{"message", "Keys"}, {"buttons", 5}, {"malformed", true}}},
        {"magellan", hex("04 01"), {{"message", "unknown"}}},
        {"clipboard",
         hex("01 01 02 01 01 01 02"),
         {{"message", "Capabilities"}, {"capabilities", QJsonArray{"01", "02"}}}},
        {"clipboard", hex("01 02 00"), {{"message", "Settings"}, {"settings", QJsonArray{}}}},
        {"clipboard",
         concat({hex("01 03 01 01 0A"), bytes("text/plain")}),
         {{"message", "Formats"}, {"clipboard", 1}, {"formats", QJsonArray{"text/plain"}}}},
        {"clipboard",
         concat({hex("01 04 00 0A"), bytes("text/plain")}),
         {{"message", "DataRequest"}, {"clipboard", 0}, {"format", "text/plain"}}},
        {"clipboard",
         concat({hex("01 05 00 07 09"), bytes("image/png"), hex("00")}),
         {{"message", "DataResponse"},
          {"status", 0},
          {"clipboard", 7},
          {"format", "image/png"},
          {"data", ""},
          {"text", ""}}},
        {"clipboard",
         concat({hex("01 05 01 00 0A"), bytes("text/plain"), hex("03 C3 A9 21")}),
         {{"message", "DataResponse"},
          {"status", 1},
          {"clipboard", 0},
          {"format", "text/plain"},
          {"data", "C3 A9 21"},
          {"text", QString::fromUtf8("\xC3\xA9!")}}},
        {"clipboard", hex("01 05 01"), {{"message", "DataResponse"}, {"malformed", true}}},
        {"clipboard", hex("01"), {{"message", "unknown"}, {"malformed", true}}},
        {"diagnostics", hex("03 02 01"), {}},
        {"multiwindow", hex("01 00 01 01 07"), {{"message", "Capabilities"}, {"capabilities", QJsonArray{"07"}}}},
        {"multiwindow", hex("01 04 07 00 00 00"), {{"message", "Activate"}, {"window", 7}}},
        {"multiwindow", hex("01 05 07 00 00 00"), {{"message", "Deactivate"}, {"window", 7}}},
        {"multiwindow", hex("01 06 FF FF FF FF"), {{"message", "Raise"}, {"window", 4294967295.0}}},
        {"multiwindow", hex("01 07 07 00 00 00 08 00 00 00"), {{"message", "Restack"}, {"window", 7}, {"sibling", 8}}},
        {"multiwindow", hex("01 08 07 00 00 00 04 00"), {{"message", "Syscommand"}, {"window", 7}, {"command", 4}}},
        {"multiwindow",
         hex("01 09 07 00 00 00 FE FF 03 00 80 02 E0 01"),
         {{"message", "MoveWindow"}, {"window", 7}, {"x", -2}, {"y", 3}, {"width", 640}, {"height", 480}}},
        {"multiwindow",
         hex("01 0B 02 00 00 00 00 80 07 38 04 80 07 00 00 00 05 00 04"),
         {{"message", "MonitorLayout"},
          {"monitors", QJsonArray{QJsonArray{0, 0, 1920, 1080}, QJsonArray{1920, 0, 1280, 1024}}}}},
        {"multiwindow", hex("01 08 07 00 00 00 04"), {{"message", "Syscommand"}, {"malformed", true}}},
        {"multiwindow", hex("01 04 07 00 00 00 00"), {{"message", "Activate"}, {"window", 7}, {"malformed", true}}},
        {"multiwindow", hex("01 02 07 00 00 00"), {{"message", "unknown"}}},
    };
    for (const auto& c : cases) {
        // The rows leave out the channel name because every summary must carry it, even the
        // diagnostics one, which has nothing else.
        QJsonObject expected = c.summary;
        expected.insert("channelName", c.channel);
        // The length is passed explicitly because frames contain zero bytes, at which a plain C
        // string would end.
        const QByteArray frame(c.frame.data(), static_cast<int>(c.frame.size()));
        // QJsonObject keeps its keys sorted, so the order in which a row lists its members does
        // not matter, and compact text makes a failure show both objects in full.
        EXPECT_EQ(QJsonDocument(summariseChannelFrame(frame, c.channel).summary).toJson(QJsonDocument::Compact),
                  QJsonDocument(expected).toJson(QJsonDocument::Compact))
            << toHex(c.frame);
    }
}

// These are bare blobs, without the length byte that encodeSettings and encodeCapabilities put in
// front of each one. The first byte is the blob's id and the values follow, little-endian.
TEST(HandshakeBlobs, SettingsAndCapabilitiesFollowTheirLayouts)
{
    // The codecs sit in an inner blob with its own length: id 4, length 4, then the four codecs in
    // the order given, which must not be sorted.
    EXPECT_EQ(toHex(multiCodecCapability({2, 7, 3, 4})), "04 04 02 07 03 04");
    // Both numbers take 32 bits, so 0x409 becomes 09 04 00 00.
    EXPECT_EQ(toHex(keyboardSetting(0x409, 4)), "01 09 04 00 00 04 00 00 00");
    // With a zero among the last two arguments both are left out: the 300 does not appear, and the
    // blob ends after 1920 and 1080.
    EXPECT_EQ(toHex(geometrySetting(1920, 1080, 0, 300)), "02 80 07 38 04");
    // When both are given they follow as 32-bit numbers, unlike the 16-bit pair before them: 508
    // is FC 01 00 00 and 286 is 1E 01 00 00.
    EXPECT_EQ(toHex(geometrySetting(1920, 1080, 508, 286)), "02 80 07 38 04 FC 01 00 00 1E 01 00 00");
    EXPECT_EQ(toHex(automaticAdjustSetting(true)), "03 01");
    EXPECT_EQ(toHex(rangeSetting(4, 4, 0, 0)), "04 04 00 00");
    EXPECT_EQ(toHex(imageFormatSetting(8, 6)), "08 06");
    // Two 16-bit numbers, 256 as 00 01 and 128 as 80 00.
    EXPECT_EQ(toHex(bigBlockMinimumSizeSetting(256, 128)), "09 00 01 80 00");
    EXPECT_EQ(toHex(highQualityUpgradesSetting(false)), "0A 00");
}

// The opposite direction to the test above: granted blobs are turned back into a codec list. Blobs
// are read in order and their codecs appended, so [2] followed by [4 2 7 4] gives 2, 7, 4. A blob
// that is empty, or whose inner length is more than what is left, adds nothing and does not fail
// the call.
TEST(HandshakeBlobs, GrantedCodecsAreReadAsTheClientReadsThem)
{
    struct Case {
        std::list<std::vector<char>> granted;
        std::vector<Protocol::Byte> codecs;
    };
    // In 04 05 04 the inner length promises five codecs but one byte is left, so not even that one
    // is taken. In 03 07 the id is itself the codec and the 07 after it is ignored.
    const Case cases[] = {
        {{hex("02")}, {2}},
        {{hex("04 03 04 05 06")}, {4, 5, 6}},
        {{hex("04 05 04")}, {}},  // the inner Blob runs past the end
        {{hex("01")}, {}},
        {{{}}, {}},
        {{hex("02"), hex("04 02 07 04")}, {2, 7, 4}},
        {{hex("03 07")}, {3}},  // only the id byte counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(grantedCodecs(c.granted), c.codecs);
    // The password grant is the blob with id 1, wherever it stands in the list.
    EXPECT_TRUE(grantsPassword({hex("02"), hex("01")}));
    // The 01 bytes here are the inner length and a codec inside a blob with id 4. Only the first
    // byte of a blob can grant the password, and an empty blob has none.
    EXPECT_FALSE(grantsPassword({hex("04 01 01"), {}}));
}

}  // namespace
