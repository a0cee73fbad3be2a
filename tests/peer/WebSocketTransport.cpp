/*
 * Carries frames as binary WebSocket messages and passes the socket's signals on as the
 * transport's own. Ordinary frames, pings and closes go through the QWebSocket, while resets,
 * paused reading and large messages act on the TCP socket below it and fail without one. A large
 * message is written in steps, each driven by that socket's bytesWritten. Every way the connection
 * ends meets in handleDisconnected(), which reports it once.
 */
#include "tests/peer/WebSocketTransport.h"

#include "tests/peer/SocketFaults.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QtEndian>

namespace Peer {

WebSocketTransport::WebSocketTransport(QWebSocket* socket, bool secure, QTcpSocket* underneath, QObject* parent)
    : Transport(parent), socket(socket), secure(secure), underneath(underneath)
{
    socket->setParent(this);
    // As over TCP: small messages go out at once, not behind Nagle's wait.
    if (underneath)
        underneath->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &Transport::frameReceived);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString&) { emit inputBroken(QStringLiteral("text message on the WebSocket")); });
    connect(socket, &QWebSocket::disconnected, this, &WebSocketTransport::handleDisconnected);
    // What goes straight to the socket underneath (a large message) counts
    // as much as what the WebSocket writes.
    if (underneath)
        connect(underneath, &QTcpSocket::bytesWritten, this, &WebSocketTransport::addTaken);
    else
        connect(socket, &QWebSocket::bytesWritten, this, &WebSocketTransport::addTaken);
}

WebSocketTransport::~WebSocketTransport()
{
    // The socket is a child and outlives this destructor's body, so its late signals must not
    // reach a half-destroyed transport.
    socket->disconnect(this);
}

QString WebSocketTransport::kind() const
{
    return secure ? QStringLiteral("wss") : QStringLiteral("ws");
}

bool WebSocketTransport::isOpen() const
{
    return !finished && !closing && socket->isValid();
}

void WebSocketTransport::sendFrame(const QByteArray& frame)
{
    if (!isOpen())
        return;
    socket->sendBinaryMessage(frame);
    // Reports the payload alone, without the WebSocket header.
    emit chunkWritten(frame);
}

void WebSocketTransport::close()
{
    if (finished || closing)
        return;
    // From here isOpen() is false, but closed() waits for the socket's disconnected signal.
    closing = true;
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void WebSocketTransport::abort()
{
    if (finished)
        return;
    socket->abort();
    // Called directly so that closed() does not depend on the socket's signal; a second call
    // returns early.
    handleDisconnected();
}

void WebSocketTransport::sendEmptyFrame()
{
    sendFrame(QByteArray());
}

// Null if no socket was given or, through the QPointer, once it has been deleted, so callers check
// it each time.
QTcpSocket* WebSocketTransport::link() const
{
    return underneath;
}

bool WebSocketTransport::reset()
{
    if (finished)
        return true;
    QTcpSocket* const underneath = link();
    if (!underneath || !resetConnection(*underneath))
        return false;
    handleDisconnected();
    return true;
}

bool WebSocketTransport::stopReading()
{
    QTcpSocket* const underneath = link();
    if (!underneath)
        return false;
    stopReadingFrom(*underneath);
    return true;
}

bool WebSocketTransport::ping(const QByteArray& payload)
{
    if (!isOpen())
        return false;
    socket->ping(payload);
    return true;
}

bool WebSocketTransport::sendLargeMessage(qint64 bytes, qint64 frameBytes)
{
    QTcpSocket* const underneath = link();
    // One large message at a time: largeLeft stays above zero until the last piece is handed over.
    if (!underneath || largeLeft > 0 || bytes <= 0 || frameBytes <= 0)
        return false;
    largeLeft = bytes;
    largeFrameBytes = frameBytes;
    largeStarted = false;
    frameLeft = 0;
    // The connection outlasts the message, and UniqueConnection keeps a later one from adding a
    // second; with nothing left the slot does nothing.
    connect(underneath, &QTcpSocket::bytesWritten, this, &WebSocketTransport::writeLargeMessage, Qt::UniqueConnection);
    writeLargeMessage();
    return true;
}

// The frames go straight to the socket underneath, a piece at a time as it
// takes them: a message of any size costs the peer a few MB.
void WebSocketTransport::writeLargeMessage()
{
    constexpr qint64 Piece = 1 << 20;
    QTcpSocket* const underneath = link();
    // Stops once 4 MiB wait in the socket; the next bytesWritten resumes where largeLeft and
    // frameLeft stand.
    while (underneath && !finished && largeLeft > 0 && underneath->bytesToWrite() < 4 * Piece) {
        if (frameLeft == 0) {
            frameLeft = qMin(largeLeft, largeFrameBytes);
            // FIN on the last frame; binary first, continuation after; a
            // server's frames are not masked.
            QByteArray header;
            // Five bytes in frames of at most two go out as 2, 2 and 1, with first bytes 02, 00
            // and 80; a message that fits one frame starts with 82.
            header.append(char((frameLeft == largeLeft ? 0x80 : 0x00) | (largeStarted ? 0x0 : 0x2)));
            // 127 announces that the length follows as eight bytes, most significant first.
            header.append(char(127));
            const quint64 length = qToBigEndian(quint64(frameLeft));
            header.append(reinterpret_cast<const char*>(&length), sizeof length);
            underneath->write(header);
            largeStarted = true;
        }
        const qint64 piece = qMin(frameLeft, Piece);
        underneath->write(QByteArray(int(piece), '\0'));
        frameLeft -= piece;
        largeLeft -= piece;
    }
}

void WebSocketTransport::handleDisconnected()
{
    if (finished)
        return;
    finished = true;
    emit closed();
}

}  // namespace Peer
