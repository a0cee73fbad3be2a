#include "tests/windows/ProgramWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

// The program as its own process on the test's X server, showing the demo
// desktop of the test peer in this process: it starts without a Qt warning
// (any would abort it) and, logging as it does by default, without a debug
// line; the desktop moves and answers keys and clicks, and closing the
// window ends the program with exit code 0.

namespace {

using WindowsTest::number;
using WindowsTest::ProgramWindowTest;
using WindowsTest::xdotool;

TEST_F(ProgramWindowTest, ShowsTheMovingDemoAnswersInputAndEndsWhenClosed)
{
    startPeer();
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

    WindowsTest::askToClose(window);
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
