/*
 * Provokes connection faults through the system socket beneath a QAbstractSocket, whose descriptor
 * is -1 while it has none.
 */
#include "tests/peer/SocketFaults.h"

#include <QAbstractSocket>

#include <sys/socket.h>

namespace Peer {

bool resetConnection(QAbstractSocket& socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return false;
    // Lingering for 0 seconds makes the close send an RST, so it must be set before abort() closes
    // the descriptor.
    const linger now{1, 0};
    if (setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now) != 0)
        return false;
    socket.abort();
    return true;
}

void stopReadingFrom(QAbstractSocket& socket)
{
    QObject::disconnect(&socket, &QIODevice::readyRead, nullptr, nullptr);
    // A size of 0 would mean no limit.
    socket.setReadBufferSize(1);
}

void setReceiveBuffer(QAbstractSocket& socket, int bytes)
{
    if (socket.socketDescriptor() >= 0)
        setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool shutDownWriting(QAbstractSocket& socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    return descriptor >= 0 && ::shutdown(int(descriptor), SHUT_WR) == 0;
}

}  // namespace Peer
