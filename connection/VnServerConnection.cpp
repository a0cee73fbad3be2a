// Construction, the transport (its choice, fallback over the requests, the
// frames written and read) and the end of the session.

#include "connection/VnServerConnection.h"

#include "connection/LogCategories.h"
#include "connection/VnPrintedText.h"
#include "connection/VnTcpTransport.h"
#include "connection/VnWebSocketTransport.h"

#include <QDebug>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

constexpr uchar SocketErrorLevel = VnClientTransport::FailedLevel;
constexpr uchar ClosedLevel = VnClientTransport::ClosedLevel;
constexpr uchar BrokenStreamLevel = VnClientTransport::BrokenStreamLevel;
// The client's own close, as a user's quit.
constexpr uchar ClientClosedLevel = 255;

const char ClientClosed[] = "client closed connection";

// Under this name the codec set travels in queued signals.
void registerCodecSetType()
{
    qRegisterMetaType<QSet<Protocol::Byte>>("QSet<Protocol::Byte>");
}
Q_CONSTRUCTOR_FUNCTION(registerCodecSetType)

bool isDisconnect(const std::vector<char>& frame)
{
    return frame.size() >= 2 && frame[0] == 0 && Protocol::Byte(frame[1]) == Protocol::ControlId::Disconnect;
}

}  // namespace

VnServerConnection::VnServerConnection(const QString& clientName, const QString& user, const QByteArray& password,
                                       const QNetworkProxy& proxy)
    : QObject(nullptr)
    , Protocol::ClientMachine(clientName.toStdString())
    , user(user)
    , password(password)
    , proxy(proxy)
    , writes(limits.unsentBound())
    , handshakeTimer(new QTimer(this))
    , decoder(std::make_unique<VnSurfaceDecoder>(static_cast<VnSurfaceDecoder::Host&>(*this)))
{
    backlog->setDrained([this] { post([this] { resumeReading(); }); });
    handshakeTimer->setSingleShot(true);
    connect(handshakeTimer, &QTimer::timeout, this, &VnServerConnection::onHandshakeTimeout);
}

VnServerConnection::~VnServerConnection()
{
    // A decode runner's last touch of this object is the write queue's lock;
    // no member may go before every pool thread is done with it.
    decoder.reset();
    backlog->setDrained(nullptr);
    // Channels on other threads may be sending through their forwarders
    // right now; from here on they reach nothing.
    detachForwarders();
    // The transports go with the QObject base, after the machine: nothing
    // they emit while closing may reach this object any more.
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
        handshakeTimer->start(limits.handshakeTime());
    const QNetworkRequest request = requests.takeFirst();
    remainingRequests = requests;
    transport = makeTransport(request.url());
    connect(transport, &VnClientTransport::connected, this, &VnServerConnection::onTransportConnected);
    connect(transport, &VnClientTransport::received, this, &VnServerConnection::onTransportReceived);
    connect(transport, &VnClientTransport::unsentChanged, this, &VnServerConnection::checkUnsent);
    connect(transport, &VnClientTransport::ended, this, &VnServerConnection::onTransportEnded);
    transport->open(request);
}

VnClientTransport* VnServerConnection::makeTransport(const QUrl& url)
{
    if (url.scheme() == QLatin1String("varno"))
        return new VnTcpTransport(limits, proxy, this);
    return new VnWebSocketTransport(limits, proxy, this);
}

bool VnServerConnection::tryNextRequest(const VnClientTransport::End& end)
{
    if (!end.mayTryNext || remainingRequests.isEmpty())
        return false;
    qCDebug(connectionLog) << "WebSocket attempt failed:" << VnPrintedText::printed(transport->errorString())
                           << "- trying the next request";
    transport->abort();
    open(remainingRequests);
    return true;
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
    limits.setUnsentBound(bytes);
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
        if (transport)
            transport->flush();
        checkUnsent();
    });
}

qint64 VnServerConnection::transportBytesToWrite() const
{
    return transport ? transport->bytesToWrite() : 0;
}

void VnServerConnection::writeFrame(const std::vector<char>& frame)
{
    // No transport: the server has said goodbye, the frame has nowhere to go.
    if (!transport)
        return;
    // A transport that has failed takes nothing: its failure, or the
    // proxy's close, not this frame, is what ends the session (once the
    // handling in progress is over, and what arrived before it has been
    // read).
    if (!transport->isReady()) {
        if (!transport->hasEnded() && !transport->proxyHasClosed())
            handleError(std::string(transport->socketName()) + " is not ready", ClosedLevel);
        return;
    }
    transport->write(frame.data(), frame.size());
}

void VnServerConnection::checkUnsent()
{
    if (sessionEnded)
        return;
    const qint64 held = transportBytesToWrite();
    const std::size_t bound = limits.unsentBound();
    if (writes.overflowed() || writes.bytes() + std::size_t(held) > bound) {
        failConnection(QStringLiteral("More than %1 bytes wait to be sent to the server, which takes them too slowly "
                                      "or not at all")
                           .arg(bound),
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

void VnServerConnection::closeTransport()
{
    if (transport)
        transport->close();
}

// ---------------------------------------------------------------------------
// Reading

void VnServerConnection::onTransportReceived(const QByteArray& bytes)
{
    if (!transport)
        return;
    if (transport->framing() == VnClientTransport::Framing::Messages)
        receiveMessage(bytes);
    else
        receiveStream(bytes);
}

void VnServerConnection::receiveMessage(const QByteArray& message)
{
    if (sessionEnded)
        return;
    // A WebSocket hands on every message it reads: what comes while reading
    // waits is kept, up to a bound.
    if (readingPaused && arrivedMessageBytes > VnPostedBacklog::Bound) {
        closeAndReportEnd(QStringLiteral("The server sent more than the session could take in"), BrokenStreamLevel);
        return;
    }
    arrivedMessageBytes += std::size_t(message.size());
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
    while (!sessionEnded && mayDecodeMore()) {
        if (!arrivedMessages.empty()) {
            const QByteArray message = std::move(arrivedMessages.front());
            arrivedMessages.pop_front();
            arrivedMessageBytes -= std::size_t(message.size());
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
            case Protocol::FrameStreamReader::Result::Broken:
                // Four length bytes that all go on say 2^28 bytes or more: a
                // frame larger than any may be, as a WebSocket's would be.
                qCDebug(connectionLog) << "TcpSocket read: Can't read" << tcpFrames.buffered() << "bytes";
                closeAndReportEnd(VnClientTransport::frameTooLarge(), BrokenStreamLevel);
                return;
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

bool VnServerConnection::mayDecodeMore()
{
    if (!backlog->full())
        return true;
    if (!readingPaused && transport)
        transport->pauseReading(true);
    readingPaused = true;
    return false;
}

void VnServerConnection::resumeReading()
{
    if (!readingPaused || sessionEnded)
        return;
    readingPaused = false;
    // What a paused transport kept comes first; then what waits here.
    if (transport)
        transport->pauseReading(false);
    settle();
}

void VnServerConnection::decodeFrame(const char* data, std::size_t size)
{
    handleInput(Protocol::makeReader(data, data + size));
    handledFrames.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t VnServerConnection::decodeTasksDone() const
{
    return decoder->tasksDone();
}

// ---------------------------------------------------------------------------
// The end of the session

void VnServerConnection::onTransportConnected()
{
    if (state == Initial) {
        sendMessage(Protocol::IdentityMessage(0, clientVersion, clientName));
        state = IdentitySent;
    }
    emit connected();
}

void VnServerConnection::onTransportEnded(const VnClientTransport::End& end)
{
    if (sessionEnded || !mayEndNow([this, end] { onTransportEnded(end); }))
        return;
    if (tryNextRequest(end))
        return;
    if (end.cause == VnClientTransport::End::Cause::Closed) {
        state = Disconnected;
        reportEnd(end.message, end.level);
        return;
    }
    failConnection(end.message, end.level);
}

void VnServerConnection::failConnection(const QString& message, uchar level)
{
    if (sessionEnded || !mayEndNow([this, message, level] { failConnection(message, level); }))
        return;
    state = Failed;
    qCDebug(connectionLog) << VnPrintedText::printed(message);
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
    qCDebug(connectionLog) << "Error" << VnPrintedText::printed(message);
    qCDebug(connectionLog) << "Closing connection";
    // The transport stays current: a later send finds it not ready.
    closeAndReportEnd(message, level);
}

void VnServerConnection::gotDisconnect(std::string reason, Protocol::Byte code)
{
    if (sessionEnded)
        return;
    const QString text = QString::fromStdString(reason);
    qCDebug(connectionLog) << "Disconnect:" << VnPrintedText::printed(text) << "Level" << int(code);
    closeTransport();
    transport = nullptr;
    reportEnd(text, code);
}

void VnServerConnection::onHandshakeTimeout()
{
    if (mainSequenceEntered)
        return;
    failConnection(QStringLiteral("The server did not complete the handshake within %1 seconds")
                       .arg(std::chrono::duration<double>(limits.handshakeTime()).count()),
                   SocketErrorLevel);
}

void VnServerConnection::closeAndReportEnd(const QString& message, uchar level)
{
    closeTransport();
    reportEnd(message, level);
}

void VnServerConnection::reportEnd(const QString& message, uchar level)
{
    if (sessionEnded)
        return;
    sessionEnded = true;
    handshakeTimer->stop();
    if (transport)
        transport->detach();
    emit finished(message, level);
}
