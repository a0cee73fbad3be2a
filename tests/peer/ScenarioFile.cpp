/*
 * Parses the JSON, writes out its repeats over the whole document, and only then reads it as a
 * list of steps or as an object of settings. Expansion calls itself: an array's repeat elements
 * are copied with the index filled in, and each copy is expanded again, so inner repeats unfold
 * after the outer index is known. A non-empty error string is the sign of failure that stops the
 * expansion at every depth.
 */
#include "tests/peer/ScenarioFile.h"

#include "tests/peer/BlobSpecs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Peer {

namespace {

const QString RepeatKey = QStringLiteral("$repeat");
const QString IndexMark = QStringLiteral("$i");
// Enough for any stream a test sends; a typo of a few digits more is caught.
constexpr double MostRepeats = 10000000;

QJsonValue expanded(const QJsonValue& value, QString* error);

// `value` with every "$i" in its strings (not its keys, nor what a repeat
// inside repeats) replaced by `index`: a string that is "$i" alone becomes
// the number.
QJsonValue withIndex(const QJsonValue& value, qint64 index)
{
    if (value.isString()) {
        const QString text = value.toString();
        // With index 3, "$i" becomes the number 3, fit for a numeric argument, while "tile-$i"
        // becomes the string "tile-3".
        if (text == IndexMark)
            return double(index);
        if (!text.contains(IndexMark))
            return value;
        return QString(text).replace(IndexMark, QString::number(index));
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto element = array.begin(); element != array.end(); ++element)
            *element = withIndex(*element, index);
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        // A repeat inside has an "$i" of its own.
        const bool repeat = object.contains(RepeatKey);
        // Only "each" is left alone. The inner repeat's count and "from" still take the outer
        // index, so the inner range can depend on the outer one.
        for (auto member = object.begin(); member != object.end(); ++member) {
            if (!repeat || member.key() != QLatin1String("each"))
                member.value() = withIndex(member.value(), index);
        }
        return object;
    }
    return value;
}

// {"$repeat": n, "from": i, "each": x} in an array stands for n copies of x
// (the elements of x, when it is an array), the k-th with "$i" as i + k.
bool expandRepeat(const QJsonObject& repeat, QJsonArray& out, QString* error)
{
    // A missing or non-numeric count becomes -1, which the check below rejects.
    const double count = repeat.value(RepeatKey).toDouble(-1);
    const QJsonValue start = repeat.value(QLatin1String("from"));
    // A "from" that is absent means 0; one of the wrong type becomes 0.5, which fails the
    // whole-number test below.
    const double from = start.isUndefined() ? 0 : start.toDouble(0.5);
    // The range of the count is tested before its cast, so the cast sees only values that fit. A
    // count of 2.5 fails because the cast gives 2.
    if (count < 0 || count > MostRepeats || count != qint64(count) || from != qint64(from)) {
        *error = QStringLiteral("\"$repeat\" takes a count from 0 to %1 and a whole \"from\"").arg(MostRepeats);
        return false;
    }
    // A misspelt "from" or "each" would otherwise be passed over without a word.
    for (auto member = repeat.begin(); member != repeat.end(); ++member) {
        if (member.key() != RepeatKey && member.key() != QLatin1String("from") &&
            member.key() != QLatin1String("each")) {
            *error = QStringLiteral("\"$repeat\": unknown member \"%1\"").arg(member.key());
            return false;
        }
    }
    const QJsonValue each = repeat.value(QLatin1String("each"));
    for (qint64 k = 0; k < qint64(count); ++k) {
        // The index goes in before the copy is expanded, because an inner repeat needs plain
        // numbers for its count and "from" by then. With "$repeat" 2, "from" 5 and "each" "$i",
        // the copies are 5 and 6.
        const QJsonValue copy = expanded(withIndex(each, qint64(from) + k), error);
        if (!error->isEmpty())
            return false;
        // Only one level is opened: [a, b] repeated twice adds a, b, a, b, while [[a]] adds the
        // array [a] each time.
        if (copy.isArray()) {
            for (const QJsonValue& element : copy.toArray())
                out.append(element);
        } else {
            out.append(copy);
        }
    }
    return true;
}

// The document with its repeats written out, at any depth; `error` says
// what was wrong with one.
QJsonValue expanded(const QJsonValue& value, QString* error)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& element : value.toArray()) {
            // Repeats are recognised only as elements of an array, so an "each" that is itself a
            // repeat has to be wrapped in an array.
            if (element.isObject() && element.toObject().contains(RepeatKey)) {
                if (!expandRepeat(element.toObject(), out, error))
                    return QJsonValue();
            } else {
                out.append(expanded(element, error));
            }
            if (!error->isEmpty())
                return QJsonValue();
        }
        return out;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member) {
            member.value() = expanded(member.value(), error);
            if (!error->isEmpty())
                return QJsonValue();
        }
        return object;
    }
    return value;
}

// Works on a copy of the config and moves it back only when every member was read, so an error
// leaves the caller's config unchanged. Where a branch tests the type in its condition, a wrong
// type falls through to the "unknown or mistyped" error; the other branches report it through
// `ok`, with a general text if the parser gave none.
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
        } else if (key == QLatin1String("lingers") && value.isBool()) {
            loaded.lingers = value.toBool();
        } else if (key == QLatin1String("receiveBuffer")) {
            // A value that is not a whole number becomes -1 and fails the range test. The limits
            // are 1024 and 67108864 bytes.
            loaded.receiveBufferBytes = value.toInt(-1);
            ok = loaded.receiveBufferBytes >= 1024 && loaded.receiveBufferBytes <= (64 << 20);
        } else if (key == QLatin1String("handshakeTimeout")) {
            loaded.handshakeTimeoutMs = value.toInt(-1);
            // From 1 to 600000 milliseconds, that is up to ten minutes.
            ok = loaded.handshakeTimeoutMs > 0 && loaded.handshakeTimeoutMs <= 600000;
        } else if (key == QLatin1String("channels") && value.isObject()) {
            const QJsonObject channels = value.toObject();
            // Stops at the first bad policy. Channels already in the config and not named here are
            // kept.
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

// A word gives its action with -1 in place of a number; a whole number from 0 to 255 means accept
// with that number. So 7 is accepted, while 7.5 and 256 return false and leave `policy` untouched.
// A number has an empty toString(), so it matches none of the words.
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
    // Starts empty whatever the caller's `error` holds, since the expansion takes any text in it
    // for a failure.
    QString problem;
    const QJsonValue whole = expanded(document.isArray() ? QJsonValue(document.array()) : document.object(), &problem);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    // A bare array replaces the scenario alone; the rest of the config stays.
    if (whole.isArray())
        return Scenario::fromJson(whole.toArray(), config.scenario, error);
    return loadObject(whole.toObject(), config, error);
}

}  // namespace Peer
