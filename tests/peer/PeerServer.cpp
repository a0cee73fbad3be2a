/*
 * Accepts loopback clients over WebSocket, secure WebSocket and plain TCP, and gives each accepted
 * connection a session. A successful listen call records an endpoint and connects the Qt server's
 * newConnection signal; from there acceptWebSocket or acceptTcp wraps the socket in a transport,
 * and startSession puts a session on top. The sessions share one configuration and write to one
 * recorder, both owned here, so no session may outlive this object.
 */
#include "tests/peer/PeerServer.h"

#include "tests/peer/PeerSession.h"
#include "tests/peer/SocketFaults.h"
#include "tests/peer/TcpTransport.h"
#include "tests/peer/WebSocketTransport.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace Peer {

const QString PeerServer::WebSocketPath = QStringLiteral("/client/protocol");

PeerServer::PeerServer(const PeerConfig& config, QObject* parent) : QObject(parent), settings(config)
{
    // frameReceived carries a ReceivedFrame; queued connections and QSignalSpy can copy such an
    // argument only once its type is registered.
    qRegisterMetaType<Peer::ReceivedFrame>();
}

// A session that was deleted elsewhere has left a null QPointer in the list, and deleting null
// does nothing.
PeerServer::~PeerServer()
{
    // Sessions write to the recorder, a member that goes before the QObject
    // children do; closing their sockets must not reach it.
    for (const auto& session : all)
        delete session;
}

bool PeerServer::listenWebSocket(quint16 port, QString* error)
{
    auto* server = new QWebSocketServer(QStringLiteral("varno-test-peer"), QWebSocketServer::NonSecureMode, this);
    return listenWebSocketServer(server, QStringLiteral("ws"), port, error);
}

bool PeerServer::listenSecureWebSocket(quint16 port, const QSslConfiguration& tls, QString* error)
{
    auto* server = new QWebSocketServer(QStringLiteral("varno-test-peer"), QWebSocketServer::SecureMode, this);
    server->setSslConfiguration(tls);
    return listenWebSocketServer(server, QStringLiteral("wss"), port, error);
}

// Takes a server that is already configured, TLS included. On failure it fills in error and
// deletes the server, so the caller must not touch the server after false.
bool PeerServer::listenWebSocketServer(QWebSocketServer* server, const QString& kind, quint16 port, QString* error)
{
    if (!server->listen(QHostAddress::LocalHost, port)) {
        *error =
            QStringLiteral("cannot listen for %1 on 127.0.0.1:%2: %3").arg(kind).arg(port).arg(server->errorString());
        delete server;
        return false;
    }
    // kind refers to the caller's temporary string, so the lambda captures this bool by value
    // instead.
    const bool secure = kind == QLatin1String("wss");
    connect(server, &QWebSocketServer::newConnection, this,
            [this, server, secure] { acceptWebSocket(server, secure); });
    connect(server, &QWebSocketServer::peerVerifyError, this, [this](const QSslError& e) {
        log.recordEvent(QStringLiteral("tls-error"), {{QStringLiteral("error"), e.errorString()}});
    });
    connect(server, &QWebSocketServer::acceptError, this,
            [this](QAbstractSocket::SocketError) { log.recordEvent(QStringLiteral("accept-error")); });
    Endpoint endpoint{kind, server->serverPort(), QUrl()};
    endpoint.url = QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(kind).arg(endpoint.port).arg(WebSocketPath));
    listening.append(endpoint);
    return true;
}

bool PeerServer::listenTcp(quint16 port, QString* error)
{
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        *error = QStringLiteral("cannot listen for tcp on 127.0.0.1:%1: %2").arg(port).arg(server->errorString());
        delete server;
        return false;
    }
    tcpServer = server;
    connect(server, &QTcpServer::newConnection, this, &PeerServer::acceptTcp);
    Endpoint endpoint{QStringLiteral("tcp"), server->serverPort(), QUrl()};
    endpoint.url = QUrl(QStringLiteral("varno://127.0.0.1:%1").arg(endpoint.port));
    listening.append(endpoint);
    return true;
}

QVector<Endpoint> PeerServer::endpoints() const
{
    return listening;
}

QUrl PeerServer::url(const QString& kind) const
{
    for (const auto& endpoint : listening)
        if (endpoint.kind == kind)
            return endpoint.url;
    return QUrl();
}

QVector<PeerSession*> PeerServer::sessions() const
{
    QVector<PeerSession*> out;
    for (const auto& session : all)
        if (session)
            out.append(session);
    return out;
}

void PeerServer::acceptWebSocket(QWebSocketServer* server, bool secure)
{
    // One newConnection signal may stand for several waiting clients, so the queue is drained
    // until it returns null.
    while (QWebSocket* socket = server->nextPendingConnection()) {
        if (socket->requestUrl().path() != WebSocketPath) {
            log.recordEvent(QStringLiteral("rejected"), {{QStringLiteral("path"), socket->requestUrl().path()}});
            // A client with the wrong path gets a close code but no session. As no transport takes
            // this socket over, it is deleted here, once control is back in the event loop.
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            socket->deleteLater();
            continue;
        }
        // The socket it runs on is the server's, and the server's own: the
        // one connected to the same client.
        QTcpSocket* underneath = nullptr;
        for (QTcpSocket* candidate : server->findChildren<QTcpSocket*>()) {
            if (candidate->peerPort() == socket->peerPort() && candidate->localPort() == socket->localPort() &&
                candidate->peerAddress() == socket->peerAddress())
                underneath = candidate;
        }
        // Without a match, underneath stays null: the receive buffer is left alone and the
        // transport gets a null pointer. A size of 0 or less also keeps the system's buffer.
        if (underneath && settings.receiveBufferBytes > 0)
            setReceiveBuffer(*underneath, settings.receiveBufferBytes);
        startSession(new WebSocketTransport(socket, secure, underneath));
    }
}

void PeerServer::acceptTcp()
{
    while (QTcpSocket* socket = tcpServer->nextPendingConnection()) {
        if (settings.receiveBufferBytes > 0)
            setReceiveBuffer(*socket, settings.receiveBufferBytes);
        startSession(new TcpTransport(socket));
    }
}

// The session is in the list and its finished signal connected before sessionStarted goes out, so
// a slot finds it in sessions(), and an end that the slot itself causes is still reported.
void PeerServer::startSession(Transport* transport)
{
    auto* session = new PeerSession(transport, settings, log, this);
    all.append(session);
    connect(session, &PeerSession::finished, this, [this, session] { emit sessionFinished(session); });
    emit sessionStarted(session);
}

}  // namespace Peer
