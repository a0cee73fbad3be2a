#include "connection/VnWebSocketTransport.h"

#include "connection/LogCategories.h"
#include "connection/VnPrintedText.h"

#include <QDebug>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

namespace {

// How a WebSocket's closing handshake ended the session, when it says more
// than a plain close.
QString closeDetails(const QWebSocket& socket)
{
    if (socket.closeCode() == QWebSocketProtocol::CloseCodeNormal && socket.closeReason().isEmpty())
        return QString();
    QString details = QStringLiteral(" (close code %1").arg(int(socket.closeCode()));
    if (!socket.closeReason().isEmpty())
        details += QStringLiteral(": ") + socket.closeReason();
    return details + QLatin1Char(')');
}

}  // namespace

VnWebSocketTransport::VnWebSocketTransport(const VnTransportLimits& limits, const QNetworkProxy& proxy, QObject* parent)
    : VnClientTransport(limits, proxy, parent), socket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    connect(socket, &QWebSocket::connected, this, &VnWebSocketTransport::handleConnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                unknownFailure = error == QAbstractSocket::UnknownSocketError;
                reportSocketError(error, !hasConnected);
            });
    connect(socket, &QWebSocket::aboutToClose, this, [this] { closing = true; });
    connect(socket, &QWebSocket::binaryMessageReceived, this, &VnClientTransport::received);
    connect(socket, &QWebSocket::bytesWritten, this, [this] { reportBytesWritten(); });
    // No message may hold more than a TCP frame can: the frame is turned
    // down as soon as its header says it is larger, the message as soon as
    // its frames add up to more.
    socket->setMaxAllowedIncomingFrameSize(VnTransportLimits::LargestFrame);
    socket->setMaxAllowedIncomingMessageSize(VnTransportLimits::LargestFrame);
}

void VnWebSocketTransport::open(const QNetworkRequest& request)
{
    takeTlsSettings(request);
    secure = request.url().scheme() == QLatin1String("wss");
    socket->setProxy(proxy);
    socket->open(request);
    watchLink();
}

void VnWebSocketTransport::takeTlsSettings(const QNetworkRequest& request)
{
    // QWebSocket::open(QNetworkRequest) does not take the request's TLS
    // settings by itself; copying them lets a caller trust its own CA.
    const QSslConfiguration tls = request.sslConfiguration();
    socket->setSslConfiguration(tls);
    const bool checksOff = tls.peerVerifyMode() == QSslSocket::VerifyNone;
    const QString host = request.url().host();
    connect(socket, &QWebSocket::sslErrors, this, [this, checksOff, host](const QList<QSslError>& errors) {
        if (!checksOff)
            return;  // the handshake fails and the error notification follows
        qCWarning(connectionLog) << "Ignoring" << errors.size() << "certificate errors of" << host
                                 << "because the request turns peer verification off";
        socket->ignoreSslErrors();
    });
    if (checksOff) {
        qCWarning(connectionLog) << "Certificate checks are off for" << host
                                 << "because the request turns peer verification off";
        socket->ignoreSslErrors();
    }
}

// QWebSocket makes the socket it runs on as it opens, and keeps it to itself.
// As its child it is found, and gets the options that every transport's
// socket gets once connected. What the WebSocket writes by itself (pongs to
// the server's pings) is counted once it has handled what came in, which it
// does on a posted call.
void VnWebSocketTransport::watchLink()
{
    auto* link = socket->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (!link)
        return;
    tls = qobject_cast<QSslSocket*>(link);
    if (tls)
        connect(tls, &QSslSocket::encrypted, this, [this] { encrypted = true; });
    connect(link, &QTcpSocket::connected, this, [this, link] {
        if (!isDetached())
            prepareSocket(*link);
    });
    connect(link, &QTcpSocket::readyRead, this, &VnWebSocketTransport::handleTransportRead);
}

void VnWebSocketTransport::handleTransportRead()
{
    if (unsentCheckPosted)
        return;
    unsentCheckPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            unsentCheckPosted = false;
            emit unsentChanged();
        },
        Qt::QueuedConnection);
}

void VnWebSocketTransport::handleConnected()
{
    hasConnected = true;
    connect(socket, &QWebSocket::disconnected, this, &VnWebSocketTransport::handleDisconnected);
    reportConnected();
}

void VnWebSocketTransport::handleDisconnected()
{
    if (!hasEnded())
        reportEnd(closedEnd());
}

// Through a proxy, the socket the WebSocket runs on fails with an error it
// cannot name as the server closes, before the WebSocket has read the
// server's close (which it does on a posted call): by the time the failure
// is delivered, it has, and has begun to close.
std::optional<VnClientTransport::End> VnWebSocketTransport::endInsteadOfFailure()
{
    if (!unknownFailure || !closing)
        return std::nullopt;
    return closedEnd();
}

QString VnWebSocketTransport::closedBeforeConnected() const
{
    if (secure && !encrypted)
        return QStringLiteral("The server closed the connection before the TLS handshake was over");
    return QStringLiteral("The server closed the connection before the WebSocket handshake was over");
}

VnClientTransport::End VnWebSocketTransport::closedEnd() const
{
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        const QString text = frameTooLarge();
        qCDebug(connectionLog) << text << VnPrintedText::printed(socket->closeReason());
        return End{End::Cause::Closed, text, BrokenStreamLevel, false};
    }
    return serverClosed(closeDetails(*socket));
}

bool VnWebSocketTransport::isReady() const
{
    return socket->isValid() && !isDetached() && !proxyHasClosed();
}

void VnWebSocketTransport::write(const char* data, std::size_t size)
{
    socket->sendBinaryMessage(QByteArray::fromRawData(data, int(size)));
}

bool VnWebSocketTransport::flush()
{
    return socket->flush();
}

qint64 VnWebSocketTransport::bytesToWrite() const
{
    // TLS encrypts what it is given at once, into a buffer of its own that
    // the WebSocket does not count: what waits there is as unsent.
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void VnWebSocketTransport::close()
{
    detach();
    // Not from inside the WebSocket's own handling of what it read, where
    // the client decodes each message (a server's goodbye, a fault of its
    // stream): the WebSocket goes on with the frames after that message,
    // which must find its socket as it left it.
    QMetaObject::invokeMethod(
        socket,
        [socket = socket] {
            if (socket->isValid())
                socket->close(QWebSocketProtocol::CloseCodeNormal);
            else
                socket->abort();
        },
        Qt::QueuedConnection);
}

void VnWebSocketTransport::abort()
{
    detach();
    socket->abort();
}

QString VnWebSocketTransport::errorString() const
{
    return socket->errorString();
}
