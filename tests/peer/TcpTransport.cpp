#include "tests/peer/TcpTransport.h"

#include <QTcpSocket>

namespace Peer {

TcpTransport::TcpTransport(QTcpSocket* socket, QObject* parent) : Transport(parent), socket(socket)
{
    socket->setParent(this);
    pacer.setSingleShot(true);
    connect(&pacer, &QTimer::timeout, this, [this] {
        delayElapsed = true;
        drain();
    });
    connect(socket, &QTcpSocket::readyRead, this, &TcpTransport::handleReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &TcpTransport::handleDisconnected);
}

TcpTransport::~TcpTransport()
{
    socket->disconnect(this);
}

QString TcpTransport::kind() const
{
    return QStringLiteral("tcp");
}

bool TcpTransport::isOpen() const
{
    return !closing && socketUp();
}

bool TcpTransport::socketUp() const
{
    return !finished && socket->state() == QAbstractSocket::ConnectedState;
}

void TcpTransport::sendFrame(const QByteArray& frame)
{
    const auto prefix = Protocol::lengthPrefix(static_cast<std::uint32_t>(frame.size()));
    write(QByteArray(prefix.data(), static_cast<int>(prefix.size())) + frame);
}

void TcpTransport::sendEmptyFrame()
{
    write(QByteArray(1, '\0'));
}

bool TcpTransport::sendBrokenPrefix()
{
    write(QByteArray(4, static_cast<char>(0x80)));
    return true;
}

bool TcpTransport::setSplit(int size, int delayMs)
{
    chunkSize = qMax(0, size);
    chunkDelayMs = qMax(0, delayMs);
    return true;
}

bool TcpTransport::mergeNext(int count)
{
    mergeRemaining = qMax(0, count);
    return true;
}

void TcpTransport::close()
{
    closing = true;
    drain();
}

void TcpTransport::abort()
{
    if (finished)
        return;
    queue.clear();
    pacer.stop();
    socket->abort();
    handleDisconnected();
}

void TcpTransport::write(const QByteArray& bytes)
{
    if (!isOpen())
        return;
    if (mergeRemaining > 0) {
        merged += bytes;
        if (--mergeRemaining > 0)
            return;
        queue.append({merged, 0});
        merged.clear();
    } else if (chunkSize > 0) {
        for (int offset = 0; offset < bytes.size(); offset += chunkSize)
            queue.append({bytes.mid(offset, chunkSize), queue.isEmpty() ? 0 : chunkDelayMs});
    } else {
        queue.append({bytes, 0});
    }
    drain();
}

void TcpTransport::drain()
{
    if (pacer.isActive())
        return;
    while (!queue.isEmpty() && socketUp()) {
        if (queue.front().delayMs > 0 && !delayElapsed) {
            pacer.start(queue.front().delayMs);
            return;
        }
        delayElapsed = false;
        const Chunk chunk = queue.takeFirst();
        socket->write(chunk.bytes);
        socket->flush();
        emit chunkWritten(chunk.bytes);
    }
    if (closing && socketUp())
        socket->disconnectFromHost();
}

void TcpTransport::handleReadyRead()
{
    const QByteArray bytes = socket->readAll();
    if (broken)
        return;
    reader.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    Protocol::FrameStreamReader::FrameView frame;
    while (!finished && !broken) {
        const auto result = reader.next(frame);
        if (result == Protocol::FrameStreamReader::Result::NeedMore)
            return;
        if (result == Protocol::FrameStreamReader::Result::Broken) {
            // Nothing after this can be read; what is queued still goes out.
            broken = true;
            emit inputBroken(QStringLiteral("broken length prefix"));
            close();
            return;
        }
        emit frameReceived(QByteArray(frame.data, static_cast<int>(frame.size)));
    }
}

void TcpTransport::handleDisconnected()
{
    if (finished)
        return;
    finished = true;
    pacer.stop();
    emit closed();
}

}  // namespace Peer
