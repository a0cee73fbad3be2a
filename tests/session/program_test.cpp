#include "tests/connection/Socks5Proxy.h"
#include "tests/session/ProgramFixture.h"
#include "tests/support/qt_printers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

// The program as a whole, run as its own process against the test peer of
// this process: exit codes, the command line and its pre-scan, the user and
// the password, and how a session's end is reported.

namespace {

using SessionTest::EndsAfterChannels;
using SessionTest::EndsAfterChannelsStatus;
using SessionTest::ProgramRun;
using SessionTest::ProgramTest;

TEST_F(ProgramTest, CommandLineErrorsShowTheHelp)
{
    struct Case {
        QStringList arguments;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 2},
        {{QStringLiteral("--user"), QStringLiteral("alice")}, 2},
        {{QStringLiteral("--bogus")}, 1},
        {{QStringLiteral("--url")}, 1},
        {{QStringLiteral("--help")}, 1},
        {{QStringLiteral("--version")}, 1},
        // The pre-scan takes the pair before the parser could refuse it.
        {{QStringLiteral("-geometry"), QStringLiteral("800x600")}, 2},
        {{QStringLiteral("-geometry"), QStringLiteral("800x600"), QStringLiteral("--bogus")}, 1},
    };
    // The same with or without a display to show a session on.
    for (const QProcessEnvironment& environment : {programEnvironment(), withoutDisplay()}) {
        const bool display = environment.contains(QStringLiteral("QT_QPA_PLATFORM"));
        for (const Case& c : cases) {
            const ProgramRun result = run(c.arguments, {}, environment);
            const std::string arguments =
                c.arguments.join(QLatin1Char(' ')).toStdString() + (display ? "" : " (no display)");
            EXPECT_EQ(result.exitCode, c.exitCode) << arguments << "\n" << result.err.toStdString();
            EXPECT_TRUE(result.out.contains("--url <URL>")) << arguments;
            EXPECT_TRUE(result.out.contains("--sessionId <SESSION_ID>")) << arguments;
            EXPECT_TRUE(result.out.contains("The port the SOCKS proxy is listening on")) << arguments;
            EXPECT_TRUE(result.out.contains("Exit status:")) << arguments;
        }
    }
}

TEST_F(ProgramTest, WithoutADisplayASessionEndsBeforeItStartsWithOneLine)
{
    struct Case {
        QStringList arguments;
        const char* line;
    };
    const Case cases[] = {
        {{}, "varno: no X display to show the session on (DISPLAY is not set)\n"},
        // Qt's own option names the display; it is not the parser's.
        {{QStringLiteral("-display"), QStringLiteral(":59999")}, "varno: cannot open the X display \":59999\"\n"},
        {{QStringLiteral("--display"), QStringLiteral(":59999")}, "varno: cannot open the X display \":59999\"\n"},
    };
    for (const Case& c : cases) {
        startPeer(EndsAfterChannels);
        const ProgramRun result = run(connecting(c.arguments), "pw", withoutDisplay());
        const std::string arguments = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(result.exitCode, 3) << arguments;
        EXPECT_EQ(result.err, QByteArray(c.line)) << arguments;
        EXPECT_TRUE(result.out.isEmpty()) << arguments;
        // It never reached the server.
        EXPECT_TRUE(server->sessions().isEmpty()) << arguments;
    }
}

TEST_F(ProgramTest, SessionEndIsOneLineOnStandardErrorAndNeverShowsThePassword)
{
    startPeer(EndsAfterChannels);
    const QByteArray password = "Pw-never-printed-7f3a";
    const ProgramRun result = run(connecting({QStringLiteral("--user"), QStringLiteral("alice"),
                                              QStringLiteral("--password"), QString::fromLatin1(password)}));
    EXPECT_EQ(result.exitCode, EndsAfterChannelsStatus);
    EXPECT_EQ(endLines(result.err), QStringList{QStringLiteral("done (level 12)")}) << result.err.toStdString();
    EXPECT_FALSE(result.out.contains(password));
    EXPECT_FALSE(result.err.contains(password));
    EXPECT_EQ(security().value(QStringLiteral("user")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(security().value(QStringLiteral("passwordLength")).toInt(), password.size());
}

TEST_F(ProgramTest, PasswordComesFromStandardInputAsWritten)
{
    struct Case {
        QByteArray input;
        QByteArray expected;  // what the peer checks
        const char* end;
        int exitCode;
    };
    const char* const done = "done (level 12)";
    const Case cases[] = {
        {"p4ss\n", "p4ss\n", done, EndsAfterChannelsStatus},
        {"p4ss", "p4ss", done, EndsAfterChannelsStatus},
        {" p4ss \r\n", " p4ss \r\n", done, EndsAfterChannelsStatus},
        // The server's own level.
        {"p4ss", "p4ss\n", "Authentication failed (level 2)", 10},
        {"p\xC3\xA4ss", "p\xC3\xA4ss", done, EndsAfterChannelsStatus},
    };
    for (const Case& c : cases) {
        QJsonObject config = QJsonDocument::fromJson(EndsAfterChannels).object();
        config.insert(QStringLiteral("password"), QString::fromUtf8(c.expected));
        startPeer(QJsonDocument(config).toJson().constData());
        const ProgramRun result = run(connecting(), c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.input.toStdString();
        EXPECT_EQ(endLines(result.err), QStringList{QString::fromLatin1(c.end)}) << c.input.toStdString();
        EXPECT_FALSE(result.err.contains("p4ss")) << c.input.toStdString();
    }
}

TEST_F(ProgramTest, PasswordReadingStopsPastItsLimit)
{
    struct Case {
        int written;
        int read;
    };
    // Read 32 characters at a time while at most 4096 have been read.
    const Case cases[] = {{0, 0}, {4096, 4096}, {4100, 4100}, {5000, 4128}};
    for (const Case& c : cases) {
        startPeer(EndsAfterChannels);
        const ProgramRun result = run(connecting(), QByteArray(c.written, 'x'));
        EXPECT_EQ(result.exitCode, EndsAfterChannelsStatus) << c.written;
        EXPECT_EQ(security().value(QStringLiteral("passwordLength")).toInt(), c.read) << c.written;
        EXPECT_FALSE(result.err.contains(QByteArray(64, 'x'))) << c.written;
    }
}

TEST_F(ProgramTest, UserComesFromTheEnvironmentUnlessGiven)
{
    struct Case {
        const char* environmentUser;  // null: unset
        QStringList arguments;
        const char* user;
    };
    const Case cases[] = {
        {"alice", {}, "alice"},
        {"alice", {QStringLiteral("--user"), QStringLiteral("bob")}, "bob"},
        {"alice", {QStringLiteral("--user"), QString()}, "alice"},
        {nullptr, {}, ""},
    };
    for (const Case& c : cases) {
        startPeer(EndsAfterChannels);
        QProcessEnvironment environment = programEnvironment();
        environment.remove(QStringLiteral("USER"));
        if (c.environmentUser)
            environment.insert(QStringLiteral("USER"), QString::fromLatin1(c.environmentUser));
        const ProgramRun result = run(
            connecting(c.arguments + QStringList{QStringLiteral("--password"), QStringLiteral("pw")}), {}, environment);
        EXPECT_EQ(result.exitCode, EndsAfterChannelsStatus) << c.user << "\n" << result.err.toStdString();
        EXPECT_EQ(security().value(QStringLiteral("user")).toString(), QString::fromLatin1(c.user));
    }
}

TEST_F(ProgramTest, GeometryArgumentsArePreScanned)
{
    struct Case {
        QStringList arguments;
        bool rootless;
    };
    const QString dash = QStringLiteral("-geometry");
    const QString dashes = QStringLiteral("--geometry");
    const QString rootless = QStringLiteral("rootless");
    const Case cases[] = {
        {{dash, rootless}, true},
        {{dash, QStringLiteral("800x600"), dashes, rootless}, true},
        {{dashes, rootless, dash, QStringLiteral("800x600")}, false},
        {{QStringLiteral("--geometry=rootless")}, true},
        {{dashes, QStringLiteral("Rootless")}, false},
        {{dash}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        startPeer(EndsAfterChannels);
        const ProgramRun result =
            run(connecting(QStringList{QStringLiteral("--password"), QStringLiteral("pw")}) + c.arguments);
        const std::string arguments = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(result.exitCode, EndsAfterChannelsStatus) << arguments << "\n" << result.err.toStdString();
        ASSERT_FALSE(channelRequests().isEmpty()) << arguments;
        EXPECT_EQ(channelRequests().first() == QLatin1String("multiwindow"), c.rootless) << arguments;
    }
}

TEST_F(ProgramTest, TportConnectsThroughTheSocksProxyOnLoopback)
{
    ConnectionTest::Socks5Proxy proxy;
    QString error;
    ASSERT_TRUE(proxy.start(&error)) << error.toStdString();
    const QByteArray target = "127.0.0.1:";
    struct Case {
        QString tport;
        bool throughProxy;
    };
    const Case cases[] = {
        {QString::number(proxy.proxy().port()), true},
        {QStringLiteral("0") + QString::number(proxy.proxy().port()), true},
        {QStringLiteral("0"), false},
        {QStringLiteral("00"), false},
    };
    for (const Case& c : cases) {
        startPeer(EndsAfterChannels, QStringLiteral("tcp"));
        const QByteArray peerPort = QByteArray::number(url.port());
        const ProgramRun result =
            run(connecting({QStringLiteral("--password"), QStringLiteral("pw"), QStringLiteral("--tport"), c.tport}));
        EXPECT_EQ(result.exitCode, EndsAfterChannelsStatus) << c.tport.toStdString() << "\n"
                                                            << result.err.toStdString();
        EXPECT_EQ(endLines(result.err), QStringList{QStringLiteral("done (level 12)")}) << c.tport.toStdString();
        // microsocks logs each connection it makes for a client.
        EXPECT_EQ(proxy.log().contains(target + peerPort), c.throughProxy) << c.tport.toStdString();
    }
}

// A proxy asked for and not understood is no reason to connect without it.
TEST_F(ProgramTest, TportThatIsNotAPortIsACommandLineError)
{
    const QStringList rejected = {
        QStringLiteral("abc"),   QStringLiteral("99999"), QStringLiteral("65536"),  QStringLiteral("-1"),
        QStringLiteral("1080x"), QStringLiteral("+1080"), QStringLiteral(" 1080"),  QStringLiteral("1080 "),
        QStringLiteral("0x438"), QStringLiteral("1e3"),   QStringLiteral("1080.0"), QString(),
    };
    // The same with or without a display to show a session on.
    for (const QProcessEnvironment& environment : {programEnvironment(), withoutDisplay()}) {
        const bool display = environment.contains(QStringLiteral("QT_QPA_PLATFORM"));
        for (const QString& tport : rejected) {
            startPeer(EndsAfterChannels);
            const std::string what = "--tport \"" + tport.toStdString() + "\"" + (display ? "" : " (no display)");
            const ProgramRun result =
                run(connecting({QStringLiteral("--password"), QStringLiteral("pw"), QStringLiteral("--tport"), tport}));
            EXPECT_EQ(result.exitCode, 1) << what << "\n" << result.err.toStdString();
            EXPECT_TRUE(result.out.contains("The port the SOCKS proxy is listening on")) << what;
            EXPECT_TRUE(result.err.contains("varno: --tport takes a port number")) << what << "\n"
                                                                                   << result.err.toStdString();
            EXPECT_TRUE(server->sessions().isEmpty()) << what;
        }
    }
}

TEST_F(ProgramTest, AnEmptyUrlStillStartsASession)
{
    const ProgramRun result =
        run({QStringLiteral("--url"), QString(), QStringLiteral("--password"), QStringLiteral("pw")});
    EXPECT_EQ(result.exitCode, 11);
    const auto lines = endLines(result.err);
    ASSERT_EQ(lines.size(), 1) << result.err.toStdString();
    EXPECT_TRUE(lines.first().endsWith(QLatin1String("(level 11)"))) << lines.first().toStdString();
}

}  // namespace
