#pragma once

// A bare client for the peer's own tests: connects over ws, wss or tcp,
// sends frames encoded with the protocol library's message classes, and
// collects what the peer sends. Every wait is bounded.

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <QVector>

#include <list>
#include <vector>

#include "protocol/frame_stream.h"

class QTcpSocket;
class QWebSocket;

namespace PeerTest {

constexpr int WaitMs = 5000;

class RawTestClient : public QObject {
    Q_OBJECT
public:
    explicit RawTestClient(QObject* parent = nullptr);
    ~RawTestClient() override;

    // ws://, wss:// (trusting `tls`) or varno:// (TCP).
    bool connectTo(const QUrl& url, const QSslConfiguration& tls = QSslConfiguration());
    bool isConnected() const;

    void send(const std::vector<char>& frame);
    // TCP only: bytes as they stand, no length prefix.
    void sendRaw(const QByteArray& bytes);
    void close();

    // The next frame from the peer that this client has not taken yet;
    // empty when none came in time or the connection closed.
    QByteArray nextFrame(int timeoutMs = WaitMs);
    bool waitForClosed(int timeoutMs = WaitMs);
    // Runs the event loop until `done` holds or the time is up: the time
    // this thread waited, not what the peer did on it meanwhile
    // (tests/support/event_loop_wait.h).
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = WaitMs);

signals:
    // Each frame as it arrives (also kept in `frames`).
    void frameArrived(const QByteArray& frame);
    void connected();

public:
    // Everything received so far, in order.
    QVector<QByteArray> frames;
    // TCP: every read from the socket, as it arrived.
    QByteArray rawBytes;
    bool streamBroken = false;

private:
    void handleBytes(const QByteArray& bytes);

    QWebSocket* webSocket = nullptr;
    QTcpSocket* tcpSocket = nullptr;
    Protocol::FrameStreamReader reader;
    int taken = 0;
    bool closed = false;
};

// The client's half of the handshake as the program does it: Identity
// (version 1, "Varno"), then Capabilities with `offer`, then Security when
// the peer grants the password. Returns the peer's frames of the handshake,
// up to and including its Settings (or its Disconnect), as far as they came.
QVector<QByteArray> handshake(RawTestClient& client, const std::list<std::vector<char>>& offer,
                              const std::string& user = "alice", const std::string& password = "secret");

// What the program offers: Rfx7, JPEG, the image codecs, the password.
std::list<std::vector<char>> programOffer();

}  // namespace PeerTest
