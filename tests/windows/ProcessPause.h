#pragma once

// A process held still (SIGSTOP) for as long as the object lives, as a
// program or window manager busy elsewhere: what the X server sends it
// waits meanwhile and reaches it in one batch when it goes on.

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/types.h>
#include <csignal>

namespace WindowsTest {

class ProcessPause {
public:
    explicit ProcessPause(qint64 pid) : pid(pid_t(pid))
    {
        if (pid <= 0 || ::kill(this->pid, SIGSTOP) != 0)
            this->pid = 0;
    }

    ~ProcessPause() { resume(); }

    ProcessPause(const ProcessPause&) = delete;
    ProcessPause& operator=(const ProcessPause&) = delete;

    // Once every thread of the process has stopped: the signal stops them
    // at their next turn, not at once.
    bool stopped() const
    {
        return pid != 0 && QTest::qWaitFor([this] { return allThreadsStopped(); }, 10000);
    }

    void resume()
    {
        if (pid != 0)
            ::kill(pid, SIGCONT);
        pid = 0;
    }

private:
    // proc(5): the state follows the command's closing parenthesis.
    bool allThreadsStopped() const
    {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (threads.isEmpty())
            return false;
        for (const QString& thread : threads) {
            QFile stat(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            const int end = line.lastIndexOf(')');
            const QByteArray state = end < 0 ? QByteArray() : line.mid(end + 2, 1);
            if (state != "T" && state != "t")
                return false;
        }
        return true;
    }

    pid_t pid;
};

}  // namespace WindowsTest
