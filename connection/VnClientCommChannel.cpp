/*
 * Carries protocol callbacks over to the thread this object lives on. The settings, message,
 * response and nack callbacks copy their arguments into Qt types and post a zero-delay call to the
 * matching handle method, so the handlers never touch the protocol's own buffers. Enabled type
 * names then leave through typeEnabled.
 */
#include "connection/VnClientCommChannel.h"

#include "session/RdpMaster.h"

#include <QByteArray>
#include <QTimer>

const QString VnClientCommChannel::Name = QStringLiteral("clientcomm");

namespace {
QByteArray bytes(const Protocol::Blob& blob)
{
    return QByteArray(blob.data(), int(blob.size()));
}

QString text(const Protocol::String& string)
{
    return QString::fromUtf8(string.data(), int(string.size()));
}
}  // namespace

VnClientCommChannel::VnClientCommChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), ClientCommClientChannel(std::move(name), number), master(master)
{
    // Qt moves only an object without a parent, and only from the thread it lives on now. With a
    // null master it stays on the thread that built it.
    if (master)
        moveToThread(master->thread());
}

VnClientCommChannel::~VnClientCommChannel() = default;

void VnClientCommChannel::doSettings()
{
    sendSettings({"vn-notify", "vn-url", "vn-share"});
}

void VnClientCommChannel::gotCapabilities(const std::list<Protocol::Blob>&) {}

void VnClientCommChannel::gotSettings(const std::list<Protocol::String>& types)
{
    QStringList names;
    for (const Protocol::String& type : types)
        names.append(text(type));
    QTimer::singleShot(0, this, [this, names] { handleSettings(names); });
}

void VnClientCommChannel::gotMessage(unsigned short number, const Protocol::String& type, const Protocol::Blob& payload)
{
    // The init captures convert before this callback returns, so the posted call owns its copies.
    // Qt drops the call if this object is destroyed first.
    QTimer::singleShot(
        0, this, [this, number, type = text(type), payload = bytes(payload)] { handleMessage(number, type, payload); });
}

void VnClientCommChannel::gotResponse(unsigned short number, const Protocol::Blob& payload)
{
    QTimer::singleShot(0, this, [this, number, payload = bytes(payload)] { handleResponse(number, payload); });
}

void VnClientCommChannel::gotNack(unsigned short number, const Protocol::String& reason)
{
    QTimer::singleShot(0, this, [this, number, reason = text(reason)] { handleNack(number, reason); });
}

void VnClientCommChannel::handleSettings(const QStringList& types)
{
    // The QPointer turns null once the master is destroyed, which can happen while this call is
    // queued; no type is announced then.
    if (!master)
        return;
    for (const QString& type : types)
        emit typeEnabled(type);
}

void VnClientCommChannel::handleMessage(unsigned short, const QString&, const QByteArray&) {}

void VnClientCommChannel::handleResponse(unsigned short, const QByteArray&) {}

void VnClientCommChannel::handleNack(unsigned short, const QString&) {}
