/*
 * Runs the clipboard channel in both directions without a connection: message bodies go in and
 * come out as recorded callbacks or errors, and the send methods leave their frames in a list as
 * hex. A body fed in starts at the message id, while a sent frame has the channel number 3 before
 * it. Decoding cases each take a new channel, so the whole log can be compared and an extra
 * callback or error fails the test too.
 */
#include "protocol/clipboard_channel.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_channel.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace Protocol;
using namespace Protocol::Clipboard;
using TestSupport::bytes;
using TestSupport::concat;
using TestSupport::hex;
using TestSupport::show;
using TestSupport::showBlobs;
using TestSupport::showList;
using TestSupport::showStrings;
using TestSupport::toHex;

namespace {

using Strings = std::vector<std::string>;

// Turns each callback into one line of text, so that a test can compare order, number and
// arguments at once. The last fields keep the raw enumeration values beside that text.
class RecordingClipboardChannel : public TestSupport::RecordingChannel<ClipboardClientChannel> {
public:
    RecordingClipboardChannel() : RecordingChannel("clipboard", 3) {}

    void gotCapabilities(const PackedList<Blob>& capabilities) override
    {
        calls.push_back("capabilities " + showBlobs(capabilities));
    }
    void gotSettings(const PackedList<Blob>& settings) override { calls.push_back("settings " + showBlobs(settings)); }
    void gotFormats(ClipboardIds clipboard, const PackedList<String>& formats) override
    {
        lastClipboard = clipboard;
        calls.push_back("formats " + show(clipboard) + " " + showStrings(formats));
    }
    void gotDataRequest(ClipboardIds clipboard, const String& format) override
    {
        lastClipboard = clipboard;
        calls.push_back("data request " + show(clipboard) + " " + show(format));
    }
    void gotDataResponse(RequestStatus status, ClipboardIds clipboard, const String& format, const Blob& data) override
    {
        lastStatus = status;
        lastClipboard = clipboard;
        calls.push_back("data response " + show(status) + " " + show(clipboard) + " " + show(format) + " " +
                        show(data));
    }

    // Held in memory so that the sanitizer checks every later load.
    ClipboardIds lastClipboard = ClipboardId;
    // Formats and data requests carry no status and leave this as it is, which is why their cases
    // in the pass-through test expect RequestFailed.
    RequestStatus lastStatus = RequestFailed;
};

const std::vector<char> textPlain = bytes("text/plain");

TEST(ClipboardChannelTest, ErrorTexts)
{
    // Most bodies stop one field short or announce more than they hold. In 02 01 03 05 00, one
    // blob of three bytes is announced and two follow; in 05 01 00 00 03 61 62, status, clipboard
    // and an empty format are read, then the data lacks its third byte.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Failed to read message id"},
        {"00", "Invalid message id"},
        {"06 00", "Invalid message id"},
        {"FF", "Invalid message id"},
        {"01", "failed to read the capabilities message"},
        {"01 02 01 01", "failed to read the capabilities message"},  // two blobs announced, one present
        {"02", "failed to read the settings message"},
        {"02 01 03 05 00", "failed to read the settings message"},
        {"03", "failed to read the formats message"},
        {"03 00", "failed to read the formats message"},
        {"03 00 01 0A 74 65 78 74", "failed to read the formats message"},  // a format longer than the frame
        {"04 00", "failed to read the data request message"},
        {"04 00 80", "failed to read the data request message"},
        {"05 01", "failed to read the data response message"},
        {"05 01 00 00", "failed to read the data response message"},  // no data blob
        {"05 01 00 00 03 61 62", "failed to read the data response message"},
    };
    for (const auto& [body, error] : cases) {
        RecordingClipboardChannel channel;
        channel.feed(body);
        EXPECT_EQ(channel.errors, Strings{std::string(error) + " / 4"}) << body;
        // A message that fails part of the way through must not reach its callback with the fields
        // read so far.
        EXPECT_EQ(channel.calls, Strings{}) << body;
    }
}

TEST(ClipboardChannelTest, DecodesEveryMessage)
{
    // In a data response the status comes before the clipboard: 05 00 01 00 00 is status 0,
    // clipboard 1, an empty format and empty data. Empty lists, strings and blobs are valid and
    // still give a callback.
    const std::pair<std::vector<char>, const char*> cases[] = {
        {hex("01 00"), "capabilities []"},
        {hex("01 02 01 01 01 02"), "capabilities [<01>, <02>]"},
        {hex("02 00"), "settings []"},
        {hex("02 01 02 05 1E FF"), "settings [<05 1E>]"},
        {hex("03 01 00"), "formats 1 []"},
        {concat({hex("03 00 02 0A"), textPlain, hex("00")}), "formats 0 [\"text/plain\", \"\"]"},
        {concat({hex("04 00 0A"), textPlain}), "data request 0 \"text/plain\""},
        {hex("04 00 00 FF"), "data request 0 \"\""},  // the trailing byte is ignored
        {concat({hex("05 01 00 0A"), textPlain, hex("02 68 69")}), "data response 1 0 \"text/plain\" <68 69>"},
        {hex("05 00 01 00 00"), "data response 0 1 \"\" <>"},
    };
    for (const auto& [body, call] : cases) {
        RecordingClipboardChannel channel;
        channel.handleBytes(body);
        EXPECT_EQ(channel.calls, Strings{call}) << toHex(body);
        EXPECT_EQ(channel.errors, Strings{}) << toHex(body);
    }
}

// The id and status bytes reach the callbacks unchanged, whatever their value;
// under the undefined-behaviour sanitizer this also proves that every byte is
// a valid value of the two enumerations.
TEST(ClipboardChannelTest, IdAndStatusBytesPassThroughUnchanged)
{
    // A fixed underlying type of int makes every byte from 0 to 255 a valid value. Without one, an
    // enumeration holds only what the bits of its enumerators can span, and a byte such as 254
    // could lie outside.
    static_assert(std::is_same_v<std::underlying_type_t<ClipboardIds>, int>);
    static_assert(std::is_same_v<std::underlying_type_t<RequestStatus>, int>);

    // FF and FE differ so that exchanging status and clipboard would show; with 07 07 alone it
    // would not.
    const struct {
        const char* body;
        int clipboard;
        int status;
    } cases[] = {
        {"03 07 00", 7, RequestFailed},
        {"04 07 00", 7, RequestFailed},
        {"05 07 07 00 00", 7, 7},
        {"05 FF FE 00 00", 254, 255},
    };
    for (const auto& c : cases) {
        RecordingClipboardChannel channel;
        channel.feed(c.body);
        // Stops here if no callback came, because the last fields would then still hold their
        // initial values and the comparisons would say nothing about the body.
        ASSERT_EQ(channel.calls.size(), 1u) << c.body;
        EXPECT_EQ(channel.lastClipboard, c.clipboard) << c.body;
        EXPECT_EQ(channel.lastStatus, c.status) << c.body;
    }
}

TEST(ClipboardChannelTest, SendersGoldenFrames)
{
    RecordingClipboardChannel channel;
    channel.sendDataRequest(ClipboardId, "text/plain");
    // Each capability is a blob of its own: after channel 3 and id 01 come the count 02, then 01
    // 01 and 01 02, each a length and one byte.
    channel.sendCapabilities({{ServerToClientCapability}, {ClientToServerCapability}});
    channel.sendSettings({});
    channel.sendSettings({hex("05 1E")});  // counted, unlike the control channel's settings
    channel.sendFormats(ClipboardId, {});
    channel.sendFormats(SelectionId, {"text/plain"});
    channel.sendDataResponse(RequestSucceeded, ClipboardId, "text/plain", bytes("hi"));
    // Empty data is still written, as the length 00 that ends the frame; a response without it
    // would fail to decode.
    channel.sendDataResponse(RequestFailed, SelectionId, "image/png", {});
    EXPECT_EQ(channel.sent, (Strings{
                                toHex(concat({hex("03 04 00 0A"), textPlain})),
                                "03 01 02 01 01 01 02",
                                "03 02 00",
                                "03 02 01 02 05 1E",
                                "03 03 00 00",
                                toHex(concat({hex("03 03 01 01 0A"), textPlain})),
                                toHex(concat({hex("03 05 01 00 0A"), textPlain, hex("02 68 69")})),
                                toHex(concat({hex("03 05 00 01 09"), bytes("image/png"), hex("00")})),
                            }));
    EXPECT_EQ(channel.errors, Strings{});
}

}  // namespace
