#pragma once

// The client's side of one connection to the session server, whatever
// carries it: frames go out one at a time, what arrives is handed on as it
// comes, and the connection's end, whatever its cause, is one event.
//
// A transport lives on the thread that opens it. What it holds unsent is
// watched while it is connected: if bytes wait for the limit's time with no
// write taking any, the transport ends.
//
// The end is reported once, and never from inside a call to the transport
// nor from inside a notification of its socket: Qt reports a failed write
// from inside the write, and the caller may be handling a message. It is
// queued, and comes from the event loop; from the moment the socket fails,
// hasEnded() says so.

#include "connection/VnTransportLimits.h"
#include "connection/VnUnreadInput.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <optional>

class VnClientTransport : public QObject {
    Q_OBJECT
public:
    // How what arrives comes: whole frames, one a piece, or a byte stream of
    // length-prefixed frames in any pieces.
    enum class Framing { Messages, Stream };

    struct End {
        enum class Cause {
            Closed,   // the server closed the connection (already logged)
            Failed,   // the socket failed; what had arrived is handed on first
            Stalled,  // bytes waited too long with no write taking any
        };
        Cause cause = Cause::Failed;
        QString message;
        uchar level = 0;
        // Failed before it ever connected, on a transport that gives way
        // to the next request then.
        bool mayTryNext = false;
    };

    // The levels of the ends a transport reports.
    static constexpr uchar FailedLevel = 11;
    static constexpr uchar ClosedLevel = 12;
    static constexpr uchar BrokenStreamLevel = 4;
    // The end's text when the server sends more than a frame may hold, on
    // either framing.
    static QString frameTooLarge();

    VnClientTransport(const VnTransportLimits& limits, const QNetworkProxy& proxy, QObject* parent);
    ~VnClientTransport() override;

    virtual Framing framing() const = 0;
    // What the socket is called in the client's own error texts.
    virtual const char* socketName() const = 0;
    virtual void open(const QNetworkRequest& request) = 0;
    // Whether a frame may be written now.
    virtual bool isReady() const = 0;
    // One frame; only while ready.
    virtual void write(const char* data, std::size_t size) = 0;
    // Writes what it can at once; whether a write took any bytes.
    virtual bool flush() = 0;
    // What the socket holds unsent.
    virtual qint64 bytesToWrite() const = 0;
    // The client's close: what is written goes out first where it can. Like
    // abort, it detaches the transport.
    virtual void close() = 0;
    // Drops the connection at once.
    virtual void abort() = 0;
    // The socket's text for its last error.
    virtual QString errorString() const = 0;
    // While the client cannot take in more, a transport that can leave what
    // arrives with the system does so, and the server's sending waits in
    // turn; on resuming it hands on what it kept. A transport that cannot
    // goes on handing on what arrives.
    virtual void pauseReading(bool paused) { (void)paused; }

    // The socket has failed or closed (its end is on its way, or was
    // reported).
    bool hasEnded() const { return endSeen; }
    // Through a proxy: the proxy has closed the connection to it, and the
    // socket's end follows once what arrived before has been handed on.
    bool proxyHasClosed() const { return proxyClosed; }
    // From here on the transport reports nothing, the end included.
    void detach();

signals:
    void connected();
    void received(const QByteArray& bytes);
    // What the transport holds unsent may have changed: bytes were written
    // to the system, the transport wrote by itself, or its watch looked.
    void unsentChanged();
    void ended(const VnClientTransport::End& end);

protected:
    // Every transport's socket, once it has connected (for a WebSocket, the
    // socket it runs on): the options and the watch on its connection, and
    // through a proxy the watch on the connection to the proxy.
    void prepareSocket(QAbstractSocket& socket);
    // The transport is connected: its writes are watched from here on.
    void reportConnected();
    // The socket took bytes from its buffer.
    void reportBytesWritten();
    // The end of a server's close without its Disconnect, logged, with
    // `details` after the text.
    static End serverClosed(const QString& details = QString());
    // `beforeConnected`: the transport's own handshake (a WebSocket's, over
    // TLS the TLS handshake first) was not over: no session began, and a
    // close then is a connection that failed, which may try the next request.
    void reportSocketError(QAbstractSocket::SocketError error, bool beforeConnected);
    // The end's text when the server closes before the transport has
    // connected.
    virtual QString closedBeforeConnected() const
    {
        return QStringLiteral("The server closed the connection before the session began");
    }
    // Reports the end once, from the event loop; an end seen before wins.
    void reportEnd(End end);
    // When a socket's failure is delivered: the end it stands for, if the
    // transport has learnt better since.
    virtual std::optional<End> endInsteadOfFailure() { return std::nullopt; }
    // Before a socket error is reported: hands on what the server sent and
    // was not read yet, which may hold its Disconnect.
    virtual void readWhatArrived() {}
    // What the system holds of the connection and nobody has read yet.
    QByteArray takeUnreadInput();
    bool isDetached() const { return detached; }

    const VnTransportLimits& limits;
    const QNetworkProxy proxy;

private:
    void deliverEnd(End end);
    void watchProxyLink(QAbstractSocket& socket);
    void watchWrites();
    bool writeMadeProgress(bool& waiting);

    VnUnreadInput unreadInput;
    QTimer writeWatch;
    // Since when bytes have waited with no write taking any; not started
    // while nothing waits.
    QElapsedTimer stalledSince;
    bool wroteWhileHeld = false;
    std::uint64_t acknowledgedBefore = 0;
    bool endSeen = false;
    bool proxyClosed = false;
    bool detached = false;
};
