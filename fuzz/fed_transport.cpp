/*
 * Turns calls from the fuzzer into the transport's signals: bytes leave through received at once,
 * or gather in kept during a pause and leave as one block on resuming. After detaching, nothing
 * more is emitted for arriving bytes.
 */
#include "fuzz/fed_transport.h"

#include <QNetworkProxy>

#include <utility>

FedTransport::FedTransport(Framing framing, const VnTransportLimits& limits, QObject* parent)
    : VnClientTransport(limits, QNetworkProxy(QNetworkProxy::NoProxy), parent), kind(framing)
{
}

void FedTransport::write(const char*, std::size_t)
{
    ++written;
}

void FedTransport::pauseReading(bool pause)
{
    // A WebSocket cannot leave its messages with the system: the connection
    // keeps them itself, within its own bound.
    if (kind == Framing::Messages || pause == paused)
        return;
    paused = pause;
    // The exchange empties kept before any slot runs, so a slot that pauses again cannot cause the
    // same bytes to be delivered twice.
    if (!paused && !kept.isEmpty() && !isDetached())
        emit received(std::exchange(kept, QByteArray()));
}

void FedTransport::connectNow()
{
    // Set first, so that isReady() already holds for whoever reacts to the report.
    isConnected = true;
    reportConnected();
}

void FedTransport::arrive(const QByteArray& bytes)
{
    if (isDetached())
        return;
    if (paused) {
        // Only a stream can be paused, so joining pieces loses no message boundary.
        kept += bytes;
        return;
    }
    emit received(bytes);
}

FedConnection::FedConnection(VnClientTransport::Framing framing)
    : VnServerConnection(QStringLiteral("Varno"), QStringLiteral("fuzz"), QByteArrayLiteral("secret"),
                         QNetworkProxy(QNetworkProxy::NoProxy))
    , framing(framing)
{
}

VnClientTransport* FedConnection::makeTransport(const QUrl&)
{
    last = new FedTransport(framing, transportLimits(), this);
    return last;
}
