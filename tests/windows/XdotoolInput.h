#pragma once

// Real input on the test's X server, through xdotool.

#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

namespace WindowsTest {

// Runs xdotool to its end. The event loop does not run meanwhile, so what it
// does queues up and reaches the program in one pass.
inline bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("xdotool"), arguments);
    const bool ended = process.waitForFinished(10000);
    if (!ended)
        process.kill();
    EXPECT_TRUE(ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString();
    return ended && process.exitCode() == 0;
}

inline QString number(qint64 value)
{
    return QString::number(value);
}

// Arguments that move the pointer to `local` of `widget`. The X server
// takes the requests in order: what follows happens at the new place.
inline QStringList moveTo(const QWidget* widget, QPoint local)
{
    const QPoint global = widget->mapToGlobal(local);
    return {QStringLiteral("mousemove"), number(global.x()), number(global.y())};
}

inline QString windowOf(const QWidget* widget)
{
    return number(qint64(widget->window()->winId()));
}

}  // namespace WindowsTest
