#include "connection/VnTcpTransport.h"

#include "protocol/frame_stream.h"

#include <QTcpSocket>
#include <QUrl>

#include <vector>

namespace {

// What the socket reads ahead while reading is paused.
constexpr qint64 PausedReadBuffer = 64 * 1024;

}  // namespace

VnTcpTransport::VnTcpTransport(const VnTransportLimits& limits, const QNetworkProxy& proxy, QObject* parent)
    : VnClientTransport(limits, proxy, parent), socket(new QTcpSocket(this))
{
    connect(socket, &QTcpSocket::connected, this, &VnTcpTransport::handleConnected);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (!hasEnded())
            reportEnd(serverClosed());
    });
    connect(socket, &QTcpSocket::readyRead, this, &VnTcpTransport::handleReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { reportSocketError(error, false); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { reportBytesWritten(); });
}

void VnTcpTransport::open(const QNetworkRequest& request)
{
    const QUrl url = request.url();
    socket->setProxy(proxy);
    // A URL without a port gives -1, which as a port is 65535.
    socket->connectToHost(url.host(QUrl::FullyDecoded), quint16(url.port()), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void VnTcpTransport::handleConnected()
{
    prepareSocket(*socket);
    reportConnected();
}

bool VnTcpTransport::isReady() const
{
    // A socket that was closed keeps its descriptor (and so stays "valid")
    // until what it holds has been flushed; it takes no more.
    return socket->isValid() && socket->isOpen() && !proxyHasClosed();
}

void VnTcpTransport::write(const char* data, std::size_t size)
{
    const std::vector<char> prefix = Protocol::lengthPrefix(std::uint32_t(size));
    socket->write(prefix.data(), qint64(prefix.size()));
    if (size > 0)
        socket->write(data, qint64(size));
}

bool VnTcpTransport::flush()
{
    return socket->flush();
}

qint64 VnTcpTransport::bytesToWrite() const
{
    return socket->bytesToWrite();
}

void VnTcpTransport::close()
{
    detach();
    socket->close();
}

void VnTcpTransport::abort()
{
    detach();
    socket->abort();
}

QString VnTcpTransport::errorString() const
{
    return socket->errorString();
}

void VnTcpTransport::pauseReading(bool paused)
{
    if (paused == readingPaused)
        return;
    readingPaused = paused;
    socket->setReadBufferSize(paused ? PausedReadBuffer : 0);
    if (!paused)
        handleReadyRead();
}

void VnTcpTransport::handleReadyRead()
{
    if (!isDetached() && !readingPaused)
        emit received(readBuffered());
}

QByteArray VnTcpTransport::readBuffered()
{
    // Qt closes the socket, and drops what it had buffered, when a write
    // fails: a closed socket has nothing to give, and reading it only has Qt
    // complain.
    return socket->isOpen() ? socket->readAll() : QByteArray();
}

void VnTcpTransport::readWhatArrived()
{
    // What Qt buffered comes before what the system still holds.
    emit received(readBuffered());
    const QByteArray unread = takeUnreadInput();
    if (!unread.isEmpty() && !isDetached())
        emit received(unread);
}
