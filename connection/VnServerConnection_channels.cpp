// Requesting channels, building their objects when the server opens them,
// and the table of open channels by name.

#include "connection/VnServerConnection.h"

#include <QMutexLocker>

#include <utility>

// Channels are asked for by name and become objects once the server opens them. openChannel stores
// the factory before it sends the request, so that the answer finds it. gotChannelOpen takes the
// factory out, builds the channel and enters it in openChannels, where getChannelByName finds it
// until gotChannelClose. Both tables are guarded by channelLock, which is not held while a factory
// runs or a signal is emitted.
void VnServerConnection::openChannel(const QString& name, ChannelFactory factory)
{
    const std::string utf8 = name.toStdString();
    bool stored = false;
    {
        QMutexLocker lock(&channelLock);
        stored = pendingChannelFactories.emplace(utf8, std::move(factory)).second;
    }
    // A name whose factory is still pending keeps its first factory, and no second request goes
    // out.
    if (stored)
        sendChannelOpenRequest(utf8);
}

void VnServerConnection::closeChannel(const QString& name)
{
    // The machine's channel table belongs to the connection thread.
    post([this, utf8 = name.toStdString()] { requestCloseChannel(utf8); });
}

std::shared_ptr<Protocol::Channel> VnServerConnection::getChannelByName(const QString& name) const
{
    QMutexLocker lock(&channelLock);
    return openChannels.value(name);
}

std::shared_ptr<Protocol::Channel> VnServerConnection::gotChannelOpen(std::string name, Protocol::Byte number)
{
    ChannelFactory factory;
    {
        QMutexLocker lock(&channelLock);
        const auto found = pendingChannelFactories.find(name);
        if (found != pendingChannelFactories.end()) {
            factory = std::move(found->second);
            pendingChannelFactories.erase(found);
        }
    }
    if (!factory) {
        handleError("Got channel open for unrequested channel", 13);
        return {};
    }
    std::shared_ptr<Protocol::Channel> channel = factory(name, number);
    if (!channel)
        return {};
    const QString key = QString::fromStdString(name);
    std::shared_ptr<Protocol::Channel> replaced;
    {
        QMutexLocker lock(&channelLock);
        replaced = openChannels.value(key);
        openChannels.insert(key, channel);
    }
    // `replaced` lets go here, outside the lock.
    emit channelOpened(key);
    return channel;
}

void VnServerConnection::gotChannelClose(std::string name, Protocol::Byte)
{
    const QString key = QString::fromStdString(name);
    // Emitted before the removal, so a directly connected slot can still look the channel up.
    emit channelClosed(key);
    std::shared_ptr<Protocol::Channel> removed;
    {
        QMutexLocker lock(&channelLock);
        removed = openChannels.take(key);
    }
}
