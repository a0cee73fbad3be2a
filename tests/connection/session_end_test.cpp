// How a session ends, and that it is reported exactly once.

#include "tests/connection/ConnectionHarness.h"
#include "tests/connection/Socks5Proxy.h"

#include "connection/VnProxyLinkWarnings.h"
#include "protocol/frame_stream.h"
#include "protocol/key_down_message.h"
#include "tests/peer/ControlFrames.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/SocketFaults.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/peer/Transport.h"
#include "tests/support/locked_message_log.h"
#include "tests/support/resident_memory.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>

using namespace ConnectionTest;

namespace {

struct SessionEnd {
    const char* name;
    // The peer's transport, which runs the steps once established; without
    // steps, the scheme of a server that closes the connection without
    // answering the client's first words (ClosingServer).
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
    // A length prefix that says more than four bytes can: a frame larger
    // than a frame may be, as on a WebSocket.
    {"BrokenLengthPrefix", "tcp", R"([{"step": "broken-prefix"}])",
     "The server sent a message larger than the 268435455 bytes a frame may hold", 4},
    {"ProtocolError", "ws", R"([{"step": "raw", "hex": "05 01 02"}])", "channel is not open", 4},
    {"UnrequestedChannel", "tcp", R"([{"step": "channel-open", "name": "clipboard", "number": 3}])",
     "Got channel open for unrequested channel", 13},
    // A close before the transport's own handshake is over: no session
    // began, the connection failed, as a refused TLS handshake does. On TCP,
    // which has none, the connection was made: a close before the server's
    // Identity is its close.
    {"ClosedBeforeTheTlsHandshake", "wss", nullptr,
     "The server closed the connection before the TLS handshake was over", 11},
    {"ClosedBeforeTheWebSocketHandshake", "ws", nullptr,
     "The server closed the connection before the WebSocket handshake was over", 11},
    {"ClosedBeforeTheIdentityTcp", "varno", nullptr, "The server closed the connection without ending the session", 12},
};

class SessionEnds : public testing::TestWithParam<SessionEnd> {};

TEST_P(SessionEnds, AreReportedOnceWithTheirMessageAndLevel)
{
    const SessionEnd& end = GetParam();
    TestPeer peer(scenarioConfig(end.steps ? end.steps : "[]"));
    ClosingServer closing;
    if (end.steps) {
        ASSERT_TRUE(peer.listen(end.transport));
    }
    const QUrl url = end.steps ? peer.url()
                               : QUrl(QStringLiteral("%1://127.0.0.1:%2/client/protocol")
                                          .arg(QLatin1String(end.transport))
                                          .arg(closing.port()));
    ConnectionThread client;
    client.open(url);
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

using Route = TransportRoute;

// Through a proxy the client's connection is the proxy's, which the proxy
// closes when the server closes or resets its own: the client cannot tell
// the two apart, and a reset ends the session as a close does.
const Route directRoutes[] = {
    {"Tcp", "tcp", false, ResetByServer, 11},
    {"WebSocket", "ws", false, ResetByServer, 11},
};
const Route proxiedRoutes[] = {
    {"TcpThroughSocks5", "tcp", true, ClosedByServer, 12},
    {"WebSocketThroughSocks5", "ws", true, ClosedByServer, 12},
    {"SecureWebSocketThroughSocks5", "wss", true, ClosedByServer, 12},
};

// The peer on a route: its proxy, if it has one, and the request that
// reaches it, trusting its certificate.
class RoutedPeer {
public:
    RoutedPeer(const Route& route, const std::string& steps) : route(route), peer(scenarioConfig(steps.c_str())) {}

    bool start()
    {
        QString error;
        if (route.proxied && !socks.start(&error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        return peer.listen(route.kind);
    }

    QNetworkProxy proxy() const { return route.proxied ? socks.proxy() : QNetworkProxy(QNetworkProxy::NoProxy); }

    QNetworkRequest request() const
    {
        QNetworkRequest request(peer.url());
        request.setSslConfiguration(peer.certificates.clientConfiguration());
        return request;
    }

    const Route& route;
    Socks5Proxy socks;
    TestPeer peer;
};

// The test peer runs on the test's thread, inside the test's waits: a
// handler of its that takes longer than a wait's limit (twelve 2 MB messages
// built under a sanitizer on a loaded machine) is work waited for, not a
// stall, also when what the wait waits for comes only in a later turn (the
// reset the peer sends once it has read the key that came meanwhile).
TEST(TestThreadWaits, CountNotTheTimeAHandlerRunsOnIt)
{
    bool done = false;
    QTimer::singleShot(0, [&done] {
        QThread::msleep(1500);
        QTimer::singleShot(0, [&done] { done = true; });
    });
    EXPECT_TRUE(waitWhileProgressing([&done] { return done; }, [] { return std::uint64_t(0); }, 500));
}

class ResetWhileDecoding : public testing::TestWithParam<Route> {};

// A key written while a message's tiles decode fails at once, from inside
// the write: the end of the session must wait for the message, and be the
// reset's, not that of a socket found closed by the next write. Through a
// proxy the reset is the proxy's close, which Qt's proxied socket, written
// to once it has closed, took for an error it could not name.
TEST_P(ResetWhileDecoding, EndsTheSessionOnceWithTheResetAfterTheMessageInHand)
{
    // Once keys come, the frames; once the client has acknowledged the
    // first, the reset, while it decodes the others. (A key would not do:
    // one typed before the frames left is as good to the peer's wait, and
    // the peer's WebSocket, which writes only once the scenario's steps have
    // run, then reset with every frame unsent.)
    const std::string steps = heavyFramesThenReset(3, 4, QStringLiteral("KeyDown"), QStringLiteral("SurfaceFrameAck"));
    // A round is enough to see a race; the fault itself showed in most rounds.
    const int rounds = TestSupport::UnderThreadSanitizer ? 1 : 3;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        RoutedPeer routed(GetParam(), steps);
        ASSERT_TRUE(routed.start());
        SurfaceHandOver handOver;
        ConnectionThread client(QStringLiteral("alice"), QByteArrayLiteral("secret"), routed.proxy());
        handOver.attach(*client.connection);
        client.open({routed.request()});
        ASSERT_TRUE(client.waitForMainSequence());
        const Finish finish = [&] {
            const TypedKeys keys(*client.connection);
            return client.finish();
        }();
        EXPECT_EQ(finish.message, GetParam().resetMessage);
        EXPECT_EQ(finish.level, GetParam().resetLevel) << finish.message.toStdString();
        client.sync();
        EXPECT_EQ(client.probe->finishes.size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Direct, ResetWhileDecoding, testing::ValuesIn(directRoutes), routeName);
INSTANTIATE_TEST_SUITE_P(Proxied, ResetWhileDecoding, testing::ValuesIn(proxiedRoutes), routeName);

// ---------------------------------------------------------------------------
// Through a SOCKS5 proxy

// How a session ends through a proxy, on each transport: as it does
// without one, but for the reset, which the proxy turns into its close. The
// keys the client types meanwhile race the end; the end is the same however
// the race goes, which takes a number of sessions to show.
struct ProxiedEnd {
    const char* name;
    const char* steps;
    const char* message;
    int level;
};

void PrintTo(const ProxiedEnd& end, std::ostream* out)
{
    *out << end.name;
}

const ProxiedEnd proxiedEnds[] = {
    // The client closes after the server's goodbye: a server that closed
    // first, with keys still unread, would reset the connection, and take
    // its goodbye with it.
    {"ServerDisconnect", R"([{"step": "wait-for", "message": "KeyDown"},
                             {"step": "disconnect", "text": "Server shutting down", "level": 7, "close": false}])",
     "Server shutting down", 7},
    {"PeerCloses", R"([{"step": "wait-for", "message": "KeyDown"}, {"step": "close"}])", ClosedByServer, 12},
    {"PeerAborts", R"([{"step": "wait-for", "message": "KeyDown"}, {"step": "abort"}])", ClosedByServer, 12},
    {"PeerResets", R"([{"step": "wait-for", "message": "KeyDown"}, {"step": "reset"}])", ClosedByServer, 12},
};

class ProxiedSessionEnds : public testing::TestWithParam<std::tuple<ProxiedEnd, Route>> {};

TEST_P(ProxiedSessionEnds, AreReportedOnceWithTheirMessageAndLevel)
{
    const ProxiedEnd& end = std::get<0>(GetParam());
    RoutedPeer routed(std::get<1>(GetParam()), end.steps);
    ASSERT_TRUE(routed.start());
    // What reaches standard error, past the filter the program puts first.
    const TestSupport::LockedMessageLog log;
    VnProxyLinkWarnings::install();
    const int rounds = TestSupport::UnderThreadSanitizer ? 3 : 20;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        ConnectionThread client(QStringLiteral("alice"), QByteArrayLiteral("secret"), routed.proxy());
        client.open({routed.request()});
        ASSERT_TRUE(client.waitForMainSequence());
        const Finish finish = [&] {
            const TypedKeys keys(*client.connection);
            return client.finish();
        }();
        EXPECT_EQ(finish.message, end.message);
        EXPECT_EQ(finish.level, end.level) << finish.message.toStdString();
        client.sync();
        EXPECT_EQ(client.probe->finishes.size(), 1);
    }
    // Nothing but the end itself: no word of Qt's about a closed socket.
    EXPECT_EQ(log.lines().filter(QStringLiteral("device not open")), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Table, ProxiedSessionEnds,
                         testing::Combine(testing::ValuesIn(proxiedEnds), testing::ValuesIn(proxiedRoutes)),
                         [](const testing::TestParamInfo<std::tuple<ProxiedEnd, Route>>& info) {
                             return std::string(std::get<0>(info.param).name) + "Over" + std::get<1>(info.param).name;
                         });

class CloseWhileWriting : public testing::TestWithParam<Route> {};

// The server closes while much of what the client wrote is still on its
// way, through the proxy's buffers: the client's socket to the proxy, still
// writing, finds it closed.
TEST_P(CloseWhileWriting, EndsTheSessionAsTheServersClose)
{
    RoutedPeer routed(GetParam(), "[]");
    ASSERT_TRUE(routed.start());
    // Frames on a channel the peer never opened: it reads and drops them.
    std::vector<char> frame(256 * 1024, 'x');
    frame[0] = 9;
    const TestSupport::LockedMessageLog log;
    VnProxyLinkWarnings::install();
    const int rounds = TestSupport::UnderThreadSanitizer ? 2 : 10;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        ConnectionThread client(QStringLiteral("alice"), QByteArrayLiteral("secret"), routed.proxy());
        client.open({routed.request()});
        ASSERT_TRUE(client.waitForMainSequence());
        ASSERT_TRUE(waitUntil([&] { return routed.peer.server.sessions().size() == round + 1; }));
        ::Peer::PeerSession* const session = routed.peer.server.sessions().last();
        bool closed = false;
        const QMetaObject::Connection closing =
            QObject::connect(session, &::Peer::PeerSession::frameReceived, session,
                             [&closed, session](const ::Peer::ReceivedFrame& received) {
                                 if (received.channel == 9 && !closed) {
                                     closed = true;
                                     session->transport().close();
                                 }
                             });
        for (int i = 0; i < 64; ++i)
            client.connection->sendBytes(frame);
        const Finish finish = client.finish();
        QObject::disconnect(closing);
        EXPECT_TRUE(closed);
        EXPECT_EQ(finish.message, ClosedByServer);
        EXPECT_EQ(finish.level, 12) << finish.message.toStdString();
        client.sync();
        EXPECT_EQ(client.probe->finishes.size(), 1);
    }
    EXPECT_EQ(log.lines().filter(QStringLiteral("device not open")), QStringList());
}

// The peer's WebSocket resets a connection it closes with input unread: only
// its TCP closes as the test means.
INSTANTIATE_TEST_SUITE_P(Direct, CloseWhileWriting, testing::Values(directRoutes[0]), routeName);
INSTANTIATE_TEST_SUITE_P(Proxied, CloseWhileWriting, testing::ValuesIn(proxiedRoutes), routeName);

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
    // The connection handles no frame while the message's come in.
    client.countAsProgress([&peer] { return peer.bytesTaken(); });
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
