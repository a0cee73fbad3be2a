/*
 * Pins the wire form of the control messages, encoding them to whole frames and decoding them from
 * bare fields, and checks that each one reaches its own visitor method. An encoded frame starts
 * with the channel and the message id; the decode helper takes only what follows these two bytes.
 * Strings and blobs carry their length in front, but the lists of capabilities and settings have
 * no count and run to the end of the frame, so an empty list adds no bytes.
 */
#include "protocol/capabilities_message.h"
#include "protocol/channel_close_request_message.h"
#include "protocol/channel_open_message.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/disconnect_message.h"
#include "protocol/frame.h"
#include "protocol/identity_message.h"
#include "protocol/message_visitor.h"
#include "protocol/security_message.h"
#include "protocol/settings_message.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

using namespace Protocol;
using TestSupport::bytes;
using TestSupport::concat;
using TestSupport::hex;
using TestSupport::toHex;

namespace {

// Decodes the fields of `message` from bytes that follow the message id.
template <class Message>
bool decode(const std::vector<char>& fields, Message& message)
{
    // The reader works on pointers into the vector, which therefore has to live until read
    // returns; a temporary argument does, since it lasts to the end of the calling expression.
    auto reader = makeReader(fields.data(), fields.data() + fields.size());
    return message.read(reader);
}

TEST(ControlMessagesTest, EncodesSessionMessages)
{
    // No code is given here, yet the frame ends in FF: the code is written even when the caller
    // leaves it out. The length 18 is hex for the 24 characters of the reason.
    EXPECT_EQ(toHex(encodeFrame(DisconnectMessage(0, "client closed connection"))),
              toHex(concat({hex("00 01 18"), bytes("client closed connection"), hex("FF")})));
    EXPECT_EQ(toHex(encodeFrame(IdentityMessage(0, 1, "Varno"))), toHex(concat({hex("00 02 01 05"), bytes("Varno")})));
    // Two blobs in a row without a count: 01 02 is the first with its length, 04 04 02 02 07 the
    // second.
    EXPECT_EQ(toHex(encodeFrame(CapabilitiesMessage(0, {hex("02"), hex("04 02 02 07")}))),
              "00 03 01 02 04 04 02 02 07");
    EXPECT_EQ(toHex(encodeFrame(CapabilitiesMessage(0, {}))), "00 03");
    EXPECT_EQ(toHex(encodeFrame(SecurityMessage(0, "al", bytes("pw")))), "00 04 02 61 6C 02 70 77");
    EXPECT_EQ(toHex(encodeFrame(SettingsMessage(0, {hex("05 1E 00 00 00")}))), "00 05 05 05 1E 00 00 00");
    EXPECT_EQ(toHex(encodeFrame(ChannelOpenRequestMessage(0, "clipboard"))),
              toHex(concat({hex("00 06 09"), bytes("clipboard")})));
    EXPECT_EQ(toHex(encodeFrame(ChannelOpenMessage(0, "x", 1, 3))), "00 07 01 78 01 03");
    EXPECT_EQ(toHex(encodeFrame(ChannelCloseRequestMessage(0, 3))), "00 08 03");
}

TEST(ControlMessagesTest, EncodesTheMessagesChannelFirst)
{
    EXPECT_EQ(toHex(encodeFrame(ChannelCloseRequestMessage(4, 3))), "04 08 03");
    // The channel passed to encodeFrame replaces the message's own 4 in the first byte only; the 3
    // in the body, the channel to close, stays.
    EXPECT_EQ(toHex(encodeFrame(9, ChannelCloseRequestMessage(4, 3))), "09 08 03");
}

TEST(ControlMessagesTest, DisconnectCodeIsOptional)
{
    struct Case {
        const char* fields;
        bool ok;
        const char* reason;
        Byte code;
    } const cases[] = {
        {"03 62 79 65", true, "bye", 255},
        {"03 62 79 65 0B", true, "bye", 11},
        {"03 62 79 65 0B 01 02", true, "bye", 11},  // trailing bytes ignored
        {"00", true, "", 255},
        {"04 62 79 65", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        DisconnectMessage m;
        // Cleared so that the 255 expected for a missing code must come from read itself and not
        // from a value the message was constructed with.
        m.code = 0;
        EXPECT_EQ(decode(hex(c.fields), m), c.ok) << c.fields;
        // After a failed read the fields are not compared, so a message must not be used once read
        // has returned false.
        if (c.ok) {
            EXPECT_EQ(m.reason, c.reason) << c.fields;
            EXPECT_EQ(m.code, c.code) << c.fields;
        }
    }
}

TEST(ControlMessagesTest, DecodesIdentityAndChannelOpen)
{
    IdentityMessage identity;
    ASSERT_TRUE(decode(concat({hex("07 06"), bytes("server")}), identity));
    EXPECT_EQ(identity.version, 7);
    EXPECT_EQ(identity.name, "server");
    // A version with no name after it is too short, even though the object still holds a name from
    // the read before.
    EXPECT_FALSE(decode(hex("01"), identity));

    ChannelOpenMessage open;
    ASSERT_TRUE(decode(concat({hex("09"), bytes("clipboard"), hex("01 03")}), open));
    EXPECT_EQ(open.name, "clipboard");
    EXPECT_EQ(open.result, 1);
    EXPECT_EQ(open.number, 3);
    // Ends after the result byte.
    EXPECT_FALSE(decode(concat({hex("09"), bytes("clipboard"), hex("01")}), open));
}

TEST(ControlMessagesTest, BlobRunsDecodeToTheEnd)
{
    // Starts with an entry in the list, so that decoding no bytes has to empty it and not merely
    // add nothing.
    CapabilitiesMessage caps(0, {hex("99")});
    ASSERT_TRUE(decode({}, caps));
    EXPECT_TRUE(caps.capabilities.empty());

    SettingsMessage settings;
    // The length 02 takes 01 02, and the final 00 is a blob of its own with no bytes, which must
    // be kept as a second entry.
    ASSERT_TRUE(decode(hex("02 01 02 00"), settings));
    EXPECT_EQ(settings.settings, (PackedList<Blob>{hex("01 02"), Blob{}}));

    // The last blob announces more bytes than remain: the message fails as a whole.
    EXPECT_FALSE(decode(hex("01 02 05 01 02"), settings));
    EXPECT_FALSE(decode(hex("01 02 05 01 02"), caps));
}

// Appends the name of the overload that was called, so that one string shows both which overloads
// ran and in what order.
class RecordingVisitor : public MessageVisitor {
public:
    void visit(const DisconnectMessage&) override { seen += "Disconnect "; }
    void visit(const IdentityMessage&) override { seen += "Identity "; }
    void visit(const CapabilitiesMessage&) override { seen += "Capabilities "; }
    void visit(const SecurityMessage&) override { seen += "Security "; }
    void visit(const SettingsMessage&) override { seen += "Settings "; }
    void visit(const ChannelOpenRequestMessage&) override { seen += "ChannelOpenRequest "; }
    void visit(const ChannelOpenMessage&) override { seen += "ChannelOpen "; }
    void visit(const ChannelCloseRequestMessage&) override { seen += "ChannelCloseRequest "; }
    std::string seen;
};

TEST(ControlMessagesTest, AcceptVisitsItsOwnClass)
{
    RecordingVisitor visitor;
    const DisconnectMessage disconnect;
    const IdentityMessage identity;
    const CapabilitiesMessage caps;
    const SecurityMessage security;
    const SettingsMessage settings;
    const ChannelOpenRequestMessage request;
    const ChannelOpenMessage open;
    const ChannelCloseRequestMessage close;
    // Called through base pointers, accept has to find the class by virtual dispatch. A message
    // that inherited the base's accept would leave its name out of the string.
    const MessageBase* all[] = {&disconnect, &identity, &caps, &security, &settings, &request, &open, &close};
    for (const MessageBase* message : all)
        message->accept(visitor);
    EXPECT_EQ(visitor.seen,
              "Disconnect Identity Capabilities Security Settings ChannelOpenRequest ChannelOpen ChannelCloseRequest ");

    const std::string before = visitor.seen;
    const MessageBase plain;
    plain.accept(visitor);  // the base visits nothing
    EXPECT_EQ(visitor.seen, before);
}

}  // namespace
