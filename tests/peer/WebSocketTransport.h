#pragma once

#include "tests/peer/Transport.h"

#include <QPointer>
#include <QTcpSocket>

class QWebSocket;

namespace Peer {

// One binary WebSocket message per frame.
class WebSocketTransport : public Transport {
    Q_OBJECT
public:
    // Takes ownership of the socket. `underneath` is the socket it runs on,
    // when known: the faults that touch the connection itself need it.
    WebSocketTransport(QWebSocket* socket, bool secure, QTcpSocket* underneath, QObject* parent = nullptr);
    ~WebSocketTransport() override;

    QString kind() const override;
    bool isOpen() const override;
    void sendFrame(const QByteArray& frame) override;
    void close() override;
    void abort() override;
    void sendEmptyFrame() override;
    bool reset() override;
    bool stopReading() override;
    bool ping(const QByteArray& payload) override;
    bool sendLargeMessage(qint64 bytes, qint64 frameBytes) override;

private:
    void handleDisconnected();
    // The socket the WebSocket runs on, or null.
    QTcpSocket* link() const;
    void writeLargeMessage();

    QWebSocket* socket;
    bool secure;
    QPointer<QTcpSocket> underneath;
    bool closing = false;
    bool finished = false;
    // What is left of a large message: its bytes, and those of the frame
    // being written.
    qint64 largeLeft = 0;
    qint64 frameLeft = 0;
    qint64 largeFrameBytes = 0;
    bool largeStarted = false;
};

}  // namespace Peer
