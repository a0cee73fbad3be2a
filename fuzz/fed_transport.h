#pragma once

// A transport with no socket under it, for the connection fuzzer: it connects
// when told, hands on what the fuzzer feeds it, and takes every frame the
// client writes at once. The connection hears of it only through the
// transport's signals, as of a real socket, and one made by FedConnection
// is what the connection's own open() connects them to.
#include "connection/VnClientTransport.h"
#include "connection/VnServerConnection.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <cstddef>

class FedTransport : public VnClientTransport {
    Q_OBJECT
public:
    FedTransport(Framing framing, const VnTransportLimits& limits, QObject* parent);

    Framing framing() const override { return kind; }
    const char* socketName() const override { return "FedSocket"; }
    void open(const QNetworkRequest&) override {}
    bool isReady() const override { return isConnected && !isDetached(); }
    void write(const char* data, std::size_t size) override;
    bool flush() override { return true; }
    qint64 bytesToWrite() const override { return 0; }
    void close() override { detach(); }
    void abort() override { detach(); }
    QString errorString() const override { return QStringLiteral("no error"); }
    // As a TCP socket does: what arrives meanwhile stays here (the server's
    // sending would wait), and comes on resuming.
    void pauseReading(bool paused) override;

    // The socket has connected.
    void connectNow();
    // The server sent these bytes: a whole message, or a piece of the stream.
    void arrive(const QByteArray& bytes);

    // Frames the client wrote.
    int framesWritten() const { return written; }

private:
    const Framing kind;
    bool isConnected = false;
    bool paused = false;
    QByteArray kept;
    int written = 0;
};

// The connection with its sockets replaced by fed transports of one framing.
class FedConnection final : public VnServerConnection {
    Q_OBJECT
public:
    explicit FedConnection(VnClientTransport::Framing framing);

    // The transport of the last open(), or null before it.
    FedTransport* transport() const { return last; }

protected:
    VnClientTransport* makeTransport(const QUrl& url) override;

private:
    const VnClientTransport::Framing framing;
    FedTransport* last = nullptr;
};
