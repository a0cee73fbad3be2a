#pragma once

#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerConfig.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVector>

class QSslConfiguration;
class QTcpServer;
class QWebSocketServer;

namespace Peer {

class PeerSession;

// Where the peer listens: always on 127.0.0.1.
struct Endpoint {
    QString kind;  // "ws", "wss" or "tcp"
    quint16 port = 0;
    QUrl url;  // ws://127.0.0.1:port/client/protocol, wss://..., varno://127.0.0.1:port
};

// The loopback session server: listens on any of the three transports and
// runs one PeerSession per accepted connection, all with the same config
// and one recorder.
class PeerServer : public QObject {
    Q_OBJECT
public:
    static const QString WebSocketPath;  // "/client/protocol"

    explicit PeerServer(const PeerConfig& config, QObject* parent = nullptr);
    ~PeerServer() override;

    // Port 0 takes any free port; endpoints() tells which.
    bool listenWebSocket(quint16 port, QString* error);
    bool listenSecureWebSocket(quint16 port, const QSslConfiguration& tls, QString* error);
    bool listenTcp(quint16 port, QString* error);

    QVector<Endpoint> endpoints() const;
    // The URL of the first endpoint of that kind, empty when there is none.
    QUrl url(const QString& kind) const;

    FrameRecorder& recorder() { return log; }
    const PeerConfig& config() const { return settings; }
    // Every session so far, oldest first; finished ones stay until the server goes.
    QVector<PeerSession*> sessions() const;

signals:
    void sessionStarted(Peer::PeerSession* session);
    void sessionFinished(Peer::PeerSession* session);

private:
    bool listenWebSocketServer(QWebSocketServer* server, const QString& kind, quint16 port, QString* error);
    void acceptWebSocket(QWebSocketServer* server, bool secure);
    void acceptTcp();
    void startSession(class Transport* transport);

    PeerConfig settings;
    FrameRecorder log;
    QVector<Endpoint> listening;
    QVector<QPointer<PeerSession>> all;
    QTcpServer* tcpServer = nullptr;
};

}  // namespace Peer
