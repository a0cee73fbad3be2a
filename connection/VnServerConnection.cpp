// Construction, the transport (WebSocket or length-prefixed TCP, fallback over
// the requests) and the end of the session.

#include "connection/VnServerConnection.h"

#include "connection/LogCategories.h"
#include "connection/VnPicturePool.h"

#include <QDebug>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace {

constexpr uchar SocketErrorLevel = 11;
constexpr uchar ClosedLevel = 12;
constexpr uchar BrokenStreamLevel = 4;

// Under this name the codec set travels in queued signals.
void registerCodecSetType()
{
    qRegisterMetaType<QSet<Protocol::Byte>>("QSet<Protocol::Byte>");
}
Q_CONSTRUCTOR_FUNCTION(registerCodecSetType)

// What is read of the system's buffer after a write error: more than it
// holds, so it is all read.
constexpr int LargestUnreadInput = 64 * 1024 * 1024;

}  // namespace

VnServerConnection::VnServerConnection(const QString& clientName, const QString& user, const QByteArray& password,
                                       const QNetworkProxy& proxy)
    : QObject(nullptr)
    , Protocol::ClientMachine(clientName.toStdString())
    , user(user)
    , password(password)
    , proxy(proxy)
    , decodePool(new QThreadPool(this))
    , pictures(VnPicturePool::create())
    , handshakeTimer(new QTimer(this))
{
    handshakeTimer->setSingleShot(true);
    connect(handshakeTimer, &QTimer::timeout, this, &VnServerConnection::onHandshakeTimeout);
}

VnServerConnection::~VnServerConnection()
{
    // Channels on other threads may be sending through their forwarders
    // right now; from here on they reach nothing.
    detachForwarders();
    // The sockets go with the QObject base, after the machine: nothing they
    // emit while closing may reach this object any more.
    for (QObject* child : children())
        disconnect(child, nullptr, this, nullptr);
}

// ---------------------------------------------------------------------------
// Opening

void VnServerConnection::open(QList<QNetworkRequest> requests)
{
    if (requests.isEmpty() || sessionEnded)
        return;
    // One limit for every attempt: fallback does not extend it.
    if (!handshakeTimer->isActive() && !mainSequenceEntered)
        handshakeTimer->start(handshakeTimeLimit);
    const QNetworkRequest request = requests.takeFirst();
    if (request.url().scheme() == QLatin1String("varno"))
        openTcp(request.url());
    else
        openWebSocket(request, requests);
}

void VnServerConnection::openTcp(const QUrl& url)
{
    webSocket = nullptr;
    tcpSocket = new QTcpSocket(this);
    connect(tcpSocket, &QTcpSocket::connected, this, &VnServerConnection::onSocketConnected);
    connect(tcpSocket, &QTcpSocket::disconnected, this, &VnServerConnection::onSocketDisconnected);
    connect(tcpSocket, &QTcpSocket::readyRead, this, &VnServerConnection::handleReadyRead);
    connect(tcpSocket, &QTcpSocket::errorOccurred, this, &VnServerConnection::onError);
    tcpSocket->setProxy(proxy);
    // A URL without a port gives -1, which as a port is 65535.
    tcpSocket->connectToHost(url.host(QUrl::FullyDecoded), quint16(url.port()), QIODevice::ReadWrite,
                             QAbstractSocket::AnyIPProtocol);
}

void VnServerConnection::openWebSocket(const QNetworkRequest& request, const QList<QNetworkRequest>& remaining)
{
    tcpSocket = nullptr;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    webSocket = socket;
    webSocketConnected = false;

    connect(socket, &QWebSocket::connected, this, [this, socket] {
        webSocketConnected = true;
        connect(socket, &QWebSocket::disconnected, this, &VnServerConnection::onSocketDisconnected);
        onSocketConnected();
    });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, socket, remaining](QAbstractSocket::SocketError error) {
                handleWebSocketError(socket, error, remaining);
            });
    connect(socket, &QWebSocket::binaryMessageReceived, this, &VnServerConnection::handleBinaryMessageReceived);

    // QWebSocket::open(QNetworkRequest) does not take the request's TLS
    // settings by itself; copying them lets a caller trust its own CA.
    const QSslConfiguration tls = request.sslConfiguration();
    socket->setSslConfiguration(tls);
    const bool checksOff = tls.peerVerifyMode() == QSslSocket::VerifyNone;
    const QString host = request.url().host();
    connect(socket, &QWebSocket::sslErrors, this, [socket, checksOff, host](const QList<QSslError>& errors) {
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
    socket->setProxy(proxy);
    socket->open(request);
}

// The fallback step: an attempt that never connected gives way to the next
// request; one that had connected ends the session.
void VnServerConnection::handleWebSocketError(QWebSocket* socket, QAbstractSocket::SocketError error,
                                              const QList<QNetworkRequest>& remaining)
{
    if (socket != webSocket || sessionEnded)
        return;
    if (webSocketConnected || remaining.isEmpty()) {
        onError(error);
        return;
    }
    qCDebug(connectionLog) << "WebSocket attempt failed:" << socket->errorString() << "- trying the next request";
    disconnect(socket, nullptr, this, nullptr);
    webSocket = nullptr;
    // Not from inside the failed socket's own notification.
    post([this, socket, remaining] {
        socket->abort();
        open(remaining);
    });
}

// ---------------------------------------------------------------------------
// Writing

void VnServerConnection::sendBytes(std::vector<char> frame)
{
    // One posted call takes every frame queued until it runs; a message
    // whose tiles are decoding takes them sooner (runOnDecodePool).
    if (writes.push(std::move(frame)))
        post([this] { writeQueuedFrames(); });
}

void VnServerConnection::writeQueuedFrames()
{
    writeFrames(writes.take());
}

void VnServerConnection::writeFrames(const VnWriteQueue::Writes& frames)
{
    if (frames.empty())
        return;
    for (const VnWriteQueue::Write& write : frames) {
        if (write.close)
            closeSockets();
        else
            writeFrame(write.frame);
    }
    // Written now rather than when the event loop next looks at the socket,
    // which may be after the next message has been decoded.
    flushSocket();
}

void VnServerConnection::flushSocket()
{
    if (webSocket)
        webSocket->flush();
    else if (tcpSocket)
        tcpSocket->flush();
}

void VnServerConnection::writeFrame(const std::vector<char>& frame)
{
    if (webSocket) {
        if (!webSocket->isValid())
            return handleError("WebSocket is not ready", ClosedLevel);
        webSocket->sendBinaryMessage(QByteArray::fromRawData(frame.data(), int(frame.size())));
    } else if (tcpSocket) {
        // A socket that was closed keeps its descriptor (and so stays
        // "valid") until what it holds has been flushed; it takes no more.
        if (!tcpSocket->isValid() || !tcpSocket->isOpen())
            return handleError("TcpSocket is not ready", ClosedLevel);
        const std::vector<char> prefix = Protocol::lengthPrefix(std::uint32_t(frame.size()));
        tcpSocket->write(prefix.data(), qint64(prefix.size()));
        if (!frame.empty())
            tcpSocket->write(frame.data(), qint64(frame.size()));
    }
    // No socket: the server has said goodbye, the frame has nowhere to go.
}

void VnServerConnection::close()
{
    sendDisconnect("client closed connection");
    // Queued behind the Disconnect, so the frame leaves first and nothing
    // asked for later goes out.
    if (writes.pushClose())
        post([this] { writeQueuedFrames(); });
}

void VnServerConnection::closeSockets()
{
    unreadInput.release();
    if (webSocket) {
        // A socket that never finished its opening handshake has no
        // WebSocket to close: it is dropped instead.
        if (webSocket->isValid())
            webSocket->close(QWebSocketProtocol::CloseCodeNormal);
        else
            webSocket->abort();
    }
    if (tcpSocket)
        tcpSocket->close();
}

// ---------------------------------------------------------------------------
// Reading

void VnServerConnection::handleBinaryMessageReceived(const QByteArray& bytes)
{
    receiveMessage(bytes);
}

void VnServerConnection::handleReadyRead()
{
    if (tcpSocket)
        receiveStream(tcpSocket->readAll());
}

void VnServerConnection::receiveMessage(const QByteArray& message)
{
    if (sessionEnded)
        return;
    networkDetectBytes += std::uint64_t(message.size());
    decodeFrame(message.constData(), std::size_t(message.size()));
}

void VnServerConnection::receiveStream(const QByteArray& bytes)
{
    if (sessionEnded)
        return;
    tcpFrames.append(bytes.constData(), std::size_t(bytes.size()));
    Protocol::FrameStreamReader::FrameView frame;
    while (!sessionEnded) {
        switch (tcpFrames.next(frame)) {
            case Protocol::FrameStreamReader::Result::NeedMore:
                return;
            case Protocol::FrameStreamReader::Result::Broken: {
                const QString message = QStringLiteral("TcpSocket read: Can't read %1 bytes").arg(tcpFrames.buffered());
                qCDebug(connectionLog) << message;
                closeAndReportEnd(message, BrokenStreamLevel);
                return;
            }
            case Protocol::FrameStreamReader::Result::Frame:
                // An empty frame carries nothing to decode.
                if (frame.size == 0)
                    continue;
                networkDetectBytes += frame.size;
                decodeFrame(frame.data, frame.size);
                break;
        }
    }
}

void VnServerConnection::decodeFrame(const char* data, std::size_t size)
{
    handleInput(Protocol::makeReader(data, data + size));
}

void VnServerConnection::readWhatArrived()
{
    if (!tcpSocket)
        return;
    // What Qt buffered comes before what the system still holds.
    receiveStream(tcpSocket->readAll());
    if (unreadInput.isKept())
        receiveStream(unreadInput.take(LargestUnreadInput));
}

// ---------------------------------------------------------------------------
// The end of the session

void VnServerConnection::onSocketConnected()
{
    qCDebug(connectionLog) << "Connected";
    // Input and acknowledgements are small frames that must not wait: with
    // Nagle's algorithm a key written while an acknowledgement is still
    // unanswered waits for the server's delayed ACK (some 40 ms), and the
    // next acknowledgement behind it.
    if (tcpSocket) {
        tcpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        unreadInput.keep(*tcpSocket);
    }
    if (state == Initial) {
        sendMessage(Protocol::IdentityMessage(0, clientVersion, clientName));
        state = IdentitySent;
    }
    emit connected();
}

void VnServerConnection::onSocketDisconnected()
{
    if (sessionEnded)
        return;
    state = Disconnected;
    QString text = QStringLiteral("Connection Closed");
    if (webSocket) {
        text = webSocket->errorString();
        qCDebug(connectionLog) << text;
    }
    reportEnd(text, ClosedLevel);
}

void VnServerConnection::onError(QAbstractSocket::SocketError)
{
    if (sessionEnded)
        return;
    // The server may have said goodbye before the error: its Disconnect,
    // or a fault of its stream, ends the session instead.
    readWhatArrived();
    if (sessionEnded)
        return;
    state = Failed;
    QString text;
    if (webSocket)
        text = webSocket->errorString();
    if (tcpSocket)
        text = tcpSocket->errorString();
    qCDebug(connectionLog) << text;
    closeAndReportEnd(text, SocketErrorLevel);
}

void VnServerConnection::handleError(std::string text, Protocol::Byte level)
{
    if (QThread::currentThread() != thread()) {
        post([this, text = std::move(text), level] { handleError(text, level); });
        return;
    }
    if (sessionEnded)
        return;
    // Up to the first NUL, as the text would read in C.
    const QString message = QString::fromUtf8(text.c_str());
    qCDebug(connectionLog) << "Error" << message;
    qCDebug(connectionLog) << "Closing connection";
    // The sockets stay current: a later send finds them not ready.
    closeAndReportEnd(message, level);
}

void VnServerConnection::gotDisconnect(std::string reason, Protocol::Byte code)
{
    if (sessionEnded)
        return;
    const QString text = QString::fromStdString(reason);
    qCDebug(connectionLog) << "Disconnect:" << text << "Level" << int(code);
    if (webSocket) {
        disconnect(webSocket, nullptr, this, nullptr);
        webSocket->close(QWebSocketProtocol::CloseCodeNormal);
        webSocket = nullptr;
    }
    if (tcpSocket) {
        disconnect(tcpSocket, nullptr, this, nullptr);
        unreadInput.release();
        tcpSocket->close();
        tcpSocket = nullptr;
    }
    reportEnd(text, code);
}

void VnServerConnection::detachEndNotifications()
{
    if (webSocket) {
        disconnect(webSocket, &QWebSocket::disconnected, this, nullptr);
        disconnect(webSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, nullptr);
    }
    if (tcpSocket) {
        disconnect(tcpSocket, &QTcpSocket::disconnected, this, nullptr);
        disconnect(tcpSocket, &QTcpSocket::errorOccurred, this, nullptr);
    }
}

void VnServerConnection::onHandshakeTimeout()
{
    if (sessionEnded || mainSequenceEntered)
        return;
    state = Failed;
    const QString text = QStringLiteral("The server did not complete the handshake within %1 seconds")
                             .arg(std::chrono::duration<double>(handshakeTimeLimit).count());
    qCDebug(connectionLog) << text;
    closeAndReportEnd(text, SocketErrorLevel);
}

void VnServerConnection::closeAndReportEnd(const QString& message, uchar level)
{
    detachEndNotifications();
    closeSockets();
    reportEnd(message, level);
}

void VnServerConnection::reportEnd(const QString& message, uchar level)
{
    if (sessionEnded)
        return;
    sessionEnded = true;
    handshakeTimer->stop();
    unreadInput.release();
    emit finished(message, level);
}
