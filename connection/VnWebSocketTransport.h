#pragma once

// The WebSocket transport of "ws" and "wss" URLs: one binary message a
// frame. Through the session's proxy, if it has one; with the TLS settings
// of the request it opens.

#include "connection/VnClientTransport.h"

#include <QPointer>

class QSslSocket;
class QWebSocket;

class VnWebSocketTransport : public VnClientTransport {
    Q_OBJECT
public:
    VnWebSocketTransport(const VnTransportLimits& limits, const QNetworkProxy& proxy, QObject* parent);

    Framing framing() const override { return Framing::Messages; }
    const char* socketName() const override { return "WebSocket"; }
    void open(const QNetworkRequest& request) override;
    bool isReady() const override;
    void write(const char* data, std::size_t size) override;
    bool flush() override;
    qint64 bytesToWrite() const override;
    // A socket that never finished its opening handshake has no WebSocket
    // to close: it is dropped instead.
    void close() override;
    void abort() override;
    QString errorString() const override;

private:
    void takeTlsSettings(const QNetworkRequest& request);
    void watchLink();
    void handleConnected();
    void handleDisconnected();
    std::optional<End> endInsteadOfFailure() override;
    QString closedBeforeConnected() const override;
    // The end of the server's close, as its closing handshake tells it.
    End closedEnd() const;
    void handleTransportRead();

    QWebSocket* socket;
    // The socket the WebSocket runs on, on a "wss" URL.
    QPointer<QSslSocket> tls;
    bool hasConnected = false;
    // A "wss" URL, and whether its TLS handshake is over.
    bool secure = false;
    bool encrypted = false;
    // The socket failed with an error it could not name; the WebSocket has
    // begun to close.
    bool unknownFailure = false;
    bool closing = false;
    bool unsentCheckPosted = false;
};
