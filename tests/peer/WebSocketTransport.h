#pragma once

#include "tests/peer/Transport.h"

class QWebSocket;

namespace Peer {

// One binary WebSocket message per frame.
class WebSocketTransport : public Transport {
    Q_OBJECT
public:
    // Takes ownership of the socket.
    WebSocketTransport(QWebSocket* socket, bool secure, QObject* parent = nullptr);
    ~WebSocketTransport() override;

    QString kind() const override;
    bool isOpen() const override;
    void sendFrame(const QByteArray& frame) override;
    void close() override;
    void abort() override;
    void sendEmptyFrame() override;

private:
    void handleDisconnected();

    QWebSocket* socket;
    bool secure;
    bool closing = false;
    bool finished = false;
};

}  // namespace Peer
