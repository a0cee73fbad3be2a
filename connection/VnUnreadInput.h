#pragma once

// What the system has received on a TCP connection and nobody has read yet,
// kept readable after Qt has let the socket go. Qt closes a socket's
// descriptor the moment a write fails (the peer has closed), and with it
// whatever the peer sent last, such as its Disconnect; a second descriptor of
// the same connection keeps those bytes until they are read.
//
// Only for a socket that owns its descriptor: one that goes through a proxy
// has none of its own, and then nothing is kept.

#include <QByteArray>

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

private:
    int descriptor = -1;
};
