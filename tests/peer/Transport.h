#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Peer {

// One accepted client connection: delivers whole frames and writes whole
// frames, whatever the framing underneath. The fault operations make the
// stream misbehave on purpose; a transport that cannot do one says so with a
// false result and does nothing.
class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // "ws", "wss" or "tcp".
    virtual QString kind() const = 0;
    // Whether frames can still be sent: false from close() or abort() on.
    virtual bool isOpen() const = 0;
    virtual void sendFrame(const QByteArray& frame) = 0;
    // Closes once everything queued has been written.
    virtual void close() = 0;
    // Drops the connection at once, without a goodbye.
    virtual void abort() = 0;

    // A frame with no bytes.
    virtual void sendEmptyFrame() = 0;
    // Writes each later frame (prefix included) in pieces of `chunkSize`
    // bytes, `delayMs` apart; a chunk size of 0 turns this off.
    virtual bool setSplit(int chunkSize, int delayMs);
    // Writes the next `count` frames with a single write.
    virtual bool mergeNext(int count);
    // A length prefix whose four bytes all say that more follow.
    virtual bool sendBrokenPrefix();
    // Drops the connection with a reset (RST) instead of a close.
    virtual bool reset();
    // Reads nothing more from the client: what it sends piles up in its
    // own buffers. What has been read and not yet delivered is kept.
    virtual bool stopReading();
    // Reads again after stopReading(), beginning with what piled up.
    virtual bool resumeReading();
    // WebSocket pings with this payload (at most 125 bytes).
    virtual bool ping(const QByteArray& payload);
    // One binary message of `bytes` bytes (all zero) in frames of at most
    // `frameBytes`, written as the socket takes them rather than held.
    virtual bool sendLargeMessage(qint64 bytes, qint64 frameBytes);

    // The bytes the system has taken of what this transport wrote: it grows
    // while the client reads, however slowly, also in the middle of a frame.
    qint64 bytesTaken() const { return taken; }

signals:
    void frameReceived(const QByteArray& frame);
    // The client's stream cannot be read any further; the transport closes
    // once what is queued has gone out.
    void inputBroken(const QString& reason);
    void closed();
    // One write to the socket, as the client's side will see it arrive.
    void chunkWritten(const QByteArray& chunk);

protected:
    void addTaken(qint64 bytes) { taken += bytes; }

private:
    qint64 taken = 0;
};

}  // namespace Peer
