#pragma once

// The program as its own process against the test peer of this process: it
// is started with the test's arguments, standard input and environment, and
// runs on the offscreen platform unless the environment says otherwise.

#include "tests/connection/ConnectionHarness.h"
#include "tests/session/PeerFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace SessionTest {

inline const QString Program = QStringLiteral(VARNO_PROGRAM);
// A program that keeps working is stopped after this long all the same.
constexpr int LongestRunMs = 20 * WaitLimitMs;

struct ProgramRun {
    int exitCode = -1;  // -1: it did not exit by itself
    QByteArray out;
    QByteArray err;
};

class ProgramTest : public PeerSessionTest {
protected:
    static QProcessEnvironment programEnvironment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    // Qt's usual platform, with no X display to open.
    static QProcessEnvironment withoutDisplay()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        return environment;
    }

    // Starts the program; the peer keeps running meanwhile.
    // With a file for standard input, it reads that file; else a pipe that
    // the test writes and closes.
    std::unique_ptr<QProcess> start(const QStringList& arguments,
                                    const QProcessEnvironment& environment = programEnvironment(),
                                    const QString& standardInputFile = QString())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        if (!standardInputFile.isEmpty())
            process->setStandardInputFile(standardInputFile);
        process->start(Program, arguments);
        EXPECT_TRUE(process->waitForStarted(WaitLimitMs));
        return process;
    }

    // Waits for the program's end (killing it when it does not come). A
    // program that still works (its CPU time grows) has the time its work
    // takes on a busy machine or under a sanitizer; one that does nothing
    // for WaitLimitMs is taken for hung, and none runs past LongestRunMs.
    ProgramRun finish(QProcess& process, const QStringList& arguments = {})
    {
        const bool ended = waitWhileWorking(process);
        if (!ended) {
            process.kill();
            process.waitForFinished(WaitLimitMs);
        }
        EXPECT_TRUE(ended) << arguments.join(QLatin1Char(' ')).toStdString();
        ProgramRun result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    static bool waitWhileWorking(QProcess& process)
    {
        const auto pid = process.processId();
        const QDeadlineTimer longest(LongestRunMs);
        ConnectionTest::waitWhileProgressing(
            [&] { return process.state() == QProcess::NotRunning || longest.hasExpired(); },
            [pid] { return std::uint64_t(std::max(0L, cpuTicks(pid))); }, WaitLimitMs);
        return process.state() == QProcess::NotRunning;
    }

    // The user and system time the process has used so far, in clock ticks;
    // -1 once it is gone.
    static long cpuTicks(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = stat.readAll();
        // The fields after the command's name, which may hold spaces.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
    }

    // Runs the program to its end with `input` as its whole standard input.
    ProgramRun run(const QStringList& arguments, const QByteArray& input = {},
                   const QProcessEnvironment& environment = programEnvironment())
    {
        const std::unique_ptr<QProcess> process = start(arguments, environment);
        process->write(input);
        process->closeWriteChannel();
        return finish(*process, arguments);
    }

    QStringList connecting(const QStringList& more = {}) const
    {
        return QStringList{QStringLiteral("--url"), url.toString()} + more;
    }

    QJsonObject security() const
    {
        const auto frames = received(0, Protocol::ControlId::Security);
        return frames.isEmpty() ? QJsonObject() : frames.first().value(QStringLiteral("summary")).toObject();
    }

    // The lines the program itself wrote about the session's end.
    static QStringList endLines(const QByteArray& err)
    {
        const QString prefix = QStringLiteral("varno: the session ended: ");
        QStringList lines;
        for (const QString& line : QString::fromUtf8(err).split(QLatin1Char('\n'))) {
            if (line.startsWith(prefix))
                lines << line.mid(prefix.size());
        }
        return lines;
    }
};

// Ends every peer session once the client has opened its channels and sent
// its last message of them (on TCP, a peer that closes with unread input
// resets the connection, and the Disconnect may be lost).
inline const char* const EndsAfterChannels = R"({"steps": [
    {"step": "wait-for", "channel": "clientcomm", "id": 2},
    {"step": "disconnect", "text": "done", "level": 12}
]})";
// The program's status for that end.
constexpr int EndsAfterChannelsStatus = 12;

}  // namespace SessionTest
