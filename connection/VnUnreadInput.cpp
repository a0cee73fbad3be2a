#include "connection/VnUnreadInput.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>

#include <cstddef>

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ReadPiece = 64 * 1024;
// The state of a closed connection (TCP_CLOSE of the kernel's states).
constexpr unsigned char ClosedState = 7;

// The kernel's account of the connection; false when it gives none.
bool connectionInfo(int descriptor, tcp_info& info, socklen_t& length)
{
    length = sizeof info;
    return descriptor >= 0 && getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
}

// Whether `descriptor` is the connection of `socket`: both ends agree. A
// socket that goes through a proxy reports a descriptor that is not its
// connection's (or no socket at all), and a proxy's link has other ends.
bool isConnectionOf(int descriptor, const QTcpSocket& socket)
{
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    QHostAddress localAddress;
    QHostAddress peerAddress;
    const auto port = [](const sockaddr_storage& address) -> quint16 {
        if (address.ss_family == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        if (address.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        return 0;
    };
    localAddress.setAddress(reinterpret_cast<const sockaddr*>(&local));
    peerAddress.setAddress(reinterpret_cast<const sockaddr*>(&peer));
    return port(local) != 0 && localAddress.isEqual(socket.localAddress(), QHostAddress::TolerantConversion) &&
           port(local) == socket.localPort() &&
           peerAddress.isEqual(socket.peerAddress(), QHostAddress::TolerantConversion) &&
           port(peer) == socket.peerPort();
}

}  // namespace

VnUnreadInput::~VnUnreadInput()
{
    release();
}

void VnUnreadInput::keep(const QTcpSocket& socket)
{
    release();
    const qintptr own = socket.socketDescriptor();
    if (own < 0 || !isConnectionOf(int(own), socket))
        return;
    descriptor = fcntl(int(own), F_DUPFD_CLOEXEC, 0);
}

QByteArray VnUnreadInput::take(int limit)
{
    QByteArray bytes;
    while (descriptor >= 0 && bytes.size() < limit) {
        const int have = bytes.size();
        const int piece = std::min(ReadPiece, limit - have);
        bytes.resize(have + piece);
        const ssize_t got = recv(descriptor, bytes.data() + have, size_t(piece), MSG_DONTWAIT);
        bytes.resize(have + std::max(int(got), 0));
        // Nothing more for now, the end of the stream, or an error: what
        // came before it has been read either way.
        if (got <= 0)
            break;
    }
    release();
    return bytes;
}

bool VnUnreadInput::peerReset() const
{
    // A peer's close leaves the connection half open (CLOSE_WAIT, or later
    // states once this side has closed too); a reset closes it at once.
    tcp_info info{};
    socklen_t length = 0;
    return connectionInfo(descriptor, info, length) && info.tcpi_state == ClosedState;
}

std::optional<VnUnreadInput::Sending> VnUnreadInput::sending() const
{
    tcp_info info{};
    socklen_t length = 0;
    // Older systems fill less of the structure.
    if (!connectionInfo(descriptor, info, length) ||
        length < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes)
        return std::nullopt;
    return Sending{info.tcpi_bytes_acked, info.tcpi_notsent_bytes > 0 || info.tcpi_unacked > 0};
}

void VnUnreadInput::release()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}
