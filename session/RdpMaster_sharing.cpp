// The controller's side of a shared session: the participants as the server
// reports them, and the requests that ask the server for changes.

#include "channels/VnCcShare.h"
#include "channels/VnClientCommChannel.h"
#include "connection/VnServerConnection.h"
#include "session/LogCategories.h"
#include "session/RdpClient.h"
#include "session/RdpMaster.h"

#include <utility>

void RdpMaster::handleClientCommTypeEnabled(const QString& type)
{
    if (type != VnCcShare::Name)
        return;
    const auto channel = m_serverConnection->getChannel<VnClientCommChannel>();
    VnCcShare* const share = channel ? channel->getType<VnCcShare>() : nullptr;
    if (!share)
        return;
    connect(share, &VnCcShare::hello, this, &RdpMaster::shareHello);
    connect(share, &VnCcShare::client_notify, this, &RdpMaster::shareClient);
    connect(share, &VnCcShare::me_notify, this, &RdpMaster::shareMe);
    connect(share, &VnCcShare::message_notify, this, &RdpMaster::shareMessage);
    emit shareEnabledChanged(true);
}

void RdpMaster::shareHello(QString client, QString role, QString login, QString version)
{
    Q_UNUSED(version)
    const RdpClient greeted = RdpClient::fromFields(client, role, login);
    m_clientMe.id = greeted.id;
    m_clientMe.role = greeted.role;
    m_clientMe.login = greeted.login;
    emit clientMeChanged(m_clientMe);
}

// More than a list of participants shows; every list is compared with the
// one before for the notifications of who came and went.
constexpr int MaximumParticipants = 1000;

void RdpMaster::shareClient(QJsonArray clients)
{
    m_clients.clear();
    for (const QJsonValue& element : qAsConst(clients)) {
        const RdpClient client = RdpClient::fromJson(element.toObject());
        if (!client)
            continue;
        if (m_clients.size() == MaximumParticipants) {
            static bool told = false;
            if (!std::exchange(told, true))
                qCWarning(sessionLog) << "The server's lists of participants go on beyond the" << MaximumParticipants
                                      << "shown";
            break;
        }
        m_clients.append(client);
    }
    emit clientsChanged(m_clients);
}

void RdpMaster::shareMe(QJsonObject me)
{
    m_clientMe = RdpClient::fromJson(me);
    emit clientMeChanged(m_clientMe);
}

// Messages between participants are accepted and dropped.
void RdpMaster::shareMessage(QString, QJsonValue) {}

template <class Request>
void RdpMaster::withShare(Request&& request)
{
    // The reference keeps the channel, and so its share type, alive for the
    // call.
    const auto channel = m_serverConnection->getChannel<VnClientCommChannel>();
    if (!channel)
        return;
    if (VnCcShare* const share = channel->getType<VnCcShare>())
        request(*share);
}

void RdpMaster::sendHello(const QString& name)
{
    withShare([&](VnCcShare& share) { share.sendHello(name); });
}

void RdpMaster::kickClient(const QString& id, const QString& message)
{
    withShare([&](VnCcShare& share) { share.sendDisconnect(id, message); });
}

void RdpMaster::renameClient(const QString& id, const QString& name)
{
    updateClient(id, QString(), QString(), name);
}

void RdpMaster::updateClient(const QString& id, const QString& status, const QString& role, const QString& name)
{
    withShare([&](VnCcShare& share) { share.sendUpdate(id, status, role, name); });
}

void RdpMaster::giveInputToClient(const QString& id)
{
    updateClient(id, RdpClient::InputStatus, QString(), QString());
}

void RdpMaster::sendClientToLobby(const QString& id)
{
    updateClient(id, RdpClient::LobbyStatus, QString(), QString());
}

void RdpMaster::admitClientFromLobby(const QString& id)
{
    updateClient(id, RdpClient::ViewingStatus, QString(), QString());
}
