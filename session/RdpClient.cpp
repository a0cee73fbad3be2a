#include "session/RdpClient.h"

namespace {

// Records travel in queued signals and in item-model data, so both names
// must be known before the first connection is made.
[[maybe_unused]] const int rdpClientMetaTypes[] = {
    qRegisterMetaType<RdpClient>("RdpClient"),
    qRegisterMetaType<QList<RdpClient>>("QList<RdpClient>"),
};

}  // namespace

const QString RdpClient::OwnerRole = QStringLiteral("master");
const QString RdpClient::ModeratorRole = QStringLiteral("controller");
const QString RdpClient::ViewerRole = QStringLiteral("viewer");
const QString RdpClient::LobbyStatus = QStringLiteral("lobby");
const QString RdpClient::ViewingStatus = QStringLiteral("viewing");
const QString RdpClient::InputStatus = QStringLiteral("input");

RdpClient RdpClient::fromJson(const QJsonObject& object)
{
    RdpClient client;
    client.id = object.value(QStringLiteral("client")).toString();
    client.role = object.value(QStringLiteral("role")).toString();
    client.status = object.value(QStringLiteral("status")).toString();
    client.name = object.value(QStringLiteral("name")).toString();
    client.login = object.value(QStringLiteral("login")).toString();
    client.version = object.value(QStringLiteral("version")).toString();
    return client;
}

RdpClient::operator bool() const
{
    return !id.isEmpty();
}

bool RdpClient::operator==(const RdpClient& other) const
{
    return id == other.id && name == other.name && role == other.role && status == other.status;
}

bool RdpClient::operator!=(const RdpClient& other) const
{
    return !(*this == other);
}
