#include "connection/VnClientTransport.h"

#include "connection/LogCategories.h"
#include "connection/VnPrintedText.h"
#include "connection/VnProxyLinkWarnings.h"

#include <QDebug>
#include <QTcpSocket>

#include <optional>
#include <utility>

namespace {

const char ClosedByServer[] = "The server closed the connection without ending the session";
const char ResetByServer[] = "The server reset the connection";

}  // namespace

VnClientTransport::VnClientTransport(const VnTransportLimits& limits, const QNetworkProxy& proxy, QObject* parent)
    : QObject(parent), limits(limits), proxy(proxy)
{
    connect(&writeWatch, &QTimer::timeout, this, &VnClientTransport::watchWrites);
}

VnClientTransport::~VnClientTransport() = default;

QString VnClientTransport::frameTooLarge()
{
    return QStringLiteral("The server sent a message larger than the %1 bytes a frame may hold")
        .arg(VnTransportLimits::LargestFrame);
}

void VnClientTransport::detach()
{
    detached = true;
    writeWatch.stop();
    unreadInput.release();
    disconnect(this, nullptr, nullptr, nullptr);
}

void VnClientTransport::prepareSocket(QAbstractSocket& socket)
{
    // Input and acknowledgements are small frames that must not wait: with
    // Nagle's algorithm a key written while an acknowledgement is still
    // unanswered waits for the server's delayed ACK (some 40 ms), and the
    // next acknowledgement behind it. Through a proxy the option reaches the
    // socket to the proxy.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (auto* tcp = qobject_cast<QTcpSocket*>(&socket))
        unreadInput.keep(*tcp);
    watchProxyLink(socket);
}

// Qt's SOCKS5 socket runs on a socket of its own to the proxy, a child of
// its engine. Once the proxy has closed that one, Qt still hands it what the
// socket writes, and the write fails with an error it cannot name, in the
// middle of Qt's own handling of the close: what the server sent last may be
// lost with it. So nothing is written from then on, and the socket's end is
// that of the proxy's close, whatever error Qt gives.
void VnClientTransport::watchProxyLink(QAbstractSocket& socket)
{
    for (QTcpSocket* link : socket.findChildren<QTcpSocket*>()) {
        if (qobject_cast<QAbstractSocket*>(link->parent()))
            continue;  // a socket of the socket's own, such as TLS's plain one
        // Not its errors: Qt's engine waits on it for no time as it writes,
        // which it reports as an error of a time-out.
        connect(link, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState || state == QAbstractSocket::ClosingState) {
                proxyClosed = true;
                VnProxyLinkWarnings::linkClosedOnThisThread();
            }
        });
    }
}

void VnClientTransport::reportConnected()
{
    if (detached)
        return;
    qCDebug(connectionLog) << "Connected";
    writeWatch.start(limits.watchInterval());
    emit connected();
}

void VnClientTransport::reportBytesWritten()
{
    // With bytes still waiting in the socket, the system took some only
    // because the server took some before: progress.
    if (bytesToWrite() > 0)
        wroteWhileHeld = true;
    emit unsentChanged();
}

VnClientTransport::End VnClientTransport::serverClosed(const QString& details)
{
    const QString message = QString::fromLatin1(ClosedByServer) + details;
    qCDebug(connectionLog) << VnPrintedText::printed(message);
    return End{End::Cause::Closed, message, ClosedLevel, false};
}

void VnClientTransport::reportSocketError(QAbstractSocket::SocketError error, bool beforeConnected)
{
    if (endSeen)
        return;
    End end{End::Cause::Failed, QString(), FailedLevel, beforeConnected};
    if (beforeConnected) {
        end.message = error == QAbstractSocket::RemoteHostClosedError || errorString().isEmpty()
                          ? closedBeforeConnected()
                          : errorString();
    } else if (error != QAbstractSocket::RemoteHostClosedError && !proxyClosed) {
        // Qt tells a peer's close and a reset apart by neither code nor
        // text; the state of the connection does, while it is kept. It is
        // looked at when the end is delivered, as late as can be.
        end.message = errorString();
    }
    reportEnd(std::move(end));
}

void VnClientTransport::reportEnd(End end)
{
    if (endSeen)
        return;
    endSeen = true;
    writeWatch.stop();
    if (detached)
        return;
    // Not from inside the socket's notification, nor from the write that
    // saw the failure: from the event loop, once that is over.
    QMetaObject::invokeMethod(
        this, [this, end = std::move(end)]() mutable { deliverEnd(std::move(end)); }, Qt::QueuedConnection);
}

void VnClientTransport::deliverEnd(End end)
{
    if (detached)
        return;
    if (end.cause == End::Cause::Failed) {
        if (const std::optional<End> instead = endInsteadOfFailure()) {
            emit ended(*instead);
            return;
        }
        if (end.message.isEmpty()) {
            const bool reset = unreadInput.peerReset();
            end.message = QString::fromLatin1(reset ? ResetByServer : ClosedByServer);
            end.level = reset ? FailedLevel : ClosedLevel;
        }
        // The server may have said goodbye before the error: its
        // Disconnect, or a fault of its stream, ends the session instead.
        readWhatArrived();
        if (detached)
            return;
    }
    emit ended(end);
}

QByteArray VnClientTransport::takeUnreadInput()
{
    if (!unreadInput.isKept())
        return QByteArray();
    return unreadInput.take(VnTransportLimits::LargestUnreadInput);
}

void VnClientTransport::watchWrites()
{
    emit unsentChanged();
    if (detached || endSeen)
        return;
    bool waiting = false;
    const bool progress = writeMadeProgress(waiting);
    if (endSeen)
        return;
    if (!waiting) {
        stalledSince.invalidate();
        return;
    }
    if (progress || !stalledSince.isValid()) {
        stalledSince.start();
        return;
    }
    const std::chrono::milliseconds limit = limits.writeTime();
    if (stalledSince.elapsed() >= limit.count()) {
        const QString message = QStringLiteral("The server has taken none of the client's data for %1 seconds")
                                    .arg(std::chrono::duration<double>(limit).count());
        reportEnd(End{End::Cause::Stalled, message, FailedLevel, false});
    }
}

// What waits: in the socket's buffer, or in the system's, sent or not, and
// not acknowledged by the server yet. Progress: the server has acknowledged
// more; where the system does not tell (through a proxy), that the system
// took more of the socket's buffer.
bool VnClientTransport::writeMadeProgress(bool& waiting)
{
    const qint64 held = bytesToWrite();
    const bool flushed = held > 0 && flush();
    waiting = held > 0;
    bool progress = flushed || wroteWhileHeld;
    wroteWhileHeld = false;
    if (const std::optional<VnUnreadInput::Sending> sending = unreadInput.sending()) {
        waiting = waiting || sending->waiting;
        progress = sending->acknowledged != acknowledgedBefore;
        acknowledgedBefore = sending->acknowledged;
    }
    return progress;
}
