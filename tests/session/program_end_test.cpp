#include "tests/session/ProgramFixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_certificates.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/types.h>

// How the program ends, as a launcher sees it: the exit status of each way a
// session ends, and SIGINT and SIGTERM, which end the session as the user's
// Disconnect does.

namespace {

using SessionTest::ProgramRun;
using SessionTest::ProgramTest;

// The peer's scenario: once the client has opened its channels, `step`.
QByteArray afterChannels(const char* step)
{
    return QByteArray(R"({"steps": [{"step": "wait-for", "channel": "clientcomm", "id": 2}, )") + step + "]}";
}

const QStringList WithPassword = {QStringLiteral("--password"), QStringLiteral("pw")};

void signal(QProcess& process, int number)
{
    ASSERT_EQ(::kill(pid_t(process.processId()), number), 0);
}

TEST_F(ProgramTest, EachWayASessionEndsHasAnExitStatusOfItsOwn)
{
    struct Case {
        const char* what;
        const char* step;
        int exitCode;
        const char* line;  // the end line's end; null: no line at all
    };
    const Case cases[] = {
        {"the server's goodbye", R"({"step": "disconnect", "text": "", "level": 255})", 0, nullptr},
        {"the server's goodbye with a text", R"({"step": "disconnect", "text": "bye", "level": 255})", 0,
         "(level 255)"},
        {"the server's own reason", R"({"step": "disconnect", "text": "gone", "level": 0})", 10, "(level 0)"},
        {"the server's own error", R"({"step": "disconnect", "text": "overloaded", "level": 7})", 10, "(level 7)"},
        {"a frame the program cannot read", R"({"step": "raw", "hex": "00 0A 00"})", 4, "(level 4)"},
        {"a channel it did not ask for", R"({"step": "channel-open", "name": "bogus", "number": 9})", 13, "(level 13)"},
        {"the connection closing", R"({"step": "close"})", 12,
         "The server closed the connection without ending the session (level 12)"},
        {"the connection reset", R"({"step": "reset"})", 11, "The server reset the connection (level 11)"},
    };
    // The same on every transport.
    for (const char* transport : {"ws", "tcp"}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + " over " + transport;
            startPeer(afterChannels(c.step).constData(), QLatin1String(transport));
            const ProgramRun result = run(connecting(WithPassword));
            EXPECT_EQ(result.exitCode, c.exitCode) << what << "\n" << result.err.toStdString();
            const QStringList lines = endLines(result.err);
            if (!c.line) {
                EXPECT_TRUE(lines.isEmpty()) << what << "\n" << result.err.toStdString();
                continue;
            }
            ASSERT_EQ(lines.size(), 1) << what << "\n" << result.err.toStdString();
            EXPECT_TRUE(lines.first().endsWith(QLatin1String(c.line))) << what << ": " << lines.first().toStdString();
        }
    }
}

TEST_F(ProgramTest, AWrongPasswordIsTheServersReason)
{
    startPeer(R"({"password": "right"})");
    const ProgramRun result = run(connecting({QStringLiteral("--password"), QStringLiteral("wrong")}));
    EXPECT_EQ(result.exitCode, 10);
    EXPECT_EQ(endLines(result.err), QStringList{QStringLiteral("Authentication failed (level 2)")});
}

TEST_F(ProgramTest, ConnectionsThatCannotBeMadeEndWithStatus11)
{
    // A port that was free a moment ago, on either transport.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("varno://127.0.0.1:%1").arg(probe.serverPort());
    const QString refusedWebSocket = QStringLiteral("ws://127.0.0.1:%1/client/protocol").arg(probe.serverPort());
    probe.close();

    // A server whose certificate nobody here trusts.
    TestSupport::TestCertificates certificates;
    QString error;
    ASSERT_TRUE(certificates.create(&error)) << error.toStdString();
    Peer::PeerConfig config;
    server = std::make_unique<Peer::PeerServer>(config);
    ASSERT_TRUE(server->listenSecureWebSocket(0, certificates.serverConfiguration(), &error)) << error.toStdString();
    const QString untrusted = server->url(QStringLiteral("wss")).toString();

    for (const QString& target : {refused, refusedWebSocket, untrusted}) {
        const ProgramRun result = run(QStringList{QStringLiteral("--url"), target} + WithPassword);
        EXPECT_EQ(result.exitCode, 11) << target.toStdString() << "\n" << result.err.toStdString();
        const QStringList lines = endLines(result.err);
        ASSERT_EQ(lines.size(), 1) << result.err.toStdString();
        EXPECT_TRUE(lines.first().endsWith(QLatin1String("(level 11)"))) << lines.first().toStdString();
    }
    EXPECT_TRUE(server->sessions().isEmpty());
}

TEST_F(ProgramTest, SigtermAndSigintEndTheSessionWithTheClientsDisconnect)
{
    struct Case {
        int signal;
        int exitCode;
    };
    for (const Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}}) {
        SCOPED_TRACE(c.signal);
        startPeer(R"({"steps": [{"step": "wait-for", "message": "Disconnect", "timeout": 20000}]})");
        const std::unique_ptr<QProcess> process = start(connecting(WithPassword));
        process->closeWriteChannel();
        ASSERT_TRUE(waitForMainSequence());
        signal(*process, c.signal);
        const ProgramRun result = finish(*process);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_TRUE(endLines(result.err).isEmpty()) << result.err.toStdString();
        // The server heard the goodbye, then the connection closed.
        const auto goodbyes = received(0, Protocol::ControlId::Disconnect);
        ASSERT_EQ(goodbyes.size(), 1) << result.err.toStdString();
        EXPECT_EQ(goodbyes.first().value(QStringLiteral("summary")).toObject().value(QStringLiteral("reason")),
                  QStringLiteral("client closed connection"));
    }
}

// A server that keeps the connection open after the program's goodbye and
// goes on sending frames: the goodbye is the program's last frame (no
// acknowledgement, no setting, no channel traffic after it).
TEST_F(ProgramTest, AfterTheGoodbyeOfASignalTheProgramSendsNothingMore)
{
    for (const char* transport : {"ws", "tcp"}) {
        SCOPED_TRACE(transport);
        startPeer(R"({"lingers": true, "steps": [
            {"step": "wait-for", "channel": "clientcomm", "id": 2},
            {"step": "surface-create", "surface": 0, "width": 64, "height": 64},
            {"step": "wait-for", "message": "Disconnect", "timeout": 20000},
            {"step": "repeat", "count": 200, "steps": [{"step": "frame-end", "frame": 9}]},
            {"step": "settings", "settings": [{"geometry": [800, 600]}]},
            {"step": "cc-settings", "types": ["vn-share"]},
            {"step": "wait", "ms": 500},
            {"step": "close"}
        ]})",
                  QLatin1String(transport));
        const std::unique_ptr<QProcess> process = start(connecting(WithPassword));
        process->closeWriteChannel();
        // Once the program has opened its channels and the scenario has
        // gone on.
        ASSERT_TRUE(waitFor([&] {
            for (const QJsonObject& record : server->recorder().records(QStringLiteral("out"))) {
                if (record.value(QStringLiteral("id")).toInt() == int(Protocol::ControlId::SurfaceCreate))
                    return true;
            }
            return false;
        }));
        signal(*process, SIGTERM);
        const ProgramRun result = finish(*process);
        EXPECT_EQ(result.exitCode, 143) << result.err.toStdString();
        const QVector<QJsonObject> frames = received();
        ASSERT_FALSE(frames.isEmpty());
        const QJsonObject last = frames.last();
        EXPECT_EQ(last.value(QStringLiteral("channel")).toInt(), 0);
        EXPECT_EQ(last.value(QStringLiteral("id")).toInt(), int(Protocol::ControlId::Disconnect))
            << last.value(QStringLiteral("summary"))
                   .toObject()
                   .value(QStringLiteral("message"))
                   .toString()
                   .toStdString();
        EXPECT_EQ(received(0, Protocol::ControlId::Disconnect).size(), 1);
    }
}

enum class Catching { Yes, No, Gone };

// Whether the process catches signal `number`, as the system tells it.
Catching catching(pid_t pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return Catching::Gone;
    bool caught = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A process that has exited stays until it is reaped, catching
        // nothing.
        if (line.startsWith("State:") && line.contains('Z'))
            return Catching::Gone;
        if (line.startsWith("SigCgt:"))
            caught = (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
    }
    return caught ? Catching::Yes : Catching::No;
}

// A second signal that comes while the program is on its way out (the
// session over, the windows and the application going) ends it with the
// status of a signal too, never by the signal itself: the program catches
// SIGTERM until it has exited. Half the rounds signal again once the server
// has seen the connection close, half at the moment the program stops
// catching the signal, if it does before it has exited.
TEST_F(ProgramTest, ASecondSignalWhileTheProgramExitsEndsItWithTheSignalsStatus)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        startPeer(R"({"steps": [{"step": "wait-for", "message": "Disconnect", "timeout": 20000}, {"step": "close"}]})");
        const std::unique_ptr<QProcess> process = start(connecting(WithPassword));
        process->closeWriteChannel();
        ASSERT_TRUE(waitForMainSequence());
        const pid_t pid = pid_t(process->processId());
        signal(*process, SIGTERM);
        if (round % 2 == 0) {
            ASSERT_TRUE(
                waitFor([&] { return server->sessions().size() == 1 && server->sessions().first()->isClosed(); }));
        } else {
            // The peer hears the goodbye and closes meanwhile.
            QDeadlineTimer deadline(SessionTest::WaitLimitMs);
            while (catching(pid, SIGTERM) == Catching::Yes && !deadline.hasExpired())
                QCoreApplication::processEvents();
        }
        ::kill(pid, SIGTERM);  // it may be gone already
        const ProgramRun result = finish(*process);
        EXPECT_EQ(result.exitCode, 143) << result.err.toStdString();
    }
}

TEST_F(ProgramTest, ASecondSignalEndsTheProgramAtOnce)
{
    // A server that reads everything and never answers nor closes: the
    // session's goodbye goes out, and the session waits for the server to
    // close the connection.
    QTcpServer silentServer;
    ASSERT_TRUE(silentServer.listen(QHostAddress::LocalHost, 0));
    const std::unique_ptr<QProcess> process =
        start({QStringLiteral("--url"), QStringLiteral("varno://127.0.0.1:%1").arg(silentServer.serverPort()),
               QStringLiteral("--password"), QStringLiteral("pw")});
    process->closeWriteChannel();
    ASSERT_TRUE(waitFor([&] { return silentServer.hasPendingConnections(); }));
    const std::unique_ptr<QTcpSocket> connection(silentServer.nextPendingConnection());
    QByteArray heard;
    const auto hears = [&](const char* text) {
        return waitFor([&] {
            heard += connection->readAll();
            return heard.contains(text);
        });
    };
    ASSERT_TRUE(hears("Varno"));  // the client's Identity

    signal(*process, SIGINT);
    ASSERT_TRUE(hears("client closed connection"));
    // The goodbye would end the program with SIGINT's status; the second
    // signal ends it at once with its own.
    signal(*process, SIGTERM);
    const ProgramRun result = finish(*process);
    EXPECT_EQ(result.exitCode, 143) << result.err.toStdString();
}

}  // namespace
