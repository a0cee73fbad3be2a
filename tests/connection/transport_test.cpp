// The transports: writing from any thread, the client's close, TCP framing,
// fallback over the requests, and TLS.

#include "tests/connection/ConnectionHarness.h"
#include "tests/connection/Socks5Proxy.h"

#include "protocol/key_down_message.h"
#include "tests/peer/PeerSession.h"
#include "tests/support/locked_message_log.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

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
    const Finish end = client.finish();
    // The WebSocket flushes its close at once and reports its own closing;
    // the TCP socket still holds the Disconnect and takes no more.
    EXPECT_EQ(end.message, QString(GetParam()) == "tcp" ? "TcpSocket is not ready" : "Unknown error");
    EXPECT_EQ(end.level, 12);

    ASSERT_TRUE(peer.waitForClientMessage("Disconnect"));
    EXPECT_EQ(peer.clientHex().last(),
              "00 01 18 63 6C 69 65 6E 74 20 63 6C 6F 73 65 64 20 63 6F 6E 6E 65 63 74 69 6F 6E FF");
    EXPECT_FALSE(peer.clientMessages().contains("KeyDown"));
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientClose, testing::Values("ws", "tcp"));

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
    ASSERT_TRUE(waitUntil([&] { return client.probe->eventsOf("keyboard").size() == 6; }))
        << client.probe->events.join("\n").toStdString();
    EXPECT_EQ(client.probe->eventsOf("keyboard"), (QStringList{"keyboard 1 4", "keyboard 2 4", "keyboard 3 4",
                                                               "keyboard 4 4", "keyboard 5 4", "keyboard 6 4"}));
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
    EXPECT_EQ(end.level, 11);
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

}  // namespace
