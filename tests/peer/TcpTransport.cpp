#include "tests/peer/TcpTransport.h"

#include "tests/peer/SocketFaults.h"

#include <QTcpSocket>

namespace Peer {

namespace {

// How long a close waits for the client to close its side.
constexpr int LingerMs = 2000;

}  // namespace

TcpTransport::TcpTransport(QTcpSocket* socket, QObject* parent) : Transport(parent), socket(socket)
{
    socket->setParent(this);
    // Small frames (a frame end after its update, a reply) go out at once,
    // as a server's do, instead of waiting for the client's delayed ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    pacer.setSingleShot(true);
    connect(&pacer, &QTimer::timeout, this, [this] {
        delayElapsed = true;
        drain();
    });
    linger.setSingleShot(true);
    connect(&linger, &QTimer::timeout, this, &TcpTransport::abort);
    connect(socket, &QTcpSocket::readyRead, this, &TcpTransport::handleReadyRead);
    // A close waits for the last bytes to go out.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (closing && queue.isEmpty())
            drain();
    });
    connect(socket, &QTcpSocket::disconnected, this, &TcpTransport::handleDisconnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &TcpTransport::addTaken);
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

bool TcpTransport::reset()
{
    if (finished)
        return true;
    queue.clear();
    pacer.stop();
    if (!resetConnection(*socket))
        return false;
    handleDisconnected();
    return true;
}

bool TcpTransport::stopReading()
{
    stopReadingFrom(*socket);
    return true;
}

bool TcpTransport::resumeReading()
{
    connect(socket, &QTcpSocket::readyRead, this, &TcpTransport::handleReadyRead, Qt::UniqueConnection);
    socket->setReadBufferSize(0);
    // What the socket holds already is announced no more.
    QMetaObject::invokeMethod(this, &TcpTransport::handleReadyRead, Qt::QueuedConnection);
    return true;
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
    // A close that a server means: everything written, then a FIN, and the
    // client's frames still read until it closes too. Closing the socket at
    // once would reset the connection if the client's last frames were
    // still unread, and the client would take that for a failure.
    if (closing && !halfClosed && queue.isEmpty() && socketUp() && socket->bytesToWrite() == 0) {
        halfClosed = true;
        if (shutDownWriting(*socket))
            linger.start(LingerMs);
        else
            socket->disconnectFromHost();
    }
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
    linger.stop();
    emit closed();
}

}  // namespace Peer
