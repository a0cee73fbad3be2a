#pragma once

// Debian's microsocks as a real SOCKS5 proxy for a test: started on a free
// port of 127.0.0.1 (never on every interface), stopped with the object.

#include <QByteArray>
#include <QNetworkProxy>
#include <QProcess>

namespace ConnectionTest {

class Socks5Proxy {
public:
    Socks5Proxy() = default;
    ~Socks5Proxy();
    Socks5Proxy(const Socks5Proxy&) = delete;
    Socks5Proxy& operator=(const Socks5Proxy&) = delete;

    // False when microsocks is missing or does not accept in time.
    bool start(QString* error);
    QNetworkProxy proxy() const;
    // What microsocks logged: one line per connection it made for a client.
    QByteArray log();

private:
    QProcess process;
    quint16 port = 0;
    QByteArray output;
};

}  // namespace ConnectionTest
