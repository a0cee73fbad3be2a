#pragma once

#include "protocol/frame_stream.h"
#include "tests/peer/Transport.h"

#include <QList>
#include <QTimer>

class QTcpSocket;

namespace Peer {

// Frames preceded by their LEB128 length. Writes go through a queue so that
// split frames keep their order with the frames after them.
class TcpTransport : public Transport {
    Q_OBJECT
public:
    // Takes ownership of the socket.
    explicit TcpTransport(QTcpSocket* socket, QObject* parent = nullptr);
    ~TcpTransport() override;

    QString kind() const override;
    bool isOpen() const override;
    void sendFrame(const QByteArray& frame) override;
    void close() override;
    void abort() override;
    void sendEmptyFrame() override;
    bool setSplit(int chunkSize, int delayMs) override;
    bool mergeNext(int count) override;
    bool sendBrokenPrefix() override;
    bool reset() override;
    bool stopReading() override;
    bool resumeReading() override;

private:
    struct Chunk {
        QByteArray bytes;
        int delayMs = 0;  // waited before this chunk is written
    };

    bool socketUp() const;
    void write(const QByteArray& bytes);
    void drain();
    void handleReadyRead();
    void handleDisconnected();

    QTcpSocket* socket;
    Protocol::FrameStreamReader reader;
    QList<Chunk> queue;
    QTimer pacer;
    bool delayElapsed = false;
    int chunkSize = 0;
    int chunkDelayMs = 0;
    int mergeRemaining = 0;
    QByteArray merged;
    bool closing = false;
    // A FIN has gone out after everything queued; reading goes on until the
    // client closes too, or lingering is over.
    bool halfClosed = false;
    QTimer linger;
    bool broken = false;
    bool finished = false;
};

}  // namespace Peer
