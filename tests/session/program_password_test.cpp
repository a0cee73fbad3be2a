#include "tests/session/ProgramFixture.h"
#include "tests/support/qt_printers.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

// The password as the program takes it from a user: typed at a prompt on a
// terminal, without echo, or given on the command line, where it does not
// stay for every user of the machine to read.

namespace {

using SessionTest::EndsAfterChannels;
using SessionTest::EndsAfterChannelsStatus;
using SessionTest::ProgramRun;
using SessionTest::ProgramTest;

// A pseudo-terminal: the program reads its other end as standard input,
// the test types at this end and looks at the terminal's modes.
class Terminal {
public:
    Terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        device = QString::fromLocal8Bit(ptsname(master));
        // Held open, so that the modes can be read while the program runs and
        // after it has gone.
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal()
    {
        if (terminal >= 0)
            close(terminal);
        if (master >= 0)
            close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool isOpen() const { return terminal >= 0; }
    const QString& path() const { return device; }

    bool echoes() const
    {
        termios modes{};
        return tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
    }

    void type(const QByteArray& keys) const
    {
        ASSERT_EQ(write(master, keys.constData(), size_t(keys.size())), keys.size());
    }

    // What the terminal showed so far.
    QByteArray shown() const
    {
        QByteArray all;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(master, buffer, sizeof buffer)) > 0)
            all.append(buffer, int(got));
        return all;
    }

private:
    int master = -1;
    int terminal = -1;
    QString device;
};

class PasswordTest : public ProgramTest {
protected:
    // Starts the program reading `terminal`, once it asks for the password.
    std::unique_ptr<QProcess> startAtPrompt(const Terminal& terminal, QByteArray& err)
    {
        std::unique_ptr<QProcess> process = start(connecting(), programEnvironment(), terminal.path());
        const bool asked = waitFor([&] {
            err += process->readAllStandardError();
            return err.contains("Password: ");
        });
        EXPECT_TRUE(asked) << err.toStdString();
        return process;
    }
};

TEST_F(PasswordTest, OnATerminalItIsTypedAtAPromptWithoutEcho)
{
    Terminal terminal;
    ASSERT_TRUE(terminal.isOpen());
    QJsonObject config = QJsonDocument::fromJson(EndsAfterChannels).object();
    config.insert(QStringLiteral("password"), QStringLiteral("s3cret"));
    startPeer(QJsonDocument(config).toJson().constData());
    ASSERT_TRUE(terminal.echoes());

    QByteArray err;
    const std::unique_ptr<QProcess> process = startAtPrompt(terminal, err);
    EXPECT_FALSE(terminal.echoes());
    terminal.type("s3cret\n");
    const ProgramRun result = finish(*process);
    err += result.err;

    // The peer took it: the line without its end.
    EXPECT_EQ(result.exitCode, EndsAfterChannelsStatus) << err.toStdString();
    EXPECT_EQ(endLines(err), QStringList{QStringLiteral("done (level 12)")}) << err.toStdString();
    EXPECT_EQ(security().value(QStringLiteral("passwordLength")).toInt(), 6);
    EXPECT_TRUE(terminal.echoes());
    EXPECT_FALSE(terminal.shown().contains("s3cret"));
    EXPECT_FALSE(err.contains("s3cret"));
}

TEST_F(PasswordTest, ASignalAtThePromptLeavesTheTerminalAsItWas)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        Terminal terminal;
        ASSERT_TRUE(terminal.isOpen());
        startPeer();
        QByteArray err;
        const std::unique_ptr<QProcess> process = startAtPrompt(terminal, err);
        terminal.type("half");
        ASSERT_EQ(::kill(pid_t(process->processId()), signal), 0);
        const ProgramRun result = finish(*process);
        EXPECT_EQ(result.exitCode, 128 + signal);
        EXPECT_TRUE(terminal.echoes()) << signal;
        EXPECT_TRUE(server->sessions().isEmpty()) << signal;
    }
}

TEST_F(ProgramTest, APasswordOnTheCommandLineIsOverwrittenOnceRead)
{
    const QString password = QStringLiteral("Pw-not-for-ps-91c4");
    const QStringList cases[] = {
        {QStringLiteral("--password"), password},
        {QStringLiteral("--password=") + password},
        // The last one counts; neither stays.
        {QStringLiteral("--password"), QStringLiteral("Pw-earlier-5d2e"), QStringLiteral("--password"), password},
    };
    for (const QStringList& arguments : cases) {
        const std::string what = arguments.join(QLatin1Char(' ')).toStdString();
        startPeer(QStringLiteral(R"({"password": "%1"})").arg(password).toUtf8().constData());
        const std::unique_ptr<QProcess> process = start(connecting(arguments));
        process->closeWriteChannel();
        // Established: the peer took the password.
        ASSERT_TRUE(waitForMainSequence()) << what;

        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(process->processId()));
        ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly)) << what;
        const QByteArray shown = commandLine.readAll();
        EXPECT_TRUE(shown.contains("--url")) << what;
        EXPECT_FALSE(shown.contains("Pw-")) << what << ": " << shown.toStdString();

        server->sessions().first()->disconnectClient(QString(), 255);
        const ProgramRun result = finish(*process);
        EXPECT_EQ(result.exitCode, 0) << what << "\n" << result.err.toStdString();
    }
}

}  // namespace
