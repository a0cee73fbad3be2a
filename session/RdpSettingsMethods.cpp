#include "session/RdpSettingsMethods.h"

#include "session/LogCategories.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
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

// Decimal text of a whole number that 64 bits cannot hold lies beyond every
// bound on its side; other text is no number.
double wholeNumberBeyond64Bits(const QString& text)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QStringRef digits = text.midRef(negative || text.startsWith(QLatin1Char('+')) ? 1 : 0);
    const bool decimal = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!decimal)
        return 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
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

// A program keeps the lock below for a few file operations: one that has
// kept it this long is gone or hung, and the lock is taken from it.
constexpr int GroupsLockStaleMs = 10000;
// How often a waiting program looks again: often, so that one that keeps
// taking the lock cannot shut it out for long.
constexpr int GroupsLockPollMs = 10;
// Should the lock still not come (say, a lock nobody may remove), the value
// is written without it: one group too many beats a value lost.
constexpr int GroupsLockWaitMs = 2 * GroupsLockStaleMs;

// One program at a time looks at the stamped groups and changes them: two
// that both add a group could otherwise both drop the same oldest one and
// leave one group too many, and a stamp written into a group that another
// program has just dropped would bring it back. The lock file lies beside
// the preferences; it is not QSettings' own, which QSettings takes itself
// whenever it writes the file.
class GroupsLock {
public:
    GroupsLock() : name(lockFileName()), lockFile(name)
    {
        lockFile.setStaleLockTime(GroupsLockStaleMs);
        const QDeadlineTimer deadline(GroupsLockWaitMs);
        while (!lockFile.tryLock(GroupsLockPollMs)) {
            if (lockFile.error() != QLockFile::LockFailedError || deadline.hasExpired()) {
                qCWarning(sessionLog) << "Preferences written without their lock" << name << "error"
                                      << lockFile.error();
                return;
            }
        }
    }

private:
    static QString lockFileName()
    {
        const QString preferences = QSettings().fileName();
        QDir().mkpath(QFileInfo(preferences).absolutePath());
        return preferences + QStringLiteral(".groups.lock");
    }

    const QString name;
    QLockFile lockFile;
};

void stamp(QSettings& settings)
{
    settings.setValue(LastAccessKey, QDateTime::currentMSecsSinceEpoch());
}

bool hasGroup(const QString& top, const QString& group)
{
    QSettings settings;
    settings.beginGroup(top);
    return settings.childGroups().contains(group);
}

QVariant readStampedValue(const QString& top, const QString& group, const QString& key, const QVariant& defaultValue)
{
    // A group that is not there is neither read nor stamped: no lock for it.
    if (group.isEmpty() || !hasGroup(top, group))
        return defaultValue;
    const GroupsLock lock;
    QSettings settings;
    settings.beginGroup(top);
    // Another program may have dropped it meanwhile.
    if (!settings.childGroups().contains(group))
        return defaultValue;
    settings.beginGroup(group);
    stamp(settings);
    const QVariant value = settings.value(key, defaultValue);
    settings.sync();
    return value;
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

void writeStampedValues(const QString& top, const QString& group, const QVariantMap& values)
{
    if (group.isEmpty() || values.isEmpty())
        return;
    const GroupsLock lock;
    // Made under the lock, so that it reads what the last program wrote.
    QSettings settings;
    settings.beginGroup(top);
    const QStringList groups = settings.childGroups();
    if (!groups.contains(group) && groups.size() > MaximumGroupsBeforeEviction)
        settings.remove(leastRecentlyUsed(settings, groups));
    settings.beginGroup(group);
    stamp(settings);
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        settings.setValue(value.key(), value.value());
    settings.sync();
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
    writeStampedValues(ServerGroup, serverGroupName(server), {{key, value}});
}

void writeServerValues(const QString& server, const QVariantMap& values)
{
    writeStampedValues(ServerGroup, serverGroupName(server), values);
}

QVariant readSessionValue(const QString& session, const QString& key, const QVariant& defaultValue)
{
    return readStampedValue(SessionGroup, sessionGroupName(session), key, defaultValue);
}

void writeSessionValue(const QString& session, const QString& key, const QVariant& value)
{
    writeStampedValues(SessionGroup, sessionGroupName(session), {{key, value}});
}

// ---------------------------------------------------------------------------
// Reading stored values

double storedNumber(const QVariant& stored)
{
    switch (stored.userType()) {
        case QMetaType::Double:
        case QMetaType::Float: {
            const double value = stored.toDouble();
            return std::isnan(value) ? 0.0 : std::round(value);
        }
        case QMetaType::ULongLong:
            return double(stored.toULongLong());
        default:
            break;
    }
    bool converted = false;
    const qlonglong whole = stored.toLongLong(&converted);
    return converted ? double(whole) : wholeNumberBeyond64Bits(stored.toString().trimmed());
}

bool storedBoolean(const QVariant& stored)
{
    if (stored.userType() == QMetaType::Bool)
        return stored.toBool();
    if (stored.toString().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    return storedNumber(stored) != 0.0;
}

int readServerInteger(const QString& server, const QString& key, int defaultValue, int lowest, int highest)
{
    return int(std::clamp(storedNumber(readServerValue(server, key, defaultValue)), double(lowest), double(highest)));
}

bool readServerBoolean(const QString& server, const QString& key, bool defaultValue)
{
    return storedBoolean(readServerValue(server, key, defaultValue));
}

bool readGlobalBoolean(const QString& key, bool defaultValue)
{
    return storedBoolean(readGlobalValue(key, defaultValue));
}
