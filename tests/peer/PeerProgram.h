#pragma once

// varno-test-peer as a process of its own, started with the test's
// arguments: the endpoints it says it listens on, its exit code, and its
// end when the test is over.

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

namespace PeerTest {

class PeerProgram {
public:
    static constexpr int ExitWaitMs = 15000;

    explicit PeerProgram(const QStringList& arguments)
    {
        process.start(QStringLiteral(VARNO_TEST_PEER), arguments);
        process.closeWriteChannel();
    }

    ~PeerProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(ExitWaitMs);
        }
    }

    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    // Reads the listen lines up to "ready"; false if they do not come.
    bool readEndpoints()
    {
        const QRegularExpression listen(QStringLiteral("^listen (ws|wss|tcp) (\\d+) (\\S+)$"));
        while (process.state() != QProcess::NotRunning || process.canReadLine()) {
            if (!process.canReadLine() && !process.waitForReadyRead(ExitWaitMs))
                return false;
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line == QLatin1String("ready"))
                    return true;
                const auto match = listen.match(line);
                if (!match.hasMatch())
                    return false;
                urls.insert(match.captured(1), QUrl(match.captured(3)));
                EXPECT_EQ(QUrl(match.captured(3)).port(), match.captured(2).toInt());
            }
        }
        return false;
    }

    // -1 when it has not exited in time, -2 when it crashed.
    int exitCode(int timeoutMs = ExitWaitMs)
    {
        // waitForFinished is false for a process that has already finished.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QProcess process;
    // By kind: "ws", "wss", "tcp".
    QMap<QString, QUrl> urls;
};

}  // namespace PeerTest
