// The server side of the handshake and the channel table, over real sockets
// on 127.0.0.1 with a bare client.

#include "protocol/capabilities_message.h"
#include "protocol/channel_close_request_message.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/frame.h"
#include "protocol/identity_message.h"
#include "protocol/key_down_message.h"
#include "protocol/settings_message.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/HandshakeBlobs.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/RawTestClient.h"
#include "tests/peer/ScriptedClient.h"
#include "tests/peer/Transport.h"
#include "tests/support/bytes.h"
#include "tests/support/test_certificates.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace Peer;
using namespace PeerTest;
using TestSupport::hex;

namespace {

// Both hexOf overloads end in FrameRecorder::hex, so expected and received bytes are compared as
// text in one notation and a failed check prints readable bytes. QByteArray takes an int size,
// hence the cast.
QString hexOf(const std::vector<char>& bytes)
{
    return FrameRecorder::hex(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
}

QString hexOf(const QByteArray& bytes)
{
    return FrameRecorder::hex(bytes);
}

// Takes the message name out of a record's nested summary. A record without a summary or without a
// name gives an empty string rather than a failure, since QJsonValue falls back to empty values.
QString message(const QJsonObject& record)
{
    return record.value("summary").toObject().value("message").toString();
}

// A server listening on every transport, and a client for one of them.
class PeerFixture {
public:
    explicit PeerFixture(const PeerConfig& config) : server(config) {}

    // Starts one listener, chosen by kind: anything other than "ws" or "tcp" takes the secure
    // WebSocket branch. The address to dial is then read back with server.url(kind), so listening
    // must come before connecting.
    bool startListening(const QString& kind)
    {
        QString error;
        bool ok = false;
        if (kind == "ws") {
            ok = server.listenWebSocket(0, &error);
        } else if (kind == "tcp") {
            ok = server.listenTcp(0, &error);
        } else {
            // The certificates must exist before serverConfiguration() is asked for. If creating
            // them fails, && skips the listen call and error keeps the text from create().
            ok = certificates.create(&error) &&
                 server.listenSecureWebSocket(0, certificates.serverConfiguration(), &error);
            // Set in this branch alone; for "ws" and "tcp" clientTls stays default-constructed and
            // is still passed to connectTo.
            clientTls = certificates.clientConfiguration();
        }
        // EXPECT, not ASSERT, because GoogleTest's ASSERT macros return without a value and this
        // function returns bool. Callers must check the result themselves.
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    // Listens and connects the bare client.
    bool listen(const QString& kind) { return startListening(kind) && client.connectTo(server.url(kind), clientTls); }

    // The first listed session, enough for tests with a single client. It is null while the server
    // lists none, so check it or wait for the client's progress before using it.
    PeerSession* session() { return server.sessions().isEmpty() ? nullptr : server.sessions().first(); }

    // Members are destroyed in reverse order: the client goes first, then the server, and the
    // certificates last.
    TestSupport::TestCertificates certificates;
    QSslConfiguration clientTls;
    PeerServer server;
    RawTestClient client;
};

class HandshakeOverEveryTransport : public testing::TestWithParam<const char*> {};

TEST_P(HandshakeOverEveryTransport, RunsTheServerSideWithTheClientMachine)
{
    PeerConfig config;
    config.user = QStringLiteral("alice");
    config.password = QByteArrayLiteral("secret");
    // The two sizes reach the client as little-endian words: 1280 is 0x0500 and 800 is 0x0320,
    // which gives the 00 05 20 03 after the leading 02 in gotSettings below.
    config.settings = {geometrySetting(1280, 800)};
    PeerFixture peer(config);
    ASSERT_TRUE(peer.startListening(GetParam()));
    ScriptedClient client(programOffer(), "alice", "secret");
    ASSERT_TRUE(client.connectTo(peer.server.url(GetParam()), peer.clientTls));
    ASSERT_TRUE(client.waitForState(Protocol::ClientMachine::Established));
    // Granted: exactly what was offered, password included.
    EXPECT_EQ(client.calls(),
              (std::vector<std::string>{"gotServerIdentity(1, \"Varno Test Peer\")",
                                        "gotNegotiatedCapabilities([02, 03, 04 06 02 07 03 04 05 06, 01])",
                                        "gotSettings([02 00 05 20 03])"}));
    EXPECT_TRUE(client.errors().empty());
    ASSERT_NE(peer.session(), nullptr);
    EXPECT_EQ(peer.session()->state(), PeerSession::State::Established);
    EXPECT_EQ(peer.session()->clientName(), "Varno");
    EXPECT_EQ(peer.session()->transport().kind(), GetParam());

    client.sendChannelOpenRequest("clipboard");
    // The handshake made three calls, so the fourth is the answer to the open request. The first
    // channel opened gets number 1.
    ASSERT_TRUE(client.waitForCalls(4));
    EXPECT_EQ(client.calls().back(), "gotChannelOpen(\"clipboard\", 1)");
    // A KeyDown gets no answer the client could wait for, so the test waits for the server's fifth
    // incoming record instead: Identity, Capabilities, Security, ChannelOpenRequest and this one.
    client.sendMessage(Protocol::KeyDownMessage(0, 0x1C));

    // The record: every frame in order, each way, with its summary.
    ASSERT_TRUE(client.socket().waitUntil([&] { return peer.server.recorder().records("in").size() == 5; }));
    QStringList order;
    for (const QJsonObject& record : peer.server.recorder().records())
        if (record.value("dir") != "event")
            order << record.value("dir").toString() + " " + message(record);
    EXPECT_EQ(order, (QStringList{"in Identity", "out Identity", "in Capabilities", "out Capabilities", "in Security",
                                  "out Settings", "in ChannelOpenRequest", "out ChannelOpen", "in KeyDown"}));
    const QJsonObject keyDown = peer.server.recorder().records("in").last();
    EXPECT_EQ(keyDown.value("channel").toInt(), 0);
    // The id is the second byte of the frame, 0x12, which is 18; the byte before it is channel 0.
    EXPECT_EQ(keyDown.value("id").toInt(), 18);
    EXPECT_EQ(keyDown.value("hex").toString(), "00 12 1C 00");
    EXPECT_EQ(keyDown.value("summary").toObject().value("scancode").toInt(), 0x1C);
}

// The string picks the listener, the URL and the expected transport kind, so a new transport needs
// the same name in all three places.
INSTANTIATE_TEST_SUITE_P(Transports, HandshakeOverEveryTransport, testing::Values("ws", "wss", "tcp"));

TEST(PeerHandshake, ThePasswordIsNeverRecorded)
{
    PeerConfig config;
    PeerFixture peer(config);
    QBuffer lines;
    lines.open(QIODevice::WriteOnly);
    // Attached before the client connects, so the written lines cover the whole handshake, the
    // Security frame included.
    peer.server.recorder().setOutput(&lines);
    ASSERT_TRUE(peer.listen("tcp"));
    ASSERT_EQ(handshake(peer.client, programOffer(), "bob", "hunter22").size(), 3);

    // Security is the third frame in, after Identity and Capabilities.
    const QJsonObject security = peer.server.recorder().records("in")[2];
    EXPECT_EQ(message(security), "Security");
    // After 00 04 come the length 03, the name "bob" (62 6F 62) and the password's length 08. The
    // length stays visible; the eight bytes after it are replaced.
    EXPECT_EQ(security.value("hex").toString(), "00 04 03 62 6F 62 08 <redacted>");
    EXPECT_EQ(
        security.value("summary").toObject(),
        (QJsonObject{{"message", "Security"}, {"user", "bob"}, {"password", "<redacted>"}, {"passwordLength", 8}}));
    const QByteArray written = lines.data();
    EXPECT_FALSE(written.contains("hunter22"));
    // Records carry the frame's bytes as hex, so the password could also leak in that form;
    // searching for the plain text alone would miss it.
    EXPECT_FALSE(written.contains(FrameRecorder::hex("hunter22").toLatin1()));
    EXPECT_TRUE(written.contains("\"<redacted>\""));
    // One JSON object a line.
    for (const QByteArray& line : written.split('\n')) {
        // Splitting after a final newline leaves an empty last piece, which is not a JSON object.
        if (!line.isEmpty()) {
            EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
        }
    }
}

TEST(PeerHandshake, RefusalsEndInADisconnect)
{
    // One refusal: configure adjusts the server, client acts on the open connection, and reason
    // and level are what the closing Disconnect must carry.
    struct Case {
        const char* what;
        std::function<void(PeerConfig&)> configure;
        std::function<void(RawTestClient&)> client;
        QString reason;
        int level;
    };
    // The inner lambda captures by value because it runs in the loop below, long after the
    // argument strings given to as() are gone.
    const auto as = [](const std::string& user, const std::string& password) {
        return [=](RawTestClient& c) { handshake(c, programOffer(), user, password); };
    };
    const auto credentials = [](PeerConfig& c) {
        c.user = QStringLiteral("alice");
        c.password = QByteArrayLiteral("secret");
    };
    const auto asIs = [](PeerConfig&) {};
    // "Secret" differs from the password in case alone. In the malformed Identity, 05 announces
    // five bytes and one follows, yet the id is enough to name it in the reason. The broken prefix
    // has the high bit set in four bytes running, so it is still unfinished where the longest
    // valid one, FF FF FF 7F, ends.
    const Case cases[] = {
        {"wrong password", credentials, as("alice", "Secret"), "Authentication failed", AuthenticationFailedLevel},
        {"wrong user", credentials, as("mallory", "secret"), "Authentication failed", AuthenticationFailedLevel},
        {"not the expected client", [](PeerConfig& c) { c.expectedClientName = "Someone Else"; }, as("alice", "secret"),
         "unexpected client Varno", 4},
        {"input before the handshake", asIs,
         [](RawTestClient& c) { c.send(Protocol::encodeFrame(Protocol::KeyDownMessage(0, 1))); },
         "expected the client's Identity, got KeyDown", 4},
        {"a malformed Identity", asIs, [](RawTestClient& c) { c.send(hex("00 02 01 05 56")); },
         "expected the client's Identity, got Identity", 4},
        {"a client that says nothing", [](PeerConfig& c) { c.handshakeTimeoutMs = 100; }, [](RawTestClient&) {},
         "handshake timed out", 4},
        {"a broken length prefix", asIs, [](RawTestClient& c) { c.sendRaw(QByteArray::fromHex("8080808001")); },
         "broken length prefix", 4},
    };
    for (const Case& c : cases) {
        PeerConfig config;
        c.configure(config);
        PeerFixture peer(config);
        ASSERT_TRUE(peer.listen("tcp")) << c.what;
        c.client(peer.client);
        ASSERT_TRUE(peer.client.waitForClosed()) << c.what;
        ASSERT_FALSE(peer.client.frames.isEmpty()) << c.what;
        // How many frames come earlier depends on how far the case got, so the last one is
        // compared.
        const QByteArray disconnect = peer.client.frames.last();
        // One byte is enough for the length, as the reasons are all shorter than 128 characters:
        // "Authentication failed" has 21, so its frame starts 00 01 15.
        const auto expected = TestSupport::concat({hex("00 01"),
                                                   {static_cast<char>(c.reason.size())},
                                                   TestSupport::bytes(c.reason.toStdString()),
                                                   {static_cast<char>(c.level)}});
        EXPECT_EQ(hexOf(disconnect), hexOf(expected)) << c.what;
        // This relies on the server still listing the session after the connection has closed.
        EXPECT_FALSE(peer.session()->wasEstablished()) << c.what;
    }
}

TEST(PeerHandshake, MalformedFramesAfterTheHandshakeAreRecordedNotFatal)
{
    PeerFixture peer{PeerConfig()};
    ASSERT_TRUE(peer.listen("tcp"));
    ASSERT_EQ(handshake(peer.client, programOffer()).size(), 3);
    struct Case {
        const char* frame;
        QJsonObject summary;
    };
    // In order: a channel byte with no id, a KeyDown cut short, a channel name of five bytes with
    // one present, a user name of three with two present, a password of nine with two present, an
    // unknown id, and a frame on channel 7, which was not opened. The last two are not malformed.
    // A user name appears in the summary once it could be read whole.
    const Case cases[] = {
        {"00", {{"message", "unknown"}, {"malformed", true}}},
        {"00 12 1C", {{"message", "KeyDown"}, {"malformed", true}}},
        {"00 06 05 61", {{"message", "ChannelOpenRequest"}, {"malformed", true}}},
        {"00 04 03 62 6F", {{"message", "Security"}, {"malformed", true}}},
        {"00 04 01 62 09 70 77", {{"message", "Security"}, {"user", "b"}, {"malformed", true}}},
        {"00 63 01", {{"message", "unknown"}}},
        {"07 01", {{"channelName", ""}, {"unopened", true}}},
    };
    for (const Case& c : cases)
        peer.client.send(hex(c.frame));
    ASSERT_TRUE(peer.client.waitUntil([&] { return peer.server.recorder().records("in").size() == 3 + 7; }));
    // The first three records belong to the handshake, so record 3 + i is case i.
    const auto records = peer.server.recorder().records("in");
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(records[3 + i].value("summary").toObject(), cases[i].summary) << cases[i].frame;
    // What follows the user name of a Security frame never shows.
    EXPECT_EQ(records[6].value("hex").toString(), "00 04 <redacted>");
    // Here the length byte 09 is hidden too, unlike in a well-formed Security frame, where it
    // stays.
    EXPECT_EQ(records[7].value("hex").toString(), "00 04 01 62 <redacted>");
    EXPECT_EQ(peer.session()->state(), PeerSession::State::Established);
    EXPECT_TRUE(peer.client.isConnected());
}

TEST(PeerHandshake, GrantsComeFromTheConfigWhenGiven)
{
    PeerConfig config;
    config.grants = std::list<Protocol::Blob>{hex("02"), multiCodecCapability({4})};
    PeerFixture peer(config);
    ASSERT_TRUE(peer.listen("ws"));
    // No password granted: no Security is expected, Settings follow at once.
    const auto received = handshake(peer.client, programOffer());
    ASSERT_EQ(received.size(), 3);
    // The granted blobs follow the id 03 one after another, each behind its length and with no
    // count in front: 01 02 is the blob 02, and 03 04 01 04 is the codec capability with one
    // codec, 4.
    EXPECT_EQ(hexOf(received[1]), "00 03 01 02 03 04 01 04");
    EXPECT_EQ(hexOf(received[2]), "00 05");
    EXPECT_EQ(peer.session()->grantedCodecs(), (std::vector<Protocol::Byte>{2, 4}));
    // Identity and Capabilities; the client sent no Security either.
    EXPECT_EQ(peer.server.recorder().records("in").size(), 2);
}

TEST(PeerHandshake, WebSocketsOnOtherPathsAreTurnedAway)
{
    PeerServer server{PeerConfig()};
    QString error;
    ASSERT_TRUE(server.listenWebSocket(0, &error));
    QUrl url = server.url("ws");
    url.setPath("/elsewhere");
    RawTestClient client;
    // The result is not checked: what counts is that the connection ends and that no session was
    // made for it.
    client.connectTo(url);
    EXPECT_TRUE(client.waitForClosed());
    EXPECT_TRUE(server.sessions().isEmpty());
}

std::vector<char> openRequest(const std::string& name)
{
    return Protocol::encodeFrame(Protocol::ChannelOpenRequestMessage(0, name));
}

// The expected ChannelOpen frame as hex: 00 07, the name behind its length, the result (1 opened,
// 0 refused) and the channel number. For ("clipboard", 1, 2) that is 00 07 09, nine letters, 01
// 02.
std::string channelOpen(const std::string& name, int result, int number)
{
    return TestSupport::toHex(TestSupport::concat({hex("00 07"),
                                                   {static_cast<char>(name.size())},
                                                   TestSupport::bytes(name),
                                                   {static_cast<char>(result)},
                                                   {static_cast<char>(number)}}));
}

TEST(PeerChannels, RequestsAreAnsweredByPolicy)
{
    PeerConfig config;
    // Names missing from this table are accepted and numbered in order of request, so multiwindow
    // gets 1 and clipboard 2. The 9 given for clientcomm is used as it stands.
    config.channels.insert("magellan", ChannelPolicy{ChannelPolicy::Refuse, -1});
    config.channels.insert("diagnostics", ChannelPolicy{ChannelPolicy::Ignore, -1});
    config.channels.insert("clientcomm", ChannelPolicy{ChannelPolicy::Accept, 9});
    PeerFixture peer(config);
    ASSERT_TRUE(peer.listen("tcp"));
    ASSERT_EQ(handshake(peer.client, programOffer()).size(), 3);

    // clipboard is asked for twice: the second request is answered with the number it already has,
    // 2, not a new one.
    for (const char* name : {"multiwindow", "clipboard", "magellan", "diagnostics", "clientcomm", "clipboard"})
        peer.client.send(openRequest(name));
    QStringList answers;
    // Five answers: the ignored request gets none.
    for (int i = 0; i < 5; ++i)
        answers << hexOf(peer.client.nextFrame());
    EXPECT_EQ(answers, (QStringList{QString::fromStdString(channelOpen("multiwindow", 1, 1)),
                                    QString::fromStdString(channelOpen("clipboard", 1, 2)),
                                    QString::fromStdString(channelOpen("magellan", 0, 0)),
                                    QString::fromStdString(channelOpen("clientcomm", 1, 9)),
                                    QString::fromStdString(channelOpen("clipboard", 1, 2))}));
    EXPECT_EQ(peer.session()->channelNumber("clipboard"), std::optional<Protocol::Byte>(2));
    EXPECT_FALSE(peer.session()->channelNumber("magellan").has_value());

    // Frames on an open channel are recorded under its name; a close request
    // is answered with ChannelClose.
    peer.client.send(hex("02 01 00"));
    // The request travels on channel 0 and names channel 2 in its body. Once it is answered, the
    // name clipboard no longer has a number.
    peer.client.send(Protocol::encodeFrame(Protocol::ChannelCloseRequestMessage(0, 2)));
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 09 02");
    EXPECT_FALSE(peer.session()->channelNumber("clipboard").has_value());
    const QJsonObject onChannel = peer.server.recorder().records("in")[9];  // after 3 of the handshake, 6 requests
    EXPECT_EQ(onChannel.value("channel").toInt(), 2);
    EXPECT_EQ(onChannel.value("id").toInt(), 1);
    // The record keeps the channel's name although the channel is closed by now.
    EXPECT_EQ(onChannel.value("summary").toObject().value("channelName").toString(), "clipboard");
}

}  // namespace
