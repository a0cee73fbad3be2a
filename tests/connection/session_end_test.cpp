// How a session ends, and that it is reported exactly once.

#include "tests/connection/ConnectionHarness.h"

#include "protocol/frame_stream.h"
#include "protocol/key_down_message.h"
#include "tests/peer/ControlFrames.h"
#include "tests/peer/SocketFaults.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/support/resident_memory.h"
#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>

using namespace ConnectionTest;

namespace {

struct SessionEnd {
    const char* name;
    const char* transport;
    const char* steps;
    const char* message;
    int level;
};

void PrintTo(const SessionEnd& end, std::ostream* out)
{
    *out << end.name;
}

const SessionEnd sessionEnds[] = {
    {"ServerDisconnectWs", "ws", R"([{"step": "disconnect", "text": "Server shutting down", "level": 7}])",
     "Server shutting down", 7},
    {"ServerDisconnectTcp", "tcp", R"([{"step": "disconnect", "text": "Server shutting down", "level": 7}])",
     "Server shutting down", 7},
    // A Disconnect without its code byte.
    {"ServerDisconnectWithoutCode", "tcp", R"([{"step": "raw", "hex": "00 01 03 62 79 65"}])", "bye", 255},
    // A close without the server's Disconnect reads the same on every
    // transport: a WebSocket's closing handshake, or a TCP close (which Qt
    // reports as a socket error before the disconnect); a reset is a
    // connection that failed.
    {"PeerClosesWs", "ws", R"([{"step": "close"}])", "The server closed the connection without ending the session", 12},
    {"PeerClosesTcp", "tcp", R"([{"step": "close"}])", "The server closed the connection without ending the session",
     12},
    {"PeerAbortsTcp", "tcp", R"([{"step": "abort"}])", "The server closed the connection without ending the session",
     12},
    {"PeerAbortsWs", "ws", R"([{"step": "abort"}])", "The server closed the connection without ending the session", 12},
    {"PeerResetsTcp", "tcp", R"([{"step": "reset"}])", "The server reset the connection", 11},
    {"PeerResetsWs", "ws", R"([{"step": "reset"}])", "The server reset the connection", 11},
    {"BrokenLengthPrefix", "tcp", R"([{"step": "broken-prefix"}])", "TcpSocket read: Can't read 4 bytes", 4},
    {"ProtocolError", "ws", R"([{"step": "raw", "hex": "05 01 02"}])", "channel is not open", 4},
    {"UnrequestedChannel", "tcp", R"([{"step": "channel-open", "name": "clipboard", "number": 3}])",
     "Got channel open for unrequested channel", 13},
};

class SessionEnds : public testing::TestWithParam<SessionEnd> {};

TEST_P(SessionEnds, AreReportedOnceWithTheirMessageAndLevel)
{
    const SessionEnd& end = GetParam();
    TestPeer peer(scenarioConfig(end.steps));
    ASSERT_TRUE(peer.listen(end.transport));
    ConnectionThread client;
    client.open(peer.url());
    const Finish finish = client.finish();
    EXPECT_EQ(finish.message, end.message);
    EXPECT_EQ(finish.level, end.level) << finish.message.toStdString();

    // Whatever is sent afterwards reports nothing more.
    client.connection->sendMessage(Protocol::KeyDownMessage(0, 0x1C));
    client.sync();
    EXPECT_EQ(client.probe->finishes.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionEnds, testing::ValuesIn(sessionEnds),
                         [](const testing::TestParamInfo<SessionEnd>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The handshake's time limit

using std::chrono::milliseconds;

struct Stall {
    const char* name;
    const char* scheme;
};

void PrintTo(const Stall& stall, std::ostream* out)
{
    *out << stall.name;
}

// A server that takes the connection and never says a word.
const Stall stalls[] = {
    {"NoIdentityOverTcp", "varno"},
    {"NoWebSocketUpgrade", "ws"},
};

class HandshakeStalls : public testing::TestWithParam<Stall> {};

TEST_P(HandshakeStalls, EndTheSessionOnceWhenTheTimeIsUp)
{
    SilentServer server;
    ConnectionThread client;
    client.connection->setHandshakeTimeLimit(milliseconds(300));
    client.open(QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(GetParam().scheme).arg(server.port())));
    const Finish finish = client.finish();
    EXPECT_EQ(finish.message, "The server did not complete the handshake within 0.3 seconds");
    EXPECT_EQ(finish.level, 11);
    // Closing the socket reported nothing more.
    client.sync();
    EXPECT_EQ(client.probe->finishes.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, HandshakeStalls, testing::ValuesIn(stalls),
                         [](const testing::TestParamInfo<Stall>& info) { return info.param.name; });

TEST(HandshakeTimeLimit, EndsWithTheHandshake)
{
    // The session outlives the limit by far once the server's settings
    // have come: the limit would have ended it halfway through the wait.
    TestPeer peer(scenarioConfig(R"([{"step": "wait", "ms": 2000}, {"step": "disconnect", "text": "done"}])"));
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    client.connection->setHandshakeTimeLimit(milliseconds(1000));
    client.open(peer.url());
    EXPECT_EQ(client.finish().message, "done");
}

// ---------------------------------------------------------------------------
// What the server said before a socket error

// A server that the test drives frame by frame over TCP.
class ScriptedTcpServer {
public:
    ScriptedTcpServer() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0)); }

    QUrl url() const { return QUrl(QStringLiteral("varno://127.0.0.1:%1").arg(server.serverPort())); }

    bool accept()
    {
        if (!waitUntil([&] { return server.hasPendingConnections(); }))
            return false;
        link.reset(server.nextPendingConnection());
        // Every frame leaves at once, also while the one before is not
        // acknowledged yet.
        link->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }

    // The server's half of the handshake: nothing granted, no settings.
    void establish()
    {
        send(::Peer::encodeIdentity(1, "scripted"));
        send(::Peer::encodeCapabilities({}));
        send(::Peer::encodeSettings({}));
    }

    void send(const std::vector<char>& frame)
    {
        const std::vector<char> prefix = Protocol::lengthPrefix(std::uint32_t(frame.size()));
        link->write(prefix.data(), qint64(prefix.size()));
        link->write(frame.data(), qint64(frame.size()));
        EXPECT_TRUE(link->waitForBytesWritten(WaitMs));
    }

    // Closes at once, with a reset instead of a goodbye.
    void reset() { EXPECT_TRUE(::Peer::resetConnection(*link)); }

private:
    QTcpServer server;
    std::unique_ptr<QTcpSocket> link;
};

// The server sends its Disconnect and resets the connection while the
// client, busy with the frame before, has not read it yet: the client's
// acknowledgement of that frame then fails to go out, with the Disconnect
// still to be read.
TEST(SocketError, ReadsTheServersDisconnectThatArrivedBeforeIt)
{
    ScriptedTcpServer server;
    ConnectionThread client;
    client.open(server.url());
    ASSERT_TRUE(server.accept());
    server.establish();
    ASSERT_TRUE(client.waitForMainSequence());

    // Holds the connection thread inside the frame end until the server is
    // done.
    QSemaphore held;
    QSemaphore release;
    QObject::connect(
        client.connection, &VnServerConnection::gotFrameEnd, client.connection,
        [&] {
            held.release();
            release.tryAcquire(1, WaitMs);
        },
        Qt::DirectConnection);
    server.send(::Peer::encodeSurfaceFrameEnd(1));
    ASSERT_TRUE(held.tryAcquire(1, WaitMs));
    server.send(::Peer::encodeDisconnect("Server shutting down", 7));
    server.reset();
    release.release();

    const Finish finish = client.finish();
    EXPECT_EQ(finish.message, "Server shutting down");
    EXPECT_EQ(finish.level, 7);
}

// ---------------------------------------------------------------------------
// A reset while the client decodes

// Frames of `messages` full-HD Rfx7 updates each (photographic tiles, the
// slowest to decode), `frames` of them, then a reset, sent as fast as the
// peer can while keys come in: the reset arrives while the client still
// decodes.
std::string heavyFramesThenReset(int frames, int messages)
{
    const Rfx7Decoder::QuantValues values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7TileBuilder builder({values, values, values});
    const std::vector<QImage> pictures = TestSupport::contentTiles(TestSupport::Rfx7Content::PhotoNoise, 8);
    QJsonArray tiles;
    for (int y = 0, i = 0; y < 1080; y += 64) {
        for (int x = 0; x < 1920; x += 64, ++i) {
            const std::vector<char> coded = builder.build(pictures[std::size_t(i) % pictures.size()]).data;
            tiles.append(
                QJsonObject{{"x", x}, {"y", y}, {"hex", QString(QByteArray(coded.data(), int(coded.size())).toHex())}});
        }
    }
    const QJsonObject quant{{"y", QJsonArray{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}},
                            {"cb", QJsonArray{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}},
                            {"cr", QJsonArray{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}}};
    const QJsonObject update{
        {"step", "surface-bits"}, {"surface", 0}, {"codec", "rfx7"}, {"tiles", tiles}, {"quant", quant}};
    QJsonArray frame;
    for (int i = 0; i < messages; ++i)
        frame.append(update);
    frame.append(QJsonObject{{"step", "frame-end"}, {"frame", 1}});
    // Once keys come, the frames; once another key comes (the peer has
    // written some of the frames meanwhile), the reset.
    const QJsonObject key{{"step", "wait-for"}, {"message", "KeyDown"}};
    const QJsonArray steps{
        QJsonObject{{"step", "surface-create"}, {"surface", 0}, {"width", 1920}, {"height", 1080}},
        key,
        QJsonObject{{"step", "repeat"}, {"count", frames}, {"steps", frame}},
        key,
        QJsonObject{{"step", "reset"}},
    };
    return QJsonDocument(steps).toJson(QJsonDocument::Compact).toStdString();
}

class ResetWhileDecoding : public testing::TestWithParam<const char*> {};

// A key written while a message's tiles decode fails at once, from inside
// the write: the end of the session must wait for the message, and be the
// reset's, not that of a socket found closed by the next write.
TEST_P(ResetWhileDecoding, EndsTheSessionOnceWithTheResetAfterTheMessageInHand)
{
    const std::string steps = heavyFramesThenReset(3, 4);
    // A round is enough to see a race; the fault itself showed in most rounds.
    const int rounds = TestSupport::UnderThreadSanitizer ? 1 : 3;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        TestPeer peer(scenarioConfig(steps.c_str()));
        ASSERT_TRUE(peer.listen(GetParam()));
        SurfaceHandOver handOver;
        ConnectionThread client;
        handOver.attach(*client.connection);
        ASSERT_TRUE(client.enterMainSequence(peer.url()));
        const Finish finish = [&] {
            const TypedKeys keys(*client.connection);
            return client.finish();
        }();
        EXPECT_EQ(finish.message, "The server reset the connection");
        EXPECT_EQ(finish.level, 11) << finish.message.toStdString();
        client.sync();
        EXPECT_EQ(client.probe->finishes.size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ResetWhileDecoding, testing::Values("tcp", "ws"));

// ---------------------------------------------------------------------------
// What a WebSocket message may hold

struct LargeMessage {
    const char* name;
    qint64 frameBytes;
};

void PrintTo(const LargeMessage& message, std::ostream* out)
{
    *out << message.name;
}

// One byte more than a TCP frame can hold: in one frame, turned down by its
// header before its payload is read; in frames of 1 MB, once they add up to
// more.
const LargeMessage largeMessages[] = {
    {"InOneFrame", qint64(1) << 28},
    {"InManyFrames", qint64(1) << 20},
};

class WebSocketMessages : public testing::TestWithParam<LargeMessage> {};

TEST_P(WebSocketMessages, LargerThanATcpFrameEndTheSessionAsAProtocolError)
{
    const std::string steps = QStringLiteral(R"([{"step": "large-message", "bytes": %1, "frame": %2}])")
                                  .arg(qint64(1) << 28)
                                  .arg(GetParam().frameBytes)
                                  .toStdString();
    TestPeer peer(scenarioConfig(steps.c_str()));
    ASSERT_TRUE(peer.listen("ws"));
    const TestSupport::PeakResidentGrowth growth;
    ConnectionThread client;
    client.open(peer.url());
    const Finish finish = client.finish();
    EXPECT_EQ(finish.message, "The server sent a message larger than the 268435455 bytes a frame may hold");
    EXPECT_EQ(finish.level, 4);
    // A message is turned down by its frames' headers, or once the bytes it
    // has gathered pass the bound: the 256 MB the server sent, at most, and
    // the peer's few MB.
    if (growth.measures()) {
        EXPECT_LT(growth.kb(), (GetParam().frameBytes > (1 << 20) ? 64 : 700) * 1024)
            << "peak resident memory grew by " << growth.kb() / 1024 << " MB";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WebSocketMessages, testing::ValuesIn(largeMessages),
                         [](const testing::TestParamInfo<LargeMessage>& info) { return info.param.name; });

}  // namespace
