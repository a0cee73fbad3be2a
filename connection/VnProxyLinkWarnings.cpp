#include "connection/VnProxyLinkWarnings.h"

#include <QString>
#include <QtGlobal>

namespace {

// Per thread: each connection runs its transport on a thread of its own.
thread_local bool linkClosed = false;
QtMessageHandler before = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (linkClosed && type == QtWarningMsg &&
        message == QLatin1String("QIODevice::write (QTcpSocket): device not open"))
        return;
    before(type, context, message);
}

}  // namespace

namespace VnProxyLinkWarnings {

void install()
{
    const QtMessageHandler current = qInstallMessageHandler(handle);
    if (current != handle)
        before = current;
}

void linkClosedOnThisThread()
{
    linkClosed = true;
}

}  // namespace VnProxyLinkWarnings
