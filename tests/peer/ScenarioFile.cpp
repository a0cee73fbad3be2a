#include "tests/peer/ScenarioFile.h"

#include "tests/peer/BlobSpecs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Peer {

namespace {

bool loadObject(const QJsonObject& object, PeerConfig& config, QString* error)
{
    PeerConfig loaded = config;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        QString problem;
        bool ok = true;
        if (key == QLatin1String("steps")) {
            ok = value.isArray() && Scenario::fromJson(value.toArray(), loaded.scenario, &problem);
        } else if (key == QLatin1String("grants")) {
            std::list<Protocol::Blob> grants;
            ok = value.isArray() && parseGrants(value.toArray(), grants, &problem);
            loaded.grants = grants;
        } else if (key == QLatin1String("settings")) {
            ok = value.isArray() && parseSettings(value.toArray(), loaded.settings, &problem);
        } else if (key == QLatin1String("user") && value.isString()) {
            loaded.user = value.toString();
        } else if (key == QLatin1String("password") && value.isString()) {
            loaded.password = value.toString().toUtf8();
        } else if (key == QLatin1String("serverName") && value.isString()) {
            loaded.serverName = value.toString().toStdString();
        } else if (key == QLatin1String("clientName") && value.isString()) {
            loaded.expectedClientName = value.toString().toStdString();
        } else if (key == QLatin1String("handshakeTimeout")) {
            loaded.handshakeTimeoutMs = value.toInt(-1);
            ok = loaded.handshakeTimeoutMs > 0 && loaded.handshakeTimeoutMs <= 600000;
        } else if (key == QLatin1String("channels") && value.isObject()) {
            const QJsonObject channels = value.toObject();
            for (auto c = channels.begin(); c != channels.end() && ok; ++c) {
                ChannelPolicy policy;
                ok = parseChannelPolicy(c.value(), policy);
                loaded.channels.insert(c.key(), policy);
            }
        } else if (key == QLatin1String("defaultChannel")) {
            ok = parseChannelPolicy(value, loaded.defaultChannelPolicy);
        } else {
            *error = QStringLiteral("unknown or mistyped member \"%1\"").arg(key);
            return false;
        }
        if (!ok) {
            *error =
                QStringLiteral("\"%1\": %2").arg(key, problem.isEmpty() ? QStringLiteral("invalid value") : problem);
            return false;
        }
    }
    config = std::move(loaded);
    return true;
}

}  // namespace

bool parseChannelPolicy(const QJsonValue& value, ChannelPolicy& policy)
{
    const QString action = value.toString();
    if (action == QLatin1String("accept")) {
        policy = ChannelPolicy{ChannelPolicy::Accept, -1};
    } else if (action == QLatin1String("refuse")) {
        policy = ChannelPolicy{ChannelPolicy::Refuse, -1};
    } else if (action == QLatin1String("ignore")) {
        policy = ChannelPolicy{ChannelPolicy::Ignore, -1};
    } else if (value.isDouble() && value.toInt(-1) >= 0 && value.toInt(-1) <= 255 &&
               value.toDouble() == value.toInt()) {
        policy = ChannelPolicy{ChannelPolicy::Accept, value.toInt()};
    } else {
        return false;
    }
    return true;
}

bool loadScenarioFile(const QByteArray& json, PeerConfig& config, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        *error = QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (document.isArray())
        return Scenario::fromJson(document.array(), config.scenario, error);
    return loadObject(document.object(), config, error);
}

}  // namespace Peer
