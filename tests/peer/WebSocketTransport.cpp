#include "tests/peer/WebSocketTransport.h"

#include <QWebSocket>

namespace Peer {

WebSocketTransport::WebSocketTransport(QWebSocket* socket, bool secure, QObject* parent)
    : Transport(parent), socket(socket), secure(secure)
{
    socket->setParent(this);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &Transport::frameReceived);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString&) { emit inputBroken(QStringLiteral("text message on the WebSocket")); });
    connect(socket, &QWebSocket::disconnected, this, &WebSocketTransport::handleDisconnected);
}

WebSocketTransport::~WebSocketTransport()
{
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
    emit chunkWritten(frame);
}

void WebSocketTransport::close()
{
    if (finished || closing)
        return;
    closing = true;
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void WebSocketTransport::abort()
{
    if (finished)
        return;
    socket->abort();
    handleDisconnected();
}

void WebSocketTransport::sendEmptyFrame()
{
    sendFrame(QByteArray());
}

void WebSocketTransport::handleDisconnected()
{
    if (finished)
        return;
    finished = true;
    emit closed();
}

}  // namespace Peer
