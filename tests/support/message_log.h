#pragma once

// Collects what Qt's message functions (qDebug, qWarning, ...) print while it
// lives, as the text of each line without its category, so a test can check a
// warning word for word. Not thread-safe: for tests that log on their own
// thread. One at a time.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace TestSupport {

class MessageLog {
public:
    MessageLog()
    {
        current() = this;
        previous_ = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList warnings;
    QStringList others;  // every other message type

private:
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        (type == QtWarningMsg ? current()->warnings : current()->others).append(text);
    }

    QtMessageHandler previous_ = nullptr;
};

}  // namespace TestSupport
