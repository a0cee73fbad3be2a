#pragma once

// Collects what Qt's message functions print while it lives, from any thread:
// for tests whose code under test logs on a thread of its own. Read it with
// lines() (a copy taken under the lock). One at a time, and not together
// with MessageLog.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace TestSupport {

class LockedMessageLog {
public:
    LockedMessageLog()
    {
        current() = this;
        previous = qInstallMessageHandler(&LockedMessageLog::handle);
    }
    ~LockedMessageLog()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    LockedMessageLog(const LockedMessageLog&) = delete;
    LockedMessageLog& operator=(const LockedMessageLog&) = delete;

    // Every line so far, warnings prefixed with "warning: ".
    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        return all;
    }

private:
    static LockedMessageLog*& current()
    {
        static LockedMessageLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        LockedMessageLog* log = current();
        QMutexLocker lock(&log->mutex);
        log->all.append(type == QtWarningMsg ? QStringLiteral("warning: ") + text : text);
    }

    mutable QMutex mutex;
    QStringList all;
    QtMessageHandler previous = nullptr;
};

}  // namespace TestSupport
