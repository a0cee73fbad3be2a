#pragma once

// The program as its own process on the test's X server, against the test
// peer of this process, whose recorder tells what the program sent. The
// program shares the test's preferences (PreferencesTest), which the test
// may write before and read after; any Qt warning aborts it.

#include "tests/peer/DemoDesktop.h"
#include "tests/peer/PeerSession.h"
#include "tests/session/InputFrames.h"
#include "tests/windows/XWindows.h"
#include "tests/windows/XdotoolInput.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace WindowsTest {

class ProgramWindowTest : public SessionTest::InputSessionTest {
protected:
    void TearDown() override
    {
        endProgram();
        InputSessionTest::TearDown();
    }

    void endProgram()
    {
        if (program.state() == QProcess::NotRunning)
            return;
        program.kill();
        program.waitForFinished(SessionTest::WaitLimitMs);
    }

    // The peer runs `scenario` on each session; with `demo`, the demo
    // desktop moves on it meanwhile.
    void startPeer(const char* scenario = "{}", bool demo = true)
    {
        InputSessionTest::startPeer(scenario);
        if (!demo)
            return;
        QObject::connect(server.get(), &Peer::PeerServer::sessionStarted, server.get(), [](Peer::PeerSession* session) {
            QObject::connect(session, &Peer::PeerSession::established, session,
                             [session] { new Peer::DemoDesktop(*session, 15, session); });
        });
    }

    // The program connected to the peer, with more arguments and
    // environment variables.
    void startProgram(const QStringList& arguments = {}, const QMap<QString, QString>& variables = {})
    {
        ASSERT_TRUE(runtimeDir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("VARNO_ENABLE_SESSION_LOGGING"));
        environment.remove(QStringLiteral("VN_DIAGNOSTICS"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        // Each line tells its type.
        environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type} %{category}: %{message}"));
        for (auto variable = variables.begin(); variable != variables.end(); ++variable)
            environment.insert(variable.key(), variable.value());
        program.setProcessEnvironment(environment);
        program.start(SessionProgram,
                      QStringList{QStringLiteral("--url"), url.toString(), QStringLiteral("--user"),
                                  QStringLiteral("demo"), QStringLiteral("--password"), QStringLiteral("demo")} +
                          arguments);
        program.closeWriteChannel();
        ASSERT_TRUE(program.waitForStarted(SessionTest::WaitLimitMs));
    }

    // The program's shown window whose title matches `title` (a regular
    // expression; any window of the program without one), once there is
    // one; 0 if none comes.
    xcb_window_t findWindow(const QString& title = QString())
    {
        QStringList arguments = {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--all"),  QStringLiteral("--pid"),  number(program.processId())};
        if (!title.isEmpty())
            arguments << QStringLiteral("--name") << title;
        // A program started while the other tests' programs keep every core
        // busy may take a while to show its first window.
        QDeadlineTimer deadline(3 * SessionTest::WaitLimitMs);
        while (!deadline.hasExpired()) {
            QProcess search;
            search.start(QStringLiteral("xdotool"), arguments);
            const bool finished = QTest::qWaitFor([&] { return search.state() == QProcess::NotRunning; },
                                                  int(std::max<qint64>(1, deadline.remainingTime())));
            if (!finished) {
                search.kill();
                search.waitForFinished(SessionTest::WaitLimitMs);
            }
            const auto window = xcb_window_t(
                QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).toUInt());
            if (window != 0)
                return window;
            // A search has come back empty with the program's window shown
            // (xdotool may give up on an X error, as when a window it looks
            // at is destroyed meanwhile): search again, and say how it
            // ended.
            if (finished)
                std::fprintf(stderr, "xdotool search ended without a window (exit %d): %s\n", search.exitCode(),
                             search.readAllStandardError().trimmed().constData());
            QTest::qWait(50);
        }
        return 0;
    }

    QImage grab(xcb_window_t window) const
    {
        return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
    }

    static inline const QString SessionProgram = QStringLiteral(VARNO_PROGRAM);

    QTemporaryDir runtimeDir;
    QProcess program;
};

}  // namespace WindowsTest
