#pragma once

// Collects what Qt's message functions print while it lives, from any thread:
// for tests whose code under test logs on a thread of its own. Read it with
// lines() (a copy taken under the lock). Debug lines are off by default:
// those of the categories given are turned on while it lives. One at a
// time, and not together with MessageLog.

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace TestSupport {

class LockedMessageLog {
public:
    explicit LockedMessageLog(const QStringList& debugCategories = {})
    {
        current() = this;
        previous = qInstallMessageHandler(&LockedMessageLog::handle);
        QString rules;
        for (const QString& category : debugCategories)
            rules += category + QStringLiteral(".debug=true\n");
        QLoggingCategory::setFilterRules(rules);
    }
    ~LockedMessageLog()
    {
        QLoggingCategory::setFilterRules(QString());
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
