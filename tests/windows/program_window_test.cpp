#include "tests/peer/DemoDesktop.h"
#include "tests/peer/PeerSession.h"
#include "tests/session/InputFrames.h"
#include "tests/windows/XdotoolInput.h"

#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QX11Info>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// The program as its own process on the test's X server, showing the demo
// desktop of the test peer in this process: it starts without a Qt warning
// (any would abort it) and, logging as it does by default, without a debug
// line; the desktop moves and answers keys and clicks, and closing the
// window ends the program with exit code 0.

namespace {

using WindowsTest::number;
using WindowsTest::xdotool;

const QString Program = QStringLiteral(VARNO_PROGRAM);

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* const reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// What a window manager sends when the user closes a window.
void requestClose(xcb_window_t window)
{
    xcb_connection_t* const connection = QX11Info::connection();
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

class ProgramWindowTest : public SessionTest::InputSessionTest {
protected:
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(SessionTest::WaitLimitMs);
        }
        InputSessionTest::TearDown();
    }

    void startDemo()
    {
        startPeer();
        QObject::connect(server.get(), &Peer::PeerServer::sessionStarted, server.get(), [](Peer::PeerSession* session) {
            QObject::connect(session, &Peer::PeerSession::established, session,
                             [session] { new Peer::DemoDesktop(*session, 15, session); });
        });
    }

    void startProgram()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeDir.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("VARNO_ENABLE_SESSION_LOGGING"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        // Each line tells its type.
        environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type} %{category}: %{message}"));
        program.setProcessEnvironment(environment);
        program.start(Program, {QStringLiteral("--url"), url.toString(), QStringLiteral("--user"),
                                QStringLiteral("demo"), QStringLiteral("--password"), QStringLiteral("demo")});
        program.closeWriteChannel();
        ASSERT_TRUE(program.waitForStarted(SessionTest::WaitLimitMs));
    }

    // The program's shown window, once there is one.
    xcb_window_t findWindow()
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), number(program.processId())});
        const bool found = waitFor([&] { return search.state() == QProcess::NotRunning; });
        if (!found) {
            search.kill();
            search.waitForFinished(SessionTest::WaitLimitMs);
        }
        return xcb_window_t(
            QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).toUInt());
    }

    QImage grab(xcb_window_t window) const { return QGuiApplication::primaryScreen()->grabWindow(window).toImage(); }

    QTemporaryDir runtimeDir;
    QProcess program;
};

TEST_F(ProgramWindowTest, ShowsTheMovingDemoAnswersInputAndEndsWhenClosed)
{
    ASSERT_TRUE(runtimeDir.isValid());
    startDemo();
    startProgram();
    const xcb_window_t window = findWindow();
    ASSERT_NE(window, 0u) << program.readAllStandardError().toStdString();

    // The demo desktop arrives and moves.
    ASSERT_TRUE(waitFor([this] { return received(0, SurfaceFrameAckId).size() >= 2; }));
    const QImage first = grab(window);
    EXPECT_TRUE(waitFor([&] { return grab(window) != first; }));

    // Keys and clicks reach it, once it has the keyboard (there is no window
    // manager to give it).
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), number(window), QStringLiteral("key"),
                         QStringLiteral("a"), QStringLiteral("mousemove"), QStringLiteral("--window"), number(window),
                         QStringLiteral("300"), QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")}));
    const QStringList answered = {QStringLiteral("00 12 1E 00"), QStringLiteral("00 13 1E 00"),
                                  QStringLiteral("00 16 2C 01 2C 01 01"), QStringLiteral("00 16 2C 01 2C 01 00")};
    EXPECT_TRUE(waitFor([&] {
        const QStringList frames = inputFrames();
        return std::all_of(answered.begin(), answered.end(), [&](const QString& f) { return frames.contains(f); });
    })) << inputFrames().join(QLatin1String(", ")).toStdString();

    requestClose(window);
    const bool ended = waitFor([this] { return program.state() == QProcess::NotRunning; });
    ASSERT_TRUE(ended);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    for (const char* warning : {"QMetaObject", "qt.svg", "QPainter", "QPixmap", "Cannot open", "No such slot"})
        EXPECT_FALSE(errors.contains(QLatin1String(warning))) << errors.toStdString();
    for (const QString& line : errors.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QLatin1String("debug "))) << line.toStdString();
}

}  // namespace
