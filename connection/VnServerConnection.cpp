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
// The client's own close, as a user's quit.
constexpr uchar ClientClosedLevel = 255;

const char ClosedByServer[] = "The server closed the connection without ending the session";
const char ResetByServer[] = "The server reset the connection";
const char ClientClosed[] = "client closed connection";

// Under this name the codec set travels in queued signals.
void registerCodecSetType()
{
    qRegisterMetaType<QSet<Protocol::Byte>>("QSet<Protocol::Byte>");
}
Q_CONSTRUCTOR_FUNCTION(registerCodecSetType)

// What is read of the system's buffer after a write error: more than it
// holds, so it is all read.
constexpr int LargestUnreadInput = 64 * 1024 * 1024;

// How often what waits to be sent is looked at: often enough to tell a
// stalled write within a small part of its time limit.
std::chrono::milliseconds watchInterval(std::chrono::milliseconds writeTimeLimit)
{
    using std::chrono::milliseconds;
    return std::clamp(writeTimeLimit / 4, milliseconds(10), milliseconds(1000));
}

bool isDisconnect(const std::vector<char>& frame)
{
    return frame.size() >= 2 && frame[0] == 0 && Protocol::Byte(frame[1]) == Protocol::ControlId::Disconnect;
}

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

VnServerConnection::VnServerConnection(const QString& clientName, const QString& user, const QByteArray& password,
                                       const QNetworkProxy& proxy)
    : QObject(nullptr)
    , Protocol::ClientMachine(clientName.toStdString())
    , user(user)
    , password(password)
    , proxy(proxy)
    , decodePool(new QThreadPool(this))
    , pictures(VnPicturePool::create())
    , writes(UnsentBound)
    , handshakeTimer(new QTimer(this))
    , writeWatch(new QTimer(this))
{
    handshakeTimer->setSingleShot(true);
    connect(handshakeTimer, &QTimer::timeout, this, &VnServerConnection::onHandshakeTimeout);
    connect(writeWatch, &QTimer::timeout, this, &VnServerConnection::onWriteWatch);
}

VnServerConnection::~VnServerConnection()
{
    // A decode runner's last touch of this object is the write queue's lock;
    // no member may go before every pool thread is done with it.
    decodePool->waitForDone();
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
    connect(tcpSocket, &QTcpSocket::bytesWritten, this, &VnServerConnection::handleBytesWritten);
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
    connect(socket, &QWebSocket::bytesWritten, this, &VnServerConnection::handleBytesWritten);
    // No message may hold more than a TCP frame can: the frame is turned
    // down as soon as its header says it is larger, the message as soon as
    // its frames add up to more.
    socket->setMaxAllowedIncomingFrameSize(Protocol::LargestFrame);
    socket->setMaxAllowedIncomingMessageSize(Protocol::LargestFrame);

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

    // QWebSocket makes the socket it runs on as it opens, and keeps it to
    // itself. As its child it is found, and gets the options that every
    // transport's socket gets once connected. What the WebSocket writes by
    // itself (pongs to the server's pings) is checked against the bound once
    // it has handled what came in, which it does on a posted call.
    if (auto* link = socket->findChild<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
        connect(link, &QTcpSocket::connected, this, [this, socket, link] {
            if (socket == webSocket)
                prepareSocket(*link);
        });
        connect(link, &QTcpSocket::readyRead, this, [this] {
            if (unsentCheckPosted)
                return;
            unsentCheckPosted = true;
            post([this] {
                unsentCheckPosted = false;
                checkUnsent();
            });
        });
    }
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
    const bool last = isDisconnect(frame);
    serveQueue(writes.push(std::move(frame), last));
}

void VnServerConnection::setUnsentBound(std::size_t bytes)
{
    unsentBound = bytes;
    writes.setBound(bytes);
}

std::uint64_t VnServerConnection::queueMark()
{
    VnWriteQueue::Pushed pushed = VnWriteQueue::Pushed::Dropped;
    const std::uint64_t mark = writes.pushMark(pushed);
    serveQueue(pushed);
    return mark;
}

void VnServerConnection::serveQueue(VnWriteQueue::Pushed pushed)
{
    // One posted call at a time: the connection thread also takes the queue
    // by itself (at a frame's end, during a decode wait), and a server that
    // sends frame ends by the million must not leave as many calls behind.
    if (pushed == VnWriteQueue::Pushed::First && !writePosted.exchange(true))
        post([this] {
            writePosted = false;
            writeQueuedFrames();
        });
    else if (pushed == VnWriteQueue::Pushed::Dropped && writes.overflowed() && !overflowPosted.exchange(true))
        post([this] { checkUnsent(); });
}

void VnServerConnection::writeQueuedFrames()
{
    writeFrames(writes.take());
}

void VnServerConnection::writeFrames(const VnWriteQueue::Writes& frames)
{
    if (frames.empty())
        return;
    // A write that fails reports it at once, from inside the write: the
    // session's end waits until the writes are done.
    handle([&] {
        for (const VnWriteQueue::Write& write : frames) {
            switch (write.kind) {
                case VnWriteQueue::Write::Kind::Frame:
                    writeFrame(write.frame);
                    break;
                case VnWriteQueue::Write::Kind::Close:
                    closeByClient();
                    break;
                case VnWriteQueue::Write::Kind::Mark:
                    markHanded = write.mark;
                    break;
            }
        }
        // Written now rather than when the event loop next looks at the
        // socket, which may be after the next message has been decoded.
        flushSocket();
        checkUnsent();
    });
}

bool VnServerConnection::flushSocket()
{
    if (webSocket)
        return webSocket->flush();
    if (tcpSocket)
        return tcpSocket->flush();
    return false;
}

qint64 VnServerConnection::socketBytesToWrite() const
{
    if (webSocket)
        return webSocket->bytesToWrite();
    if (tcpSocket)
        return tcpSocket->bytesToWrite();
    return 0;
}

void VnServerConnection::writeFrame(const std::vector<char>& frame)
{
    // A socket that has failed takes nothing: its failure, not this frame,
    // is what ends the session (once the handling in progress is over, and
    // what arrived before it has been read).
    if (webSocket) {
        if (!webSocket->isValid()) {
            if (!socketFailed)
                handleError("WebSocket is not ready", ClosedLevel);
            return;
        }
        webSocket->sendBinaryMessage(QByteArray::fromRawData(frame.data(), int(frame.size())));
    } else if (tcpSocket) {
        // A socket that was closed keeps its descriptor (and so stays
        // "valid") until what it holds has been flushed; it takes no more.
        if (!tcpSocket->isValid() || !tcpSocket->isOpen()) {
            if (!socketFailed)
                handleError("TcpSocket is not ready", ClosedLevel);
            return;
        }
        const std::vector<char> prefix = Protocol::lengthPrefix(std::uint32_t(frame.size()));
        tcpSocket->write(prefix.data(), qint64(prefix.size()));
        if (!frame.empty())
            tcpSocket->write(frame.data(), qint64(frame.size()));
    }
    // No socket: the server has said goodbye, the frame has nowhere to go.
}

void VnServerConnection::checkUnsent()
{
    if (sessionEnded)
        return;
    const qint64 held = socketBytesToWrite();
    if (writes.overflowed() || writes.bytes() + std::size_t(held) > unsentBound) {
        failConnection(QStringLiteral("More than %1 bytes wait to be sent to the server, which takes them too slowly "
                                      "or not at all")
                           .arg(unsentBound),
                       SocketErrorLevel);
        return;
    }
    if (held > 0)
        return;
    if (markHanded > markReported) {
        markReported = markHanded;
        emit markWritten(markReported);
    }
}

void VnServerConnection::handleBytesWritten()
{
    // With bytes still waiting in the socket, the system took some only
    // because the server took some before: progress.
    if (socketBytesToWrite() > 0)
        wroteWhileHeld = true;
    checkUnsent();
}

void VnServerConnection::onWriteWatch()
{
    checkUnsent();
    if (sessionEnded)
        return;
    // What waits: in the socket's buffer, or in the system's, sent or not,
    // and not acknowledged by the server yet. Progress: the server has
    // acknowledged more; where the system does not tell (through a proxy),
    // that the system took more of the socket's buffer.
    const qint64 held = socketBytesToWrite();
    const bool flushed = held > 0 && flushSocket();
    bool waiting = held > 0;
    bool progress = flushed || wroteWhileHeld;
    wroteWhileHeld = false;
    if (const std::optional<VnUnreadInput::Sending> sending = unreadInput.sending()) {
        waiting = waiting || sending->waiting;
        progress = sending->acknowledged != acknowledgedBefore;
        acknowledgedBefore = sending->acknowledged;
    }
    if (!waiting) {
        stalledSince.invalidate();
        return;
    }
    if (progress || !stalledSince.isValid()) {
        stalledSince.start();
        return;
    }
    const std::int64_t limitMs = writeTimeLimitMs;
    if (stalledSince.elapsed() >= limitMs)
        failConnection(QStringLiteral("The server has taken none of the client's data for %1 seconds")
                           .arg(double(limitMs) / 1000.0),
                       SocketErrorLevel);
}

void VnServerConnection::close()
{
    sendDisconnect(ClientClosed);
    // Queued behind the Disconnect, so the frame leaves first; nothing asked
    // for later goes out.
    serveQueue(writes.pushClose());
}

void VnServerConnection::closeByClient()
{
    if (sessionEnded)
        return;
    state = Disconnected;
    closeAndReportEnd(QString::fromLatin1(ClientClosed), ClientClosedLevel);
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
    arrivedMessages.push_back(message);
    settle();
}

void VnServerConnection::receiveStream(const QByteArray& bytes)
{
    if (sessionEnded)
        return;
    arrivedStream.push_back(bytes);
    settle();
}

void VnServerConnection::settle()
{
    if (handlingDepth > 0)
        return;
    decodeArrived();
    while (deferredEnd && handlingDepth == 0) {
        const std::function<void()> end = std::move(deferredEnd);
        deferredEnd = nullptr;
        end();
    }
}

bool VnServerConnection::mayEndNow(std::function<void()> end)
{
    if (handlingDepth == 0)
        return true;
    if (!deferredEnd)
        deferredEnd = std::move(end);
    return false;
}

void VnServerConnection::decodeArrived()
{
    // One frame after another, each its own handling: what arrives while one
    // is decoded waits in the queues above for its turn.
    while (!sessionEnded) {
        if (!arrivedMessages.empty()) {
            const QByteArray message = std::move(arrivedMessages.front());
            arrivedMessages.pop_front();
            networkDetectBytes += std::uint64_t(message.size());
            ++handlingDepth;
            decodeFrame(message.constData(), std::size_t(message.size()));
            --handlingDepth;
            continue;
        }
        for (; !arrivedStream.empty(); arrivedStream.pop_front())
            tcpFrames.append(arrivedStream.front().constData(), std::size_t(arrivedStream.front().size()));
        Protocol::FrameStreamReader::FrameView frame;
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
                ++handlingDepth;
                decodeFrame(frame.data, frame.size);
                --handlingDepth;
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
    if (tcpSocket)
        prepareSocket(*tcpSocket);
    writeWatch->start(watchInterval(std::chrono::milliseconds(writeTimeLimitMs)));
    if (state == Initial) {
        sendMessage(Protocol::IdentityMessage(0, clientVersion, clientName));
        state = IdentitySent;
    }
    emit connected();
}

void VnServerConnection::prepareSocket(QAbstractSocket& socket)
{
    // Input and acknowledgements are small frames that must not wait: with
    // Nagle's algorithm a key written while an acknowledgement is still
    // unanswered waits for the server's delayed ACK (some 40 ms), and the
    // next acknowledgement behind it. Through a proxy the option reaches the
    // socket to the proxy.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (auto* tcp = qobject_cast<QTcpSocket*>(&socket))
        unreadInput.keep(*tcp);
}

void VnServerConnection::onSocketDisconnected()
{
    if (sessionEnded)
        return;
    socketFailed = true;
    if (!mayEndNow([this] { onSocketDisconnected(); }))
        return;
    state = Disconnected;
    if (webSocket && webSocket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        const QString text = QStringLiteral("The server sent a message larger than the %1 bytes a frame may hold")
                                 .arg(Protocol::LargestFrame);
        qCDebug(connectionLog) << text << webSocket->closeReason();
        reportEnd(text, BrokenStreamLevel);
        return;
    }
    QString text = QString::fromLatin1(ClosedByServer);
    if (webSocket)
        text += closeDetails(*webSocket);
    qCDebug(connectionLog) << text;
    reportEnd(text, ClosedLevel);
}

void VnServerConnection::onError(QAbstractSocket::SocketError error)
{
    if (sessionEnded)
        return;
    socketFailed = true;
    if (!mayEndNow([this, error] { onError(error); }))
        return;
    // Qt tells a peer's close and a reset apart by neither code nor text;
    // the state of the connection does, while it is kept.
    QString text;
    uchar level = SocketErrorLevel;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        const bool reset = unreadInput.peerReset();
        text = QString::fromLatin1(reset ? ResetByServer : ClosedByServer);
        level = reset ? SocketErrorLevel : ClosedLevel;
    } else if (webSocket) {
        text = webSocket->errorString();
    } else if (tcpSocket) {
        text = tcpSocket->errorString();
    }
    // The server may have said goodbye before the error: its Disconnect,
    // or a fault of its stream, ends the session instead.
    readWhatArrived();
    failConnection(text, level);
}

void VnServerConnection::failConnection(const QString& message, uchar level)
{
    if (sessionEnded || !mayEndNow([this, message, level] { failConnection(message, level); }))
        return;
    state = Failed;
    qCDebug(connectionLog) << message;
    closeAndReportEnd(message, level);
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
    if (mainSequenceEntered)
        return;
    failConnection(QStringLiteral("The server did not complete the handshake within %1 seconds")
                       .arg(std::chrono::duration<double>(handshakeTimeLimit).count()),
                   SocketErrorLevel);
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
    writeWatch->stop();
    unreadInput.release();
    emit finished(message, level);
}
