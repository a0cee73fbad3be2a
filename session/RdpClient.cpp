#include "session/RdpClient.h"

#include "channels/VnShownText.h"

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

namespace {

// The server's words for what the client shows; an id is sent back as it
// came, so one that cannot be kept whole is none.
QString shown(const QString& text)
{
    return shownText(text, RdpClient::MaximumShownLength);
}

QString kept(const QString& id)
{
    return id.size() > RdpClient::MaximumShownLength ? QString() : id;
}

}  // namespace

RdpClient RdpClient::fromJson(const QJsonObject& object)
{
    RdpClient client;
    client.id = kept(object.value(QStringLiteral("client")).toString());
    client.role = shown(object.value(QStringLiteral("role")).toString());
    client.status = shown(object.value(QStringLiteral("status")).toString());
    client.name = shown(object.value(QStringLiteral("name")).toString());
    client.login = shown(object.value(QStringLiteral("login")).toString());
    client.version = shown(object.value(QStringLiteral("version")).toString());
    return client;
}

RdpClient RdpClient::fromFields(const QString& id, const QString& role, const QString& login, const QString& version)
{
    RdpClient client;
    client.id = kept(id);
    client.role = shown(role);
    client.login = shown(login);
    client.version = shown(version);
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
