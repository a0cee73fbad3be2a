// The client's transports on their own, against the test peer's side of the
// same transports on 127.0.0.1: TCP and WebSocket, plain, through TLS and
// through a SOCKS5 proxy. Frames both ways, the server's close and reset,
// the largest message, the write time limit, and that an end is never
// reported from inside a call to the transport.

#include "tests/connection/ConnectionHarness.h"
#include "tests/connection/Socks5Proxy.h"

#include "connection/VnClientTransport.h"
#include "connection/VnTcpTransport.h"
#include "connection/VnTransportLimits.h"
#include "connection/VnWebSocketTransport.h"
#include "protocol/frame_stream.h"
#include "tests/peer/ControlFrames.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/Transport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <vector>

using namespace ConnectionTest;

namespace {

using End = VnClientTransport::End;

using TransportCase = TransportRoute;

const TransportCase allTransports[] = {
    {"Tcp", "tcp", false, ResetByServer, 11},
    {"TcpThroughSocks5", "tcp", true, ClosedByServer, 12},
    {"WebSocket", "ws", false, ResetByServer, 11},
    {"SecureWebSocket", "wss", false, ResetByServer, 11},
    {"WebSocketThroughSocks5", "ws", true, ClosedByServer, 12},
    {"SecureWebSocketThroughSocks5", "wss", true, ClosedByServer, 12},
};

// The peer writes its large message beneath its TLS: on ws only.
const TransportCase plainWebSockets[] = {
    allTransports[2],
    allTransports[4],
};

const TransportCase directTransports[] = {
    allTransports[0],
    allTransports[2],
    allTransports[3],
};

// What the transport reported, in order: whole frames (a TCP stream cut at
// its length prefixes) and its end. Fails the test if an end comes while
// the test is inside a call to the transport.
class TransportProbe : public QObject {
public:
    TransportProbe(VnClientTransport& transport, const int& callDepth)
    {
        connect(&transport, &VnClientTransport::connected, this, [this] { ++connections; });
        connect(&transport, &VnClientTransport::received, this, [this, &transport](const QByteArray& bytes) {
            if (transport.framing() == VnClientTransport::Framing::Messages)
                frames.append(bytes);
            else
                cutStream(bytes);
        });
        connect(&transport, &VnClientTransport::ended, this, [this, &callDepth](const End& end) {
            EXPECT_EQ(callDepth, 0) << "an end reported from inside a call: " << end.message.toStdString();
            ends.append(end);
            framesBeforeEnd = frames.size();
        });
    }

    int connections = 0;
    QVector<QByteArray> frames;
    QVector<End> ends;
    int framesBeforeEnd = -1;

private:
    void cutStream(const QByteArray& bytes)
    {
        stream.append(bytes.constData(), std::size_t(bytes.size()));
        Protocol::FrameStreamReader::FrameView frame;
        while (stream.next(frame) == Protocol::FrameStreamReader::Result::Frame)
            frames.append(QByteArray(frame.data, int(frame.size)));
    }

    Protocol::FrameStreamReader stream;
};

QByteArray bytesOf(const std::vector<char>& frame)
{
    return QByteArray(frame.data(), int(frame.size()));
}

class ClientTransport : public testing::TestWithParam<TransportCase> {
protected:
    // Listens, opens a client transport on the test's thread, and waits
    // until it has connected and the peer has a session for it: the peer's
    // side of the connection, or null.
    ::Peer::Transport* openConnected(::Peer::PeerConfig config = {})
    {
        // A transport speaks none of the protocol: the peer's time limit for
        // the handshake would end the connection by itself, in a race with
        // what the test waits for.
        config.handshakeTimeoutMs = std::numeric_limits<int>::max();
        if (!startProxy())
            return nullptr;
        peer = std::make_unique<TestPeer>(config);
        if (!peer->listen(GetParam().kind))
            return nullptr;
        openAt(peer->url());
        if (!waitUntil([&] { return probe->connections == 1 && !peer->server.sessions().isEmpty(); })) {
            ADD_FAILURE() << "the transport did not connect";
            return nullptr;
        }
        return &peer->server.sessions().first()->transport();
    }

    bool startProxy()
    {
        QString error;
        const bool ok = !GetParam().proxied || socks.start(&error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    void openAt(const QUrl& url)
    {
        const TransportCase& c = GetParam();
        const QNetworkProxy proxy = c.proxied ? socks.proxy() : QNetworkProxy(QNetworkProxy::NoProxy);
        if (QLatin1String(c.kind) == QLatin1String("tcp"))
            transport = std::make_unique<VnTcpTransport>(limits, proxy, nullptr);
        else
            transport = std::make_unique<VnWebSocketTransport>(limits, proxy, nullptr);
        probe = std::make_unique<TransportProbe>(*transport, callDepth);
        QNetworkRequest request(url);
        if (peer)
            request.setSslConfiguration(peer->certificates.clientConfiguration());
        call([&] { transport->open(request); });
    }

    // A frame as the client writes one, counted as a call to the transport.
    void writeFrame(const QByteArray& frame)
    {
        call([&] {
            ASSERT_TRUE(transport->isReady());
            transport->write(frame.constData(), std::size_t(frame.size()));
            transport->flush();
        });
    }

    template <class Work>
    void call(Work&& work)
    {
        ++callDepth;
        work();
        --callDepth;
    }

    End waitForEnd()
    {
        EXPECT_TRUE(waitUntil([&] { return !probe->ends.isEmpty(); }));
        // Nothing more once the end has been reported.
        QCoreApplication::processEvents();
        EXPECT_EQ(probe->ends.size(), 1);
        return probe->ends.isEmpty() ? End{} : probe->ends.first();
    }

    void TearDown() override
    {
        probe.reset();
        transport.reset();
    }

    int callDepth = 0;
    Socks5Proxy socks;
    VnTransportLimits limits;
    std::unique_ptr<TestPeer> peer;
    std::unique_ptr<VnClientTransport> transport;
    std::unique_ptr<TransportProbe> probe;
};

// ---------------------------------------------------------------------------

using FramesBothWays = ClientTransport;

// The client's Identity is one frame to the server, and its answer one frame
// back, whole, whatever the framing underneath.
TEST_P(FramesBothWays, GoOutAndComeBackWhole)
{
    ASSERT_NE(openConnected(), nullptr);
    writeFrame(bytesOf(::Peer::encodeIdentity(1, "Transport Test")));
    ASSERT_TRUE(waitUntil([&] { return !probe->frames.isEmpty(); }));
    EXPECT_EQ(probe->frames.first(), bytesOf(::Peer::encodeIdentity(1, "Varno Test Peer")));
    EXPECT_EQ(peer->clientMessages(), QStringList{"Identity"});
    EXPECT_TRUE(probe->ends.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, FramesBothWays, testing::ValuesIn(allTransports), routeName);

// ---------------------------------------------------------------------------

using ServerEnds = ClientTransport;

// What the server sent before it closed is handed on before the end.
TEST_P(ServerEnds, AClosePassesOnWhatCameBeforeItThenEndsAtLevel12)
{
    ::Peer::Transport* server = openConnected();
    ASSERT_NE(server, nullptr);
    server->sendFrame(bytesOf(::Peer::encodeDisconnect("not read by a transport", 3)));
    server->close();
    const End end = waitForEnd();
    EXPECT_EQ(end.message, ClosedByServer);
    EXPECT_EQ(end.level, 12);
    EXPECT_FALSE(end.mayTryNext);
    EXPECT_EQ(probe->framesBeforeEnd, 1);
    EXPECT_TRUE(transport->hasEnded());
}

TEST_P(ServerEnds, AResetEndsAsTheClientSeesIt)
{
    ::Peer::Transport* server = openConnected();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->reset());
    const End end = waitForEnd();
    EXPECT_EQ(end.message, GetParam().resetMessage);
    EXPECT_EQ(end.level, GetParam().resetLevel);
    EXPECT_EQ(end.cause, End::Cause::Failed);
}

// A refused attempt is a failure at level 11; a WebSocket's may give way to
// the next request, a TCP one's may not.
TEST_P(ServerEnds, ARefusedConnectionFailsAtLevel11)
{
    ASSERT_TRUE(startProxy());
    const bool tcp = QLatin1String(GetParam().kind) == QLatin1String("tcp");
    QUrl url(QStringLiteral("%1://127.0.0.1/").arg(tcp ? "varno" : "ws"));
    {
        QTcpServer probePort;
        ASSERT_TRUE(probePort.listen(QHostAddress::LocalHost, 0));
        url.setPort(probePort.serverPort());
    }
    openAt(url);
    const End end = waitForEnd();
    EXPECT_EQ(end.level, 11) << end.message.toStdString();
    EXPECT_EQ(end.cause, End::Cause::Failed);
    EXPECT_EQ(end.mayTryNext, !tcp);
    if (!GetParam().proxied) {
        EXPECT_EQ(end.message, "Connection refused");
    }
    EXPECT_EQ(probe->connections, 0);
}

// The client's own close reports nothing.
TEST_P(ServerEnds, NoneIsReportedAfterTheClientsClose)
{
    ASSERT_NE(openConnected(), nullptr);
    QPointer<::Peer::PeerSession> session = peer->server.sessions().first();
    bool serverSawTheClose = false;
    QObject::connect(session, &::Peer::PeerSession::finished, [&] { serverSawTheClose = true; });
    call([&] { transport->close(); });
    ASSERT_TRUE(waitUntil([&] { return serverSawTheClose; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(probe->ends.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerEnds, testing::ValuesIn(allTransports), routeName);

// ---------------------------------------------------------------------------

using FailedWrites = ClientTransport;

// Qt reports a write to a reset connection from inside the write: the
// transport says at once that it has ended, and reports it later, from the
// event loop (the probe checks that no end comes inside a call).
TEST_P(FailedWrites, AreReportedAfterTheWrite)
{
    ::Peer::Transport* server = openConnected();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->reset());
    const QByteArray frame(4096, 'x');
    for (int i = 0; i < 16 && transport->isReady(); ++i)
        writeFrame(frame);
    EXPECT_TRUE(probe->ends.isEmpty());
    const End end = waitForEnd();
    EXPECT_EQ(end.message, ResetByServer);
    EXPECT_EQ(end.level, 11);
    EXPECT_TRUE(transport->hasEnded());
}

INSTANTIATE_TEST_SUITE_P(Table, FailedWrites, testing::ValuesIn(directTransports), routeName);

// ---------------------------------------------------------------------------

using LargestMessage = ClientTransport;

// A WebSocket frame that says it is larger than a TCP frame may be is turned
// down from its header, before its bytes come. (A TCP length prefix cannot
// say more; the connection's frame reader turns down one that tries.)
TEST_P(LargestMessage, IsTheTcpFramesLimit)
{
    ::Peer::Transport* server = openConnected();
    ASSERT_NE(server, nullptr);
    const qint64 tooLarge = qint64(VnTransportLimits::LargestFrame) + 1;
    ASSERT_TRUE(server->sendLargeMessage(tooLarge, tooLarge));
    const End end = waitForEnd();
    EXPECT_EQ(end.message, "The server sent a message larger than the 268435455 bytes a frame may hold");
    EXPECT_EQ(end.level, 4);
    EXPECT_TRUE(probe->frames.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, LargestMessage, testing::ValuesIn(plainWebSockets), routeName);

// ---------------------------------------------------------------------------

using WriteTimeLimit = ClientTransport;

// A server that reads nothing: the client's frames fill every buffer on the
// way (the proxy's too), then wait with none of them taken, and once the
// limit has passed the transport ends. The client goes on writing, as its
// input does: a large frame whenever less than one waits in the transport,
// so the buffers fill whatever their sizes, and a small one else, which is
// no progress, however the transport takes it in.
TEST_P(WriteTimeLimit, EndsATransportWhoseServerTakesNothing)
{
    ::Peer::PeerConfig config;
    config.receiveBufferBytes = 256 * 1024;
    limits.setWriteTime(std::chrono::milliseconds(300));
    ::Peer::Transport* server = openConnected(config);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->stopReading());
    const QByteArray frame(1 << 20, 'x');
    const QByteArray input(16, 'k');
    ASSERT_TRUE(waitUntil([&] {
        if (transport->isReady())
            writeFrame(transport->bytesToWrite() < frame.size() ? frame : input);
        return !probe->ends.isEmpty();
    }));
    const End end = waitForEnd();
    EXPECT_EQ(end.message, "The server has taken none of the client's data for 0.3 seconds");
    EXPECT_EQ(end.level, 11);
    EXPECT_EQ(end.cause, End::Cause::Stalled);
}

INSTANTIATE_TEST_SUITE_P(Table, WriteTimeLimit, testing::ValuesIn(allTransports), routeName);

}  // namespace
