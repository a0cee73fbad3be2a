/*
 * Feeds hex bodies to a multi-window channel and checks its callbacks, its error texts and the
 * frames it sends. A body is an id byte and then fields; in the tables a good one gives one
 * callback, a bad one gives one error and no callback. Update records are the involved case: the
 * callback stores them whole, and describe() turns one into a single line for comparison. Each
 * table row gets a new channel, so its lists hold that row's events alone.
 */
#include "protocol/multi_window_channel.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_channel.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Protocol;
using namespace Protocol::MultiWindow;
using TestSupport::bytes;
using TestSupport::concat;
using TestSupport::hex;
using TestSupport::show;
using TestSupport::showList;
using TestSupport::toHex;

namespace {

using Strings = std::vector<std::string>;

class RecordingMultiWindowChannel : public TestSupport::RecordingChannel<MultiWindowClientChannel> {
public:
    RecordingMultiWindowChannel() : RecordingChannel("multiwindow", 2) {}

    void gotCapabilities(const PackedList<Blob>& capabilities) override
    {
        calls.push_back("capabilities " + TestSupport::showBlobs(capabilities));
    }
    void gotDeleteWindow(Word window) override { calls.push_back("delete " + show(window)); }
    // The call line has only the window number; the record itself is moved into updates, in the
    // same order as the update calls.
    void gotUpdateWindow(Word window, UpdateWindowData data) override
    {
        calls.push_back("update " + show(window));
        updates.push_back(std::move(data));
    }
    void gotActivateWindow(Word window) override { calls.push_back("activate " + show(window)); }
    void gotRaiseWindow(Word window) override { calls.push_back("raise " + show(window)); }
    void gotZOrder(std::vector<Word> windows) override { calls.push_back("zorder " + showList(windows)); }
    void gotDesktopSync(Byte phase) override { calls.push_back("desktop sync " + show(phase)); }

    std::vector<UpdateWindowData> updates;
};

// Every member of a record on one line, so a whole record compares at once.
std::string describe(const UpdateWindowData& d)
{
    std::vector<std::string> icons;
    for (const auto& icon : d.icons)
        icons.push_back(toHex(icon));
    std::string rects;
    for (const auto& r : d.rects)
        rects += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
                 std::to_string(r.height) + ")";
    // The expected strings in the tests repeat this layout word for word, so a change of order or
    // spacing here has to be made there too.
    return "options " + std::to_string(d.options) + " fields " + std::to_string(d.fields) + " owner " +
           std::to_string(d.owner) + " type " + std::to_string(d.windowType) + " show " + std::to_string(d.showState) +
           " title " + show(d.title) + " at " + std::to_string(d.x) + "," + std::to_string(d.y) + " size " +
           std::to_string(d.width) + "x" + std::to_string(d.height) + " surface " + std::to_string(d.surface) +
           " rects [" + rects + "] icons " + TestSupport::showBlobs(d.icons) + " offset " + std::to_string(d.surfaceX) +
           "," + std::to_string(d.surfaceY);
}

const std::string emptyRecord = describe(UpdateWindowData{});

TEST(MultiWindowChannelTest, ErrorTexts)
{
    // Ids 05, 07, 08, 09 and 0B are ones the client sends, as the golden frames below show, so an
    // incoming one is refused whatever follows it. In the update bodies, 07 00 00 00 is the
    // window, 00 the options, and the next four bytes the fields word: 08 announces a title, 30
    // position and size, 80 rectangles, and 00 01 (0x100) icons. Most of these bodies then end
    // inside a part that was announced.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Failed to read message id"},
        {"01", "Invalid message id"},
        {"05 01 00 00 00", "Invalid message id"},
        {"07", "Invalid message id"},
        {"08", "Invalid message id"},
        {"09", "Invalid message id"},
        {"0B 00", "Invalid message id"},
        {"0D", "Invalid message id"},
        {"FF", "Invalid message id"},
        {"00", "failed to read the capabilities message"},
        {"00 02 01 41", "failed to read the capabilities message"},               // two blobs announced, one present
        {"02 07 00 00 00 00 00 00", "failed to read the update window message"},  // fields word cut short
        {"02 07 00 00 00 00 08 00 00 00 05 61 62", "failed to read the update window message"},  // title too long
        {"02 07 00 00 00 00 30 00 00 00 0A 00 14 00 2C 01", "failed to read the update window message"},  // no height
        {"02 07 00 00 00 00 80 00 00 00 02 00 00 00 00 01 00 01 00", "failed to read the update window message"},
        {"02 07 00 00 00 00 00 01 00 00 01 03 89 50", "failed to read the update window message"},  // short icon
        {"03 01 02 03", "failed to read the delete window message"},
        {"04 01", "failed to read the activate window message"},
        {"06", "failed to read the raise window message"},
        {"0A 03 01 00 00 00 02 00 00 00", "failed to read the zorder message"},
        {"0A 80 80 80 80 01", "failed to read the zorder message"},  // a fourth count byte that continues
        {"0A FF FF FF 7F 01 00 00 00 02 00 00 00", "failed to read the zorder message"},
        {"0C", "failed to read the desktop sync message"},
    };
    for (const auto& [body, error] : cases) {
        RecordingMultiWindowChannel channel;
        channel.feed(body);
        // The 4 after the slash isn't the channel number, which is 2 here.
        EXPECT_EQ(channel.errors, Strings{std::string(error) + " / 4"}) << body;
        EXPECT_EQ(channel.calls, Strings{}) << body;
        // A message that can't be read must not cause a reply either.
        EXPECT_EQ(channel.sent, Strings{}) << body;
    }
}

TEST(MultiWindowChannelTest, DecodesTheSingleFieldMessagesAndLists)
{
    // 01 02 03 04 is 0x04030201 = 67305985. Bytes left after a complete message are ignored, such
    // as the FF after the two blobs 41 and empty. The sync phase is unsigned and not limited to 0
    // and 1, so 80 arrives as 128.
    const std::pair<const char*, const char*> cases[] = {
        {"00 00", "capabilities []"},
        {"00 02 01 41 00 FF", "capabilities [<41>, <>]"},
        {"03 01 02 03 04 05", "delete 67305985"},  // little-endian, the fifth byte ignored
        {"04 07 00 00 00", "activate 7"},
        {"06 FF FF FF FF", "raise 4294967295"},
        {"0A 00", "zorder []"},
        {"0A 03 01 00 00 00 09 00 00 00 02 00 00 00", "zorder [1, 9, 2]"},
        {"0C 01", "desktop sync 1"},
        {"0C 00", "desktop sync 0"},
        {"0C 80 FF", "desktop sync 128"},
    };
    for (const auto& [body, call] : cases) {
        RecordingMultiWindowChannel channel;
        channel.feed(body);
        EXPECT_EQ(channel.calls, Strings{call}) << body;
        EXPECT_EQ(channel.errors, Strings{}) << body;
    }
}

TEST(MultiWindowChannelTest, UpdateWindowCarriesOnlyTheMembersItsFieldsName)
{
    // The fields word 30 00 00 00 is 0x10 | 0x20 = 48, position and size, so the next eight bytes
    // are x = 10, y = 20, width = 0x012C = 300 and height = 0xC8 = 200. A member whose bit is
    // clear takes no bytes and keeps its default. In the last row FF FF is -1 as a coordinate but
    // 65535 as a width.
    const std::pair<const char*, const char*> cases[] = {
        {"02 07 00 00 00 00 30 00 00 00 0A 00 14 00 2C 01 C8 00",
         "options 0 fields 48 owner 0 type 0 show 0 title \"\" at 10,20 size 300x200 surface 0 rects [] icons [] "
         "offset 0,0"},
        {"02 07 00 00 00 00 00 00 00 00",
         "options 0 fields 0 owner 0 type 0 show 0 title \"\" at 0,0 size 0x0 surface 0 rects [] icons [] "
         "offset 0,0"},
        // A bit above the known ones stays set and reads nothing.
        {"02 07 00 00 00 00 00 04 00 00",
         "options 0 fields 1024 owner 0 type 0 show 0 title \"\" at 0,0 size 0x0 surface 0 rects [] icons [] "
         "offset 0,0"},
        {"02 07 00 00 00 05 30 00 00 00 FF FF FF FF FF FF 01 00",
         "options 5 fields 48 owner 0 type 0 show 0 title \"\" at -1,-1 size 65535x1 surface 0 rects [] icons [] "
         "offset 0,0"},
    };
    for (const auto& [body, record] : cases) {
        RecordingMultiWindowChannel channel;
        channel.feed(body);
        // ASSERT, not EXPECT, because front() on an empty vector is undefined when no update was
        // recorded.
        ASSERT_EQ(channel.calls, Strings{"update 7"}) << body;
        EXPECT_EQ(describe(channel.updates.front()), record) << body;
    }
}

// Every member at once, in bit order; the writer gives back the same bytes.
TEST(MultiWindowChannelTest, UpdateWindowWithEveryMember)
{
    // FF 03 is 0x3FF = 1023, ten bits for ten members, which follow from the lowest bit up.
    // Position and size each take one bit for two numbers. The options byte comes before the
    // fields word and has no bit, so it is present in every record. Signed values are two's
    // complement: F6 FF is 0xFFF6 = -10, and FE FF is -2.
    const auto fields = concat({
        hex("2A 00 00 00"),                 // window 42
        hex("07"),                          // options
        hex("FF 03 00 00"),                 // fields: every member
        hex("05 00 00 00"),                 // owner
        hex("09 00 00 00"),                 // window type
        hex("02"),                          // maximized
        hex("05"), bytes("Title"),          // title
        hex("F6 FF 14 00"),                 // -10, 20
        hex("20 03 58 02"),                 // 800 x 600
        hex("0B 00 00 00"),                 // surface 11
        hex("01 00 00 00 00 20 03 58 02"),  // one rectangle
        hex("02 03 89 50 4E 00"),           // two icons
        hex("FE FF 03 00"),                 // surface offset -2, 3
    });
    RecordingMultiWindowChannel channel;
    channel.handleBytes(concat({hex("02"), fields}));
    ASSERT_EQ(channel.calls, Strings{"update 42"});
    // A reference into updates, valid only until another update is recorded on this channel.
    const auto& data = channel.updates.front();
    EXPECT_EQ(describe(data),
              "options 7 fields 1023 owner 5 type 9 show 2 title \"Title\" at -10,20 size 800x600 surface 11 "
              "rects [(0,0,800,600)] icons [<89 50 4E>, <>] offset -2,3");
    EXPECT_NO_THROW(data.check(UpdateWindowData::PositionField | UpdateWindowData::SurfaceOffsetField));

    // An incoming body has no channel byte, so the same fields follow id 02 when fed and channel
    // 02 plus id 02 when encoded. Equal text here means that reader and writer agree on order and
    // width for all ten members.
    EXPECT_EQ(toHex(encodeFrame(UpdateWindowMessage(2, 42, data))), toHex(concat({hex("02 02"), fields})));
}

TEST(MultiWindowChannelTest, CheckThrowsForUnsetFieldsOnly)
{
    UpdateWindowData data;
    // fields is now 0x10 | 0x20 = 0x30. check() passes when every requested bit is set, so either
    // bit or both will do, and a request for nothing passes as well.
    data.fields = UpdateWindowData::PositionField | UpdateWindowData::SizeField;
    for (UpdateWindowData::OptionalFields requested : {0x00u, 0x10u, 0x20u, 0x30u})
        EXPECT_NO_THROW(data.check(requested)) << requested;

    // The text shows the whole request, not just the missing part: 0x10 | 0x01 gives 17 although
    // position is set. The mask is printed as a signed 32-bit number, so 0x80000000 becomes
    // -2147483648 and 0xFFFFFFFF becomes -1.
    const std::pair<UpdateWindowData::OptionalFields, const char*> cases[] = {
        {UpdateWindowData::OwnerField, "requested unset field 1"},
        {UpdateWindowData::TitleField, "requested unset field 8"},
        {UpdateWindowData::PositionField | UpdateWindowData::OwnerField, "requested unset field 17"},
        {0x80000000u, "requested unset field -2147483648"},
        {0xFFFFFFFFu, "requested unset field -1"},
    };
    for (const auto& [requested, text] : cases) {
        try {
            data.check(requested);
            // Reached only if check() returns; without this line a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no exception for " << requested;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
}

TEST(MultiWindowChannelTest, ClientMessagesGoldenFrames)
{
    RecordingMultiWindowChannel channel;
    // The layout is a count and then the rectangles: 1920 = 0x0780 is 80 07 and 1080 = 0x0438 is
    // 38 04.
    channel.sendMonitorLayout({Rect{0, 0, 1920, 1080}, Rect{1920, 0, 1280, 1024}});
    // An empty set is still sent, as a count of 00. With one blob, count 01 comes first, then
    // length 02, then the bytes.
    channel.sendCapabilities({});
    channel.sendCapabilities({hex("01 02")});
    // The window takes four bytes and the command two, so close ends in 04 00 and minimize in 01
    // 00.
    channel.sendMessage(SyscommandMessage(2, 9, CloseCommand));
    channel.sendMessage(SyscommandMessage(2, 9, MinimizeCommand));
    channel.sendMessage(ActivateWindowMessage(2, 7));
    channel.sendMessage(DeactivateWindowMessage(2, 7));
    // Four different bytes show the order on the wire: 0x01020304 goes out as 04 03 02 01.
    channel.sendMessage(RaiseWindowMessage(2, 0x01020304));
    channel.sendMessage(RestackWindowMessage(2, 7, 8));
    channel.sendMessage(MoveWindowMessage(2, 7, Rect{-1, 20, 300, 2}));
    // Frames are kept in the order they were sent, so these rows must match the calls above one
    // for one.
    EXPECT_EQ(channel.sent, (Strings{
                                "02 0B 02 00 00 00 00 80 07 38 04 80 07 00 00 00 05 00 04",
                                "02 00 00",
                                "02 00 01 02 01 02",
                                "02 08 09 00 00 00 04 00",
                                "02 08 09 00 00 00 01 00",
                                "02 04 07 00 00 00",
                                "02 05 07 00 00 00",
                                "02 06 04 03 02 01",
                                "02 07 07 00 00 00 08 00 00 00",
                                "02 09 07 00 00 00 FF FF 14 00 2C 01 02 00",
                            }));
    EXPECT_EQ(channel.errors, Strings{});
}

}  // namespace
