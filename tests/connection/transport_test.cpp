// The transports: writing from any thread, the client's close, TCP framing,
// fallback over the requests, and TLS.

#include "tests/connection/ConnectionHarness.h"
#include "tests/connection/Socks5Proxy.h"

#include "protocol/key_down_message.h"
#include "tests/peer/PeerSession.h"
#include "tests/support/locked_message_log.h"
#include "tests/support/resident_memory.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace ConnectionTest;

namespace {

// A listener that closes every connection as soon as it has accepted it.
class HangUpServer {
public:
    HangUpServer()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                socket->close();
                socket->deleteLater();
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())); }

    QTcpServer server;
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

QUrl refusingUrl(const char* scheme)
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(QLatin1String(scheme)).arg(closedPort()));
}

std::vector<char> settingsFrameForKeyboard(uint layout)
{
    return {0, 5, 9, 1, char(layout & 0xFF), char(layout >> 8), 0, 0, 4, 0, 0, 0};
}

// A Settings frame of exactly `size` bytes: a keyboard setting that tells the
// frames apart, then an unknown setting that fills the rest.
std::vector<char> settingsFrameOfSize(int size, uint layout)
{
    std::vector<char> frame = settingsFrameForKeyboard(layout);
    for (int prefix = 1; prefix <= 3; ++prefix) {
        const int filler = size - int(frame.size()) - prefix;
        if (filler >= 1 && (filler < (1 << (7 * prefix))) && (prefix == 1 || filler >= (1 << (7 * (prefix - 1))))) {
            for (int value = filler; value >= 0x80; value >>= 7)
                frame.push_back(char(0x80 | (value & 0x7F)));
            frame.push_back(char(filler >> (7 * (prefix - 1))));
            frame.push_back(char(0x63));
            frame.insert(frame.end(), std::size_t(filler - 1), char(0xEE));
            break;
        }
    }
    EXPECT_EQ(int(frame.size()), size);
    return frame;
}

QString rawStep(const std::vector<char>& frame)
{
    return QStringLiteral(R"({"step": "raw", "hex": "%1"})").arg(hexOf(frame));
}

// ---------------------------------------------------------------------------

TEST(NotReady, AWebSocketThatHasNotFinishedOpeningEndsTheSessionWhenAFrameIsWritten)
{
    SilentServer server;
    ConnectionThread client;
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(server.port()));
    client.run([&] {
        client.connection->open({QNetworkRequest(url)});
        client.connection->sendMessage(Protocol::KeyDownMessage(0, 0x1C));
    });
    const Finish end = client.finish();
    EXPECT_EQ(end.message, "WebSocket is not ready");
    EXPECT_EQ(end.level, 12);
}

class ClientClose : public testing::TestWithParam<const char*> {};

TEST_P(ClientClose, SendsTheDisconnectBeforeClosingAndTakesNoFrameAfterwards)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen(GetParam()));
    ConnectionThread client;
    ASSERT_TRUE(client.enterMainSequence(peer.url()));

    client.run([&] {
        client.connection->close();
        client.connection->sendMessage(Protocol::KeyDownMessage(0, 0x1C));
    });
    // The client's own end, as a user's quit, on every transport; the key
    // after the Disconnect is dropped without a report.
    const Finish end = client.finish();
    EXPECT_EQ(end.message, "client closed connection");
    EXPECT_EQ(end.level, 255);

    ASSERT_TRUE(peer.waitForClientMessage("Disconnect"));
    EXPECT_EQ(peer.clientHex().last(),
              "00 01 18 63 6C 69 65 6E 74 20 63 6C 6F 73 65 64 20 63 6F 6E 6E 65 63 74 69 6F 6E FF");
    EXPECT_FALSE(peer.clientMessages().contains("KeyDown"));
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientClose, testing::Values("ws", "tcp"));

// A server that keeps the connection open after the client's Disconnect and
// goes on sending frames, while the user goes on typing: the Disconnect is
// the client's last frame, as the session facade sends it on a signal.
class AfterTheDisconnect : public testing::TestWithParam<const char*> {};

TEST_P(AfterTheDisconnect, TheClientSendsNothingMore)
{
    ::Peer::PeerConfig config = scenarioConfig(R"([
        {"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "wait-for", "message": "Disconnect"},
        {"step": "repeat", "count": 200, "steps": [{"step": "frame-end", "frame": 9}]},
        {"step": "settings", "settings": [{"geometry": [800, 600]}]},
        {"step": "wait", "ms": 300}
    ])");
    config.lingers = true;
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen(GetParam()));
    SurfaceHandOver handOver;
    ConnectionThread client;
    handOver.attach(*client.connection);
    ASSERT_TRUE(client.enterMainSequence(peer.url()));
    {
        const TypedKeys keys(*client.connection);
        ASSERT_TRUE(waitUntil([&] { return peer.clientMessages().contains("KeyDown"); }));
        client.connection->sendDisconnect("client closed connection");
        ASSERT_TRUE(waitUntil([&] { return !peer.scenarioOutcome().isEmpty(); }));
    }
    EXPECT_EQ(peer.scenarioOutcome(), "ok");
    // The server's frames were read all the same.
    EXPECT_TRUE(client.probe->finishes.isEmpty());
    EXPECT_EQ(peer.clientMessages().filter("Disconnect").size(), 1);
    EXPECT_EQ(peer.clientMessages().last(), "Disconnect");
}

INSTANTIATE_TEST_SUITE_P(Transports, AfterTheDisconnect, testing::Values("ws", "tcp"));

// ---------------------------------------------------------------------------
// TCP framing

TEST(TcpFraming, ReadsFramesSplitToSingleBytesMergedEmptyAndOfEveryPrefixLength)
{
    const QString steps =
        QStringList{
            R"({"step": "split", "chunk": 1, "delay": 1})",
            rawStep(settingsFrameOfSize(128, 1)),  // prefix 80 01, byte by byte
            rawStep(settingsFrameOfSize(127, 2)),
            R"({"step": "split", "chunk": 0})",
            R"({"step": "merge", "count": 3})",
            rawStep(settingsFrameOfSize(16384, 3)),  // prefix 80 80 01
            R"({"step": "empty-frame"})",
            rawStep(settingsFrameForKeyboard(4)),
            R"({"step": "split", "chunk": 1000, "delay": 2})",
            rawStep(settingsFrameOfSize(16384, 5)),
            R"({"step": "split", "chunk": 0})",
            rawStep(settingsFrameForKeyboard(6)),
        }
            .join(',');
    TestPeer peer(scenarioConfig(("[" + steps + "]").toUtf8().constData()));
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    client.open(peer.url());
    // Settings that come while the probe is busy wait as the newest of
    // their id: what it sees of the six layouts is in order and ends with
    // the last, and a frame misread would have ended the session.
    ASSERT_TRUE(waitUntil([&] { return client.probe->events.contains("keyboard 6 4"); }))
        << client.probe->events.join("\n").toStdString();
    const QStringList seen = client.probe->eventsOf("keyboard");
    int previous = 0;
    for (const QString& line : seen) {
        const int layout = line.section(' ', 1, 1).toInt();
        EXPECT_GT(layout, previous) << seen.join(", ").toStdString();
        previous = layout;
    }
    EXPECT_EQ(seen.last(), "keyboard 6 4");
    EXPECT_TRUE(client.probe->finishes.isEmpty());
}

TEST(TcpFraming, WritesEachFrameAfterItsLength)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    ASSERT_TRUE(client.enterMainSequence(peer.url()));

    QStringList sent;
    for (int size : {12, 127, 128, 16384, 16385}) {
        const std::vector<char> frame = settingsFrameOfSize(size, uint(size));
        sent.append(hexOf(frame));
        client.connection->sendBytes(frame);
    }
    ASSERT_TRUE(peer.waitForClientMessage("Settings", int(sent.size())));
    QStringList received;
    for (const QJsonObject& frame : peer.clientFrames("Settings"))
        received.append(frame.value("hex").toString());
    EXPECT_EQ(received, sent);
}

TEST(TcpFraming, AVarnoUrlWithoutAPortConnectsToPort65535)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 65535))
        GTEST_SKIP() << "port 65535 is taken";
    ConnectionThread client;
    client.open(QUrl(QStringLiteral("varno://127.0.0.1")));
    EXPECT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    EXPECT_TRUE(waitUntil([&] { return client.probe->events.contains("connected"); }));
}

// ---------------------------------------------------------------------------
// Fallback

TEST(Fallback, AWebSocketThatFailsToConnectGivesWayToTheNextRequest)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("ws"));
    ConnectionThread client;
    client.open({QNetworkRequest(refusingUrl("ws")), QNetworkRequest(peer.url())});
    ASSERT_TRUE(client.waitForMainSequence());
    EXPECT_EQ(peer.server.sessions().size(), 1);
    EXPECT_EQ(client.probe->eventsOf("connected").size(), 1);
    EXPECT_TRUE(client.probe->finishes.isEmpty());
}

TEST(Fallback, WhenEveryRequestFailsTheLastOnesErrorEndsTheSession)
{
    HangUpServer hangUp;
    ConnectionThread client;
    client.open({QNetworkRequest(hangUp.url()), QNetworkRequest(refusingUrl("ws"))});
    const Finish end = client.finish();
    EXPECT_EQ(end.message, "Connection refused");
    EXPECT_EQ(end.level, 11);
}

TEST(Fallback, ThereIsNoneOnceAnAttemptHasConnected)
{
    TestPeer first(scenarioConfig(R"([{"step": "abort"}])"));
    ASSERT_TRUE(first.listen("ws"));
    TestPeer second;
    ASSERT_TRUE(second.listen("ws"));
    ConnectionThread client;
    client.open({QNetworkRequest(first.url()), QNetworkRequest(second.url())});
    const Finish end = client.finish();
    EXPECT_EQ(end.level, 12);
    EXPECT_TRUE(first.wasEstablished());
    client.sync();
    QCoreApplication::processEvents();
    EXPECT_TRUE(second.server.sessions().isEmpty());
}

TEST(Fallback, TcpHasNone)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("ws"));
    ConnectionThread client;
    client.open({QNetworkRequest(refusingUrl("varno")), QNetworkRequest(peer.url())});
    const Finish end = client.finish();
    EXPECT_EQ(end.message, "Connection refused");
    EXPECT_EQ(end.level, 11);
    QCoreApplication::processEvents();
    EXPECT_TRUE(peer.server.sessions().isEmpty());
}

// ---------------------------------------------------------------------------
// TLS

TEST(SecureWebSocket, ACertificateTheRequestDoesNotTrustFailsTheAttempt)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("wss"));
    ConnectionThread client;
    client.open(peer.url());
    const Finish end = client.finish();
    EXPECT_EQ(end.level, 11) << end.message.toStdString();
    EXPECT_FALSE(peer.wasEstablished());
}

TEST(SecureWebSocket, TheRequestsTrustedAuthorityIsUsed)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("wss"));
    ConnectionThread client;
    QNetworkRequest request(peer.url());
    request.setSslConfiguration(peer.certificates.clientConfiguration());
    client.open({request});
    EXPECT_TRUE(client.waitForMainSequence()) << client.probe->events.join("\n").toStdString();
    EXPECT_TRUE(peer.wasEstablished());
}

TEST(SecureWebSocket, ACallerThatTurnsVerificationOffIsWarnedEveryTime)
{
    TestSupport::LockedMessageLog log;
    TestPeer peer;
    ASSERT_TRUE(peer.listen("wss"));
    QSslConfiguration unchecked = QSslConfiguration::defaultConfiguration();
    unchecked.setPeerVerifyMode(QSslSocket::VerifyNone);
    QNetworkRequest request(peer.url());
    request.setSslConfiguration(unchecked);
    {
        ConnectionThread client;
        client.open({request});
        ASSERT_TRUE(client.waitForMainSequence()) << client.probe->events.join("\n").toStdString();
    }
    EXPECT_EQ(log.lines().filter("warning: Certificate checks are off").size(), 1)
        << log.lines().join("\n").toStdString();
}

// ---------------------------------------------------------------------------
// SOCKS5

class ThroughSocks5 : public testing::TestWithParam<const char*> {};

TEST_P(ThroughSocks5, TheHandshakeRunsThroughTheProxy)
{
    Socks5Proxy socks;
    QString error;
    ASSERT_TRUE(socks.start(&error)) << error.toStdString();
    TestPeer peer;
    ASSERT_TRUE(peer.listen(GetParam()));
    ConnectionThread client(QStringLiteral("alice"), QByteArrayLiteral("secret"), socks.proxy());
    client.open(peer.url());
    ASSERT_TRUE(client.waitForMainSequence()) << client.probe->events.join("\n").toStdString();
    EXPECT_EQ(peer.clientMessages(), (QStringList{"Identity", "Capabilities", "Security"}));
    const QByteArray proxied = "connected to 127.0.0.1:" + QByteArray::number(peer.url().port());
    EXPECT_TRUE(waitUntil([&] { return socks.log().contains(proxied); })) << socks.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transports, ThroughSocks5, testing::Values("ws", "tcp"));

// ---------------------------------------------------------------------------
// Socket options

// Whether TCP_NODELAY is on for each socket of this process connected to
// port `port` of 127.0.0.1 (the client's sockets: the peer's, in this
// process too, have that port at their own end), each socket once however
// many descriptors it has.
QVector<int> noDelayOfSocketsTo(quint16 port)
{
    QVector<int> options;
    QSet<quint64> seen;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const int descriptor = name.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        struct stat file {};
        if (fstat(descriptor, &file) != 0 || seen.contains(quint64(file.st_ino)))
            continue;
        seen.insert(quint64(file.st_ino));
        int option = -1;
        socklen_t optionLength = sizeof option;
        if (getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &option, &optionLength) == 0)
            options.append(option != 0 ? 1 : 0);
    }
    return options;
}

struct NoDelayCase {
    const char* name;
    const char* transport;
    bool proxied;
};

void PrintTo(const NoDelayCase& c, std::ostream* out)
{
    *out << c.name;
}

const NoDelayCase noDelayCases[] = {
    {"Tcp", "tcp", false},
    {"WebSocket", "ws", false},
    {"SecureWebSocket", "wss", false},
    {"TcpThroughAProxy", "tcp", true},
    {"WebSocketThroughAProxy", "ws", true},
};

class SocketOptions : public testing::TestWithParam<NoDelayCase> {};

// Small frames (keys, acknowledgements) leave at once on every transport:
// without TCP_NODELAY one written while the last is unacknowledged waits
// for the server's delayed ACK.
TEST_P(SocketOptions, TheClientsSocketSendsSmallFramesAtOnce)
{
    const NoDelayCase& c = GetParam();
    Socks5Proxy socks;
    QString error;
    if (c.proxied) {
        ASSERT_TRUE(socks.start(&error)) << error.toStdString();
    }
    TestPeer peer;
    ASSERT_TRUE(peer.listen(c.transport));
    ConnectionThread client(QStringLiteral("alice"), QByteArrayLiteral("secret"),
                            c.proxied ? socks.proxy() : QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(peer.url());
    request.setSslConfiguration(peer.certificates.clientConfiguration());
    client.open({request});
    ASSERT_TRUE(client.waitForMainSequence()) << client.probe->events.join("\n").toStdString();
    const quint16 port = c.proxied ? quint16(socks.proxy().port()) : quint16(peer.url().port());
    EXPECT_EQ(noDelayOfSocketsTo(port), QVector<int>{1});
}

INSTANTIATE_TEST_SUITE_P(Table, SocketOptions, testing::ValuesIn(noDelayCases),
                         [](const testing::TestParamInfo<NoDelayCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// What waits to be sent

using std::chrono::milliseconds;

// A server that stops reading and floods the client with frames to
// acknowledge: the acknowledgements pile up, the server acknowledges none of
// them any more, and once the time limit passes without progress the
// session ends, with memory bounded.
struct Flood {
    const char* transport;
    const char* steps;
};

void PrintTo(const Flood& flood, std::ostream* out)
{
    *out << flood.transport;
}

// Two hundred thousand frame ends (1 MB of acknowledgements, more than the
// peer's fixed receive buffer takes), on TCP ten thousand to a write; a
// WebSocket writes what it is given in large pieces by itself, and its
// acknowledgements are twice the size.
const Flood floods[] = {
    {"tcp", R"([
        {"step": "stop-reading"},
        {"step": "repeat", "count": 20, "steps": [
            {"step": "merge", "count": 10000},
            {"step": "repeat", "count": 10000, "steps": [{"step": "frame-end", "frame": 7}]}
        ]}
    ])"},
    {"ws", R"([
        {"step": "stop-reading"},
        {"step": "repeat", "count": 100000, "steps": [{"step": "frame-end", "frame": 7}]}
    ])"},
};

class StalledWrites : public testing::TestWithParam<Flood> {};

TEST_P(StalledWrites, EndTheSessionOnceTheTimeLimitPassesWithoutProgress)
{
    ::Peer::PeerConfig config = scenarioConfig(GetParam().steps);
    config.receiveBufferBytes = 256 * 1024;
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen(GetParam().transport));
    const TestSupport::PeakResidentGrowth growth;
    ConnectionThread client;
    client.connection->setWriteTimeLimit(milliseconds(500));
    client.open(peer.url());
    const Finish finish = client.finish();
    EXPECT_EQ(finish.message, "The server has taken none of the client's data for 0.5 seconds")
        << peer.scenarioOutcome().toStdString();
    EXPECT_EQ(finish.level, 11);
    if (growth.measures()) {
        EXPECT_LT(growth.kb(), 100 * 1024) << "peak resident memory grew by " << growth.kb() / 1024 << " MB";
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, StalledWrites, testing::ValuesIn(floods),
                         [](const testing::TestParamInfo<Flood>& info) { return info.param.transport; });

// The pongs that Qt's WebSocket writes by itself to a server's pings count
// as much as the client's own frames.
TEST(UnsentBound, CountsThePongsToTheServersPings)
{
    TestPeer peer(scenarioConfig(R"([
        {"step": "stop-reading"},
        {"step": "ping", "count": 100000, "size": 125}
    ])"));
    ASSERT_TRUE(peer.listen("ws"));
    ConnectionThread client;
    client.connection->setUnsentBound(1 << 20);
    client.connection->setWriteTimeLimit(milliseconds(600000));
    client.open(peer.url());
    const Finish finish = client.finish(60000);
    EXPECT_EQ(finish.message,
              "More than 1048576 bytes wait to be sent to the server, which takes them too slowly or not at all");
    EXPECT_EQ(finish.level, 11);
}

class UnsentFrames : public testing::TestWithParam<const char*> {};

// The client's frames count as long as they wait in the client, in whatever
// form: through TLS they wait encrypted, once the socket has taken them.
TEST_P(UnsentFrames, CountTowardsTheBoundOnEveryTransport)
{
    ::Peer::PeerConfig config = scenarioConfig(R"([{"step": "stop-reading"}])");
    config.receiveBufferBytes = 256 * 1024;
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen(GetParam()));
    ConnectionThread client;
    client.connection->setUnsentBound(1 << 20);
    client.connection->setWriteTimeLimit(milliseconds(600000));
    QNetworkRequest request(peer.url());
    request.setSslConfiguration(peer.certificates.clientConfiguration());
    client.open({request});
    ASSERT_TRUE(client.waitForMainSequence());
    // Frames on a channel the peer never opened, more than the system's
    // buffers on the way hold, each written before the next comes.
    std::vector<char> frame(256 * 1024, 'x');
    frame[0] = 9;
    for (int i = 0; i < 64; ++i) {
        client.connection->sendBytes(frame);
        client.sync();
    }
    const Finish finish = client.finish();
    EXPECT_EQ(finish.message,
              "More than 1048576 bytes wait to be sent to the server, which takes them too slowly or not at all");
    EXPECT_EQ(finish.level, 11);
}

INSTANTIATE_TEST_SUITE_P(Transports, UnsentFrames, testing::Values("tcp", "ws", "wss"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Twenty thousand frames to acknowledge, a hundred at a time, with a turn of
// the peer's event loop after each hundred, in which it reads what the
// client sent meanwhile.
constexpr int BusyFrames = 20000;

std::string busySteps()
{
    QJsonArray steps;
    for (int i = 0; i < BusyFrames / 100; ++i) {
        steps.append(QJsonObject{{"step", "repeat"},
                                 {"count", 100},
                                 {"steps", QJsonArray{QJsonObject{{"step", "frame-end"}, {"frame", 3}}}}});
        steps.append(QJsonObject{{"step", "wait"}, {"ms", 1}});
    }
    steps.append(QJsonObject{{"step", "wait"}, {"ms", 500}});
    return QJsonDocument(steps).toJson(QJsonDocument::Compact).toStdString();
}

// A server that reads what it is sent: however busy the session, and
// however short the time limit, nothing waits long enough to end it.
//
// The peer reads on the test's thread. A round in which that thread went
// the limit's time without turning its event loop (a batch of
// acknowledgements that took it that long to record, a machine that did not
// schedule it) may end as the limit says, and shows nothing about the
// client: the test takes another. A session cut while the peer's thread kept
// turning is the client's fault.
class BusySession : public testing::TestWithParam<const char*> {};

TEST_P(BusySession, IsNotCut)
{
    constexpr milliseconds Limit(200);
    constexpr int Rounds = 3;
    QStringList unscheduled;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        TestPeer peer(scenarioConfig(busySteps().c_str()));
        ASSERT_TRUE(peer.listen(GetParam()));
        ConnectionThread client;
        client.connection->setWriteTimeLimit(Limit);
        milliseconds peerGap(0);
        {
            const EventLoopGaps gaps;
            ASSERT_TRUE(client.enterMainSequence(peer.url()));
            const TypedKeys keys(*client.connection);
            ASSERT_TRUE(client.waitWhileHandling([&] { return !peer.scenarioOutcome().isEmpty(); }));
            peerGap = gaps.longest();
        }
        client.sync();
        if (client.probe->finishes.isEmpty()) {
            EXPECT_EQ(peer.scenarioOutcome(), "ok");
            EXPECT_TRUE(waitUntil([&] { return peer.clientMessages().count("SurfaceFrameAck") == BusyFrames; }));
            return;
        }
        ASSERT_GE(peerGap.count(), Limit.count())
            << "the session was cut while the peer's thread turned its event loop at least every " << peerGap.count()
            << " ms:\n"
            << client.probe->events.join("\n").toStdString();
        unscheduled.append(QString::number(peerGap.count()));
    }
    GTEST_SKIP() << "In every round the peer's thread went longer than the " << Limit.count()
                 << " ms limit without turning its event loop (" << unscheduled.join(", ").toStdString()
                 << " ms at the longest), and the session was cut: this machine cannot show that a session whose "
                    "server keeps up is not cut";
}

INSTANTIATE_TEST_SUITE_P(Transports, BusySession, testing::Values("tcp", "ws"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
