/*
 * Runs the microsocks executable as a child process and tells a test how to reach it. start()
 * settles the port and waits until the process takes connections, so proxy() names a usable
 * address only after start() has returned true. log() gathers what the process has printed so far.
 */
#include "tests/connection/Socks5Proxy.h"

#include "tests/connection/ConnectionHarness.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace ConnectionTest {

namespace {

constexpr int StartMs = 5000;

}  // namespace

Socks5Proxy::~Socks5Proxy()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // Five seconds to exit when asked, then by force; the wait after kill() lets the process end
    // before the QProcess member goes.
    if (!process.waitForFinished(StartMs)) {
        process.kill();
        process.waitForFinished(StartMs);
    }
}

bool Socks5Proxy::start(QString* error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("microsocks"));
    if (program.isEmpty()) {
        *error = QStringLiteral("microsocks is not installed");
        return false;
    }
    {
        // Port 0 makes the system pick a free port. The block closes the probe again, so that
        // microsocks can bind that number.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = probe.errorString();
            return false;
        }
        port = probe.serverPort();
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program,
                  {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)});
    if (!process.waitForStarted(StartMs)) {
        *error = process.errorString();
        return false;
    }
    // Ready once it accepts a connection.
    const bool accepting = waitUntil(
        [this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        },
        StartMs);
    if (!accepting)
        *error = QStringLiteral("microsocks does not accept on port %1").arg(port);
    return accepting;
}

QNetworkProxy Socks5Proxy::proxy() const
{
    return QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port);
}

QByteArray Socks5Proxy::log()
{
    // readAll() empties the process's buffer, so earlier text is kept in output and each call
    // returns the whole log.
    output += process.readAll();
    return output;
}

}  // namespace ConnectionTest
