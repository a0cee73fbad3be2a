#include "protocol/frame_stream.h"
#include "tests/connection/ConnectionHarness.h"
#include "tests/peer/ControlFrames.h"
#include "tests/session/ProgramFixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/test_certificates.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <utility>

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

// What the program writes to standard error, line by line, in an
// environment that has Qt say nothing of its own: a runtime directory of the
// test's, and UTF-8 for the terminal. The offscreen platform's one remark
// about the windows it cannot size is not the program's.
class ProgramLines {
public:
    explicit ProgramLines(QProcessEnvironment base) : environment(std::move(base))
    {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    }

    static QStringList of(const QByteArray& err)
    {
        QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeAll(QStringLiteral("This plugin does not support propagateSizeHints()"));
        return lines;
    }

    QTemporaryDir runtime;
    QProcessEnvironment environment;
};

// A server of the test's own on TCP: it answers the program's connection
// with the server's half of the handshake at once (nothing granted, no
// settings) and its goodbye with `text` at level 7, and reads whatever the
// program sends until the program closes. The frames are built before the
// program starts: a goodbye of 50 MB takes long to build under a sanitizer,
// longer than the program's handshake may wait on a loaded machine.
class GoodbyeServer {
public:
    explicit GoodbyeServer(const QByteArray& text)
    {
        const std::vector<char> frames[] = {
            ::Peer::encodeIdentity(1, "goodbye"),
            ::Peer::encodeCapabilities({}),
            ::Peer::encodeSettings({}),
            ::Peer::encodeDisconnect(text.toStdString(), 7),
        };
        QByteArray stream;
        for (const std::vector<char>& frame : frames) {
            const std::vector<char> prefix = Protocol::lengthPrefix(std::uint32_t(frame.size()));
            stream.append(prefix.data(), int(prefix.size()));
            stream.append(frame.data(), int(frame.size()));
        }
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, stream] {
            QTcpSocket* const link = server.nextPendingConnection();
            QObject::connect(link, &QTcpSocket::readyRead, link, [link] { link->readAll(); });
            link->write(stream);
        });
    }

    QString url() const { return QStringLiteral("varno://127.0.0.1:%1").arg(server.serverPort()); }

private:
    QTcpServer server;
};

// The server's goodbye reaches the terminal as one line of a few hundred
// characters at most, whatever it holds: a text of 50 MB is cut, with "…";
// characters that would break the line, reorder what follows or hide that
// they are there show as spaces.
TEST_F(ProgramTest, TheServersGoodbyeIsOneBoundedPlainLine)
{
    struct Case {
        const char* what;
        QByteArray text;
        QString line;
    };
    const Case cases[] = {
        {"a goodbye of 50 MB", QByteArray(50 * 1000 * 1000, 'x'), QString(300, QLatin1Char('x')) + QChar(0x2026)},
        {"a goodbye that reorders and hides its text",
         "Access \u202Egranted\u202C\u2066\u2069\u200E\u200F\u061C!\r\n\u2028really\u202A\u202B\u202D\u2067\u2068",
         QStringLiteral("Access  granted") + QString(6, QLatin1Char(' ')) + QStringLiteral("!") +
             QString(3, QLatin1Char(' ')) + QStringLiteral("really") + QString(5, QLatin1Char(' '))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramLines lines(programEnvironment());
        const GoodbyeServer goodbye(c.text);
        const ProgramRun result =
            run({QStringLiteral("--url"), goodbye.url(), QStringLiteral("--password"), QStringLiteral("pw")}, {},
                lines.environment);
        EXPECT_EQ(result.exitCode, 10) << result.err.left(2000).toStdString();
        EXPECT_EQ(ProgramLines::of(result.err),
                  QStringList{QStringLiteral("varno: the session ended: ") + c.line + QStringLiteral(" (level 7)")});
        EXPECT_LT(result.err.size(), 2000);
    }
}

// A reset while the program decodes: the write that finds the connection
// gone has Qt close the socket, and nothing reads or writes it afterwards,
// so the end's line is the only one.
TEST_F(ProgramTest, AResetWhileDecodingEndsWithTheOneLineOfTheReset)
{
    // The reset once the program has acknowledged the first frame, while it
    // decodes the others.
    const std::string steps = ConnectionTest::heavyFramesThenReset(3, 4, QString(), QStringLiteral("SurfaceFrameAck"));
    const std::string scenario = R"({"steps": )" + steps + "}";
    // Qt's complaint came in most rounds; ThreadSanitizer runs the program
    // many times slower.
    const int rounds = TestSupport::UnderThreadSanitizer ? 1 : 5;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const ProgramLines lines(programEnvironment());
        startPeer(scenario.c_str(), QStringLiteral("tcp"));
        const ProgramRun result = run(connecting(WithPassword), {}, lines.environment);
        EXPECT_EQ(result.exitCode, 11) << result.err.toStdString();
        EXPECT_EQ(ProgramLines::of(result.err),
                  QStringList{QStringLiteral("varno: the session ended: The server reset the connection (level 11)")});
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

// Whether signal `number` is in the set of the process's status line
// `field` ("SigCgt:" the signals it catches, "SigIgn:" those it ignores), as
// the system tells it; nothing once the process has exited.
std::optional<bool> inSignalSet(pid_t pid, const QByteArray& field, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool in = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A process that has exited stays until it is reaped, catching
        // nothing.
        if (line.startsWith("State:") && line.contains('Z'))
            return std::nullopt;
        if (line.startsWith(field))
            in = (line.mid(field.size()).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
    }
    return in;
}

enum class Catching { Yes, No, Gone };

// Whether the process catches signal `number`.
Catching catching(pid_t pid, int number)
{
    const std::optional<bool> caught = inSignalSet(pid, "SigCgt:", number);
    if (!caught)
        return Catching::Gone;
    return *caught ? Catching::Yes : Catching::No;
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

// Started with SIGINT and SIGTERM ignored (by `trap`; a background job of a
// shell that is not interactive ignores SIGINT), the program leaves them
// ignored, as command-line programs do: neither ends the session, the
// server's goodbye does.
TEST_F(ProgramTest, SignalsIgnoredAtTheStartStayIgnored)
{
    startPeer(R"({"steps": [{"step": "wait-for", "message": "Disconnect", "timeout": 20000}]})");
    // The shell ignores both and becomes the program, which inherits that.
    const QStringList arguments = {QStringLiteral("-c"), QStringLiteral("trap '' INT TERM; exec \"$0\" \"$@\""),
                                   SessionTest::Program};
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.start(QStringLiteral("/bin/sh"), arguments + connecting(WithPassword));
    ASSERT_TRUE(process.waitForStarted(SessionTest::WaitLimitMs));
    process.closeWriteChannel();
    ASSERT_TRUE(waitForMainSequence());
    const pid_t pid = pid_t(process.processId());
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(inSignalSet(pid, "SigIgn:", number), std::optional<bool>(true));
        EXPECT_EQ(catching(pid, number), Catching::No);
        // An ignored signal is dropped as it is sent.
        signal(process, number);
    }
    ASSERT_EQ(server->sessions().size(), 1);
    server->sessions().first()->disconnectClient(QStringLiteral("done"), 12);
    const ProgramRun result = finish(process);
    EXPECT_EQ(result.exitCode, 12) << result.err.toStdString();
    EXPECT_TRUE(received(0, Protocol::ControlId::Disconnect).isEmpty());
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
