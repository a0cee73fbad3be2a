// How a session ends, and that it is reported exactly once.

#include "tests/connection/ConnectionHarness.h"

#include "protocol/frame_stream.h"
#include "protocol/key_down_message.h"
#include "tests/peer/ControlFrames.h"
#include "tests/peer/SurfaceFrames.h"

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
    // A clean WebSocket close leaves the socket's error string as it was.
    {"PeerClosesWs", "ws", R"([{"step": "close"}])", "Unknown error", 12},
    // Qt reports a peer's TCP close as a socket error before the disconnect.
    {"PeerClosesTcp", "tcp", R"([{"step": "close"}])", "The remote host closed the connection", 11},
    {"PeerAbortsTcp", "tcp", R"([{"step": "abort"}])", "The remote host closed the connection", 11},
    {"PeerAbortsWs", "ws", R"([{"step": "abort"}])", "The remote host closed the connection", 11},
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
    void reset()
    {
        const linger now{1, 0};
        EXPECT_EQ(setsockopt(int(link->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
        link->abort();
    }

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

}  // namespace
