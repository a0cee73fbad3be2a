#pragma once

// The TCP transport of "varno" URLs: every frame is preceded by its length,
// and what arrives is a byte stream of such frames in any pieces. Through the
// session's proxy, if it has one.

#include "connection/VnClientTransport.h"

class QTcpSocket;

class VnTcpTransport : public VnClientTransport {
    Q_OBJECT
public:
    VnTcpTransport(const VnTransportLimits& limits, const QNetworkProxy& proxy, QObject* parent);

    Framing framing() const override { return Framing::Stream; }
    const char* socketName() const override { return "TcpSocket"; }
    void open(const QNetworkRequest& request) override;
    bool isReady() const override;
    void write(const char* data, std::size_t size) override;
    bool flush() override;
    qint64 bytesToWrite() const override;
    void close() override;
    void abort() override;
    QString errorString() const override;
    void pauseReading(bool paused) override;

protected:
    void readWhatArrived() override;

private:
    void handleConnected();
    void handleReadyRead();
    QByteArray readBuffered();

    QTcpSocket* socket;
    bool readingPaused = false;
};
