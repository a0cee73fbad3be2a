#include "session/RdpSettingsMethods.h"

#include <QDateTime>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <limits>

namespace {

const QString GlobalGroup = QStringLiteral("RdpGlobalPreferences");
const QString ServerGroup = QStringLiteral("RdpServerPreferences");
const QString SessionGroup = QStringLiteral("RdpSessionPreferences");
const QString LastAccessKey = QStringLiteral("LastAccess");
constexpr int MaximumGroupsBeforeEviction = 50;

// '/' and '\' separate group levels in QSettings; percent-encoding keeps a
// name one level deep.
QString singleLevel(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString serverGroupName(const QString& server)
{
    QUrl url(server);
    if (url.host().isEmpty())
        url = QUrl::fromUserInput(server);
    if (url.host().isEmpty())
        return QString();
    return singleLevel(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                           .toString(QUrl::FullyEncoded));
}

QString sessionGroupName(const QString& session)
{
    return session.isEmpty() ? QString() : singleLevel(session);
}

void stamp(QSettings& settings)
{
    settings.setValue(LastAccessKey, QDateTime::currentMSecsSinceEpoch());
}

QVariant readStampedValue(const QString& top, const QString& group, const QString& key, const QVariant& defaultValue)
{
    if (group.isEmpty())
        return defaultValue;
    QSettings settings;
    settings.beginGroup(top);
    if (!settings.childGroups().contains(group))
        return defaultValue;
    settings.beginGroup(group);
    stamp(settings);
    return settings.value(key, defaultValue);
}

// The group without a stamp goes first (the last of several); otherwise the
// one with the oldest stamp (the first of equals).
QString leastRecentlyUsed(QSettings& settings, const QStringList& groups)
{
    QString chosen;
    std::uint64_t candidate = std::numeric_limits<std::uint64_t>::max();
    for (const QString& group : groups) {
        const std::uint64_t lastAccess = settings.value(group + QLatin1Char('/') + LastAccessKey).toULongLong();
        if (lastAccess == 0 || lastAccess < candidate) {
            chosen = group;
            candidate = lastAccess;
        }
    }
    return chosen;
}

void writeStampedValue(const QString& top, const QString& group, const QString& key, const QVariant& value)
{
    if (group.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(top);
    const QStringList groups = settings.childGroups();
    if (!groups.contains(group) && groups.size() > MaximumGroupsBeforeEviction)
        settings.remove(leastRecentlyUsed(settings, groups));
    settings.beginGroup(group);
    stamp(settings);
    settings.setValue(key, value);
}

}  // namespace

QVariant readGlobalValue(const QString& key, const QVariant& defaultValue)
{
    QSettings settings;
    settings.beginGroup(GlobalGroup);
    return settings.value(key, defaultValue);
}

void writeGlobalValue(const QString& key, const QVariant& value)
{
    QSettings settings;
    settings.beginGroup(GlobalGroup);
    settings.setValue(key, value);
}

QVariant readServerValue(const QString& server, const QString& key, const QVariant& defaultValue)
{
    return readStampedValue(ServerGroup, serverGroupName(server), key, defaultValue);
}

void writeServerValue(const QString& server, const QString& key, const QVariant& value)
{
    writeStampedValue(ServerGroup, serverGroupName(server), key, value);
}

QVariant readSessionValue(const QString& session, const QString& key, const QVariant& defaultValue)
{
    return readStampedValue(SessionGroup, sessionGroupName(session), key, defaultValue);
}

void writeSessionValue(const QString& session, const QString& key, const QVariant& value)
{
    writeStampedValue(SessionGroup, sessionGroupName(session), key, value);
}
