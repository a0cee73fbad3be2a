#include "channels/VnClientCommChannel.h"

#include "channels/VnCcNotify.h"
#include "channels/VnCcShare.h"
#include "channels/VnCcUrl.h"
#include "channels/VnHeldBytes.h"
#include "connection/VnServerConnection.h"
#include "session/RdpMaster.h"

#include <functional>
#include <utility>

const QString VnClientCommChannel::Name = QStringLiteral("clientcomm");

namespace {

// What a server hears for a numbered message of a type nobody here handles;
// servers match this text as it stands.
const char RefusalReason[] = R"({ "error":{"name":"refused", "message":"No listener for type"}})";

// The one copy of a payload, out of the frame it stands in.
QByteArray bytes(Protocol::BytesView view)
{
    return QByteArray(view.data(), int(view.size()));
}

QString text(Protocol::BytesView string)
{
    return QString::fromUtf8(string.data(), int(string.size()));
}

Protocol::String utf8(const QString& text)
{
    const QByteArray encoded = text.toUtf8();
    return Protocol::String(encoded.constData(), std::size_t(encoded.size()));
}

Protocol::Blob blob(const QByteArray& data)
{
    return Protocol::Blob(data.constBegin(), data.constEnd());
}

// A server enables the few types it has; each enabling starts the work of
// its type (sharing greets the server), so one Settings message enables
// this many at most.
constexpr int MaximumEnabledTypes = 32;

// A participant list replaces all that an earlier one said, so one still
// waiting when a newer one arrives need not be handled at all: a flood of
// lists costs one list's work whenever this thread comes to it. Numbered
// messages are kept, as they may be owed a refusal.
bool replacesWaiting(quint16 number, const QString& type, const QByteArray& payload)
{
    return number == 0 && type == VnCcShare::Name && VnCcShare::isParticipantList(payload);
}

// The handler classes by the type name they serve.
using HandlerFactory = std::function<VnClientCommType*(VnClientCommChannel*)>;

template <class T>
std::pair<QString, HandlerFactory> handler()
{
    return {T::Name, [](VnClientCommChannel* channel) { return new T(channel); }};
}

const QMap<QString, HandlerFactory>& handlerFactories()
{
    static const QMap<QString, HandlerFactory> factories = {
        handler<VnCcNotify>(),
        handler<VnCcUrl>(),
        handler<VnCcShare>(),
    };
    return factories;
}

}  // namespace

VnClientCommType::VnClientCommType(VnClientCommChannel* channel) : QObject(nullptr), channel(channel) {}

VnClientCommChannel::VnClientCommChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), ClientCommClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
    if (master && master->serverConnection())
        incoming.countIn(master->serverConnection()->postedBacklog());
}

VnClientCommChannel::~VnClientCommChannel()
{
    for (const QPointer<VnClientCommType>& type : qAsConst(types))
        delete type.data();
}

QObject* VnClientCommChannel::session() const
{
    return master.data();
}

void VnClientCommChannel::doSettings()
{
    std::list<Protocol::String> names;
    for (const char* type : {"vn-notify", "vn-url", "vn-share"})
        names.emplace_back(type);
    sendSettings(std::move(names));
}

void VnClientCommChannel::sendMessage(const QString& type, const QByteArray& payload, VnClientCommCallback* callback)
{
    sendMessageMessage(numberFor(callback), utf8(type), blob(payload));
}

void VnClientCommChannel::sendResponse(quint16 number, const QByteArray& data)
{
    ClientCommClientChannel::sendResponse(number, blob(data));
}

void VnClientCommChannel::sendNack(quint16 number, const QString& reason)
{
    ClientCommClientChannel::sendNack(number, utf8(reason));
}

quint16 VnClientCommChannel::numberFor(VnClientCommCallback* callback)
{
    if (!callback)
        return 0;
    // One full round at most: with every number held by a live callback
    // the request goes out unnumbered and nobody waits for it.
    for (int tried = 0; tried < 0xFFFF; ++tried) {
        if (++messageNumber == 0)
            messageNumber = 1;
        const auto waiting = pendingCallbacks.constFind(messageNumber);
        if (waiting == pendingCallbacks.constEnd() || waiting.value().isNull()) {
            pendingCallbacks.insert(messageNumber, callback);
            return messageNumber;
        }
    }
    return 0;
}

VnClientCommType* VnClientCommChannel::getTypeByName(const QString& name) const
{
    return types.value(name).data();
}

// ---------------------------------------------------------------------------
// from the server: copied on the connection thread, handled on this one, and
// only while the session's controller is there

void VnClientCommChannel::gotCapabilities(const Protocol::PackedList<Protocol::Blob>&) {}

void VnClientCommChannel::gotSettings(const Protocol::PackedList<Protocol::String>& types)
{
    QStringList names;
    for (const Protocol::BytesView type : types) {
        if (names.size() == MaximumEnabledTypes)
            break;
        names.append(text(type));
    }
    const std::size_t held = heldBytes(names);
    incoming.post({[this, names = std::move(names)] { handleSettings(names); }, false, held});
}

void VnClientCommChannel::gotMessage(unsigned short number, Protocol::BytesView type, Protocol::BytesView payload)
{
    QString name = text(type);
    QByteArray data = bytes(payload);
    const bool replaceable = replacesWaiting(number, name, data);
    const std::size_t held = heldBytes(data) + heldBytes(name);
    incoming.post(
        {[this, number, name = std::move(name), data = std::move(data)] { handleMessage(number, name, data); },
         replaceable, held});
}

void VnClientCommChannel::gotResponse(unsigned short number, Protocol::BytesView payload)
{
    QByteArray data = bytes(payload);
    const std::size_t held = heldBytes(data);
    incoming.post({[this, number, data = std::move(data)] {
                       if (const QPointer<VnClientCommCallback> callback = takeCallback(number))
                           emit callback->gotResponse(number, data);
                   },
                   false, held});
}

void VnClientCommChannel::gotNack(unsigned short number, const Protocol::String& reason)
{
    QString why = text(reason);
    const std::size_t held = heldBytes(why);
    incoming.post({[this, number, reason = std::move(why)] {
                       if (const QPointer<VnClientCommCallback> callback = takeCallback(number))
                           emit callback->gotNack(number, reason);
                   },
                   false, held});
}

void VnClientCommChannel::handleSettings(const QStringList& names)
{
    if (!master)
        return;
    for (const QString& name : names) {
        const auto factory = handlerFactories().constFind(name);
        if (factory != handlerFactories().constEnd()) {
            VnClientCommType* const replaced = types.value(name).data();
            types.insert(name, factory.value()(this));
            if (replaced)
                replaced->deleteLater();
        }
        emit typeEnabled(name);
    }
}

void VnClientCommChannel::handleMessage(quint16 number, const QString& type, const QByteArray& payload)
{
    if (!master)
        return;
    if (VnClientCommType* const handler = getTypeByName(type))
        handler->handleMessage(number, type, payload);
    else if (number != 0)
        sendNack(number, QString::fromLatin1(RefusalReason));
}

QPointer<VnClientCommCallback> VnClientCommChannel::takeCallback(quint16 number)
{
    if (!master)
        return nullptr;
    return pendingCallbacks.take(number);
}
