#pragma once

// What the system has received on a TCP connection and nobody has read yet,
// kept readable after Qt has let the socket go. Qt closes a socket's
// descriptor the moment a write fails (the peer has closed), and with it
// whatever the peer sent last, such as its Disconnect; a second descriptor of
// the same connection keeps those bytes until they are read. It keeps the
// connection's state as well: Qt reports a peer's close and a reset alike,
// the state tells them apart; and what the peer has acknowledged, which
// tells a write that makes progress from one that waits.
//
// Only for a socket that owns its descriptor: one that goes through a proxy
// has none of its own, and then nothing is kept.

#include <QByteArray>

#include <cstdint>
#include <optional>

class QTcpSocket;

class VnUnreadInput {
public:
    VnUnreadInput() = default;
    ~VnUnreadInput();
    VnUnreadInput(const VnUnreadInput&) = delete;
    VnUnreadInput& operator=(const VnUnreadInput&) = delete;

    // Once the socket is connected.
    void keep(const QTcpSocket& socket);
    // What has arrived and was not read, without waiting, at most `limit`
    // bytes; then lets the connection go.
    QByteArray take(int limit);
    // Lets the connection go: from here on it closes with Qt's socket.
    void release();
    bool isKept() const { return descriptor >= 0; }
    // Whether the peer reset the kept connection, rather than closing its
    // side; false when nothing is kept.
    bool peerReset() const;

    struct Sending {
        std::uint64_t acknowledged = 0;  // bytes the peer has acknowledged so far
        bool waiting = false;            // bytes not sent yet, or sent and not acknowledged
    };
    // Empty when nothing is kept, or the system does not tell.
    std::optional<Sending> sending() const;

private:
    int descriptor = -1;
};
