/*
 * Turns the JSON members of one step into checked values. The getters read through take(), which
 * marks the key as used; on a bad value they add a message and return something usable, so a step
 * factory runs to its end and all its problems come out together. Because problems() compares the
 * members with the marked keys, it belongs after the last getter. has() marks nothing: a member
 * that is only tested for still counts as unknown.
 */
#include "tests/peer/StepArguments.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace Peer {

namespace {

bool wholeNumber(const QJsonValue& value, qint64 minimum, qint64 maximum, qint64& out)
{
    // A value that is no number becomes NaN, which equals nothing and is refused. 3.0 passes as 3,
    // while 2.5 differs from its floor 2 and fails. The range is tested before the cast, as
    // converting a double that does not fit is undefined.
    const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!value.isDouble() || std::floor(number) != number || number < static_cast<double>(minimum) ||
        number > static_cast<double>(maximum))
        return false;
    out = static_cast<qint64>(number);
    return true;
}

}  // namespace

StepArguments::StepArguments(const QJsonObject& object, ScenarioBuild* build) : values(object), shared(build)
{
    // "step" selects the factory and is not read by it, so without this it would be reported as
    // unknown in every step.
    used.insert(QStringLiteral("step"));
}

bool StepArguments::has(const char* key) const
{
    return values.contains(QLatin1String(key));
}

QJsonValue StepArguments::take(const char* key)
{
    used.insert(QLatin1String(key));
    return values.value(QLatin1String(key));
}

qint64 StepArguments::integer(const char* key, qint64 minimum, qint64 maximum)
{
    if (!has(key)) {
        fail(QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
        // Returning the minimum gives the caller a number within its own range to go on with.
        take(key);
        return minimum;
    }
    return integer(key, minimum, minimum, maximum);
}

qint64 StepArguments::integer(const char* key, qint64 fallback, qint64 minimum, qint64 maximum)
{
    const QJsonValue value = take(key);
    // Only a missing member takes the fallback. An explicit null is a value of the wrong type and
    // is reported.
    if (value.isUndefined())
        return fallback;
    qint64 number = 0;
    if (!wholeNumber(value, minimum, maximum, number)) {
        fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                 .arg(QLatin1String(key))
                 .arg(minimum)
                 .arg(maximum));
        return fallback;
    }
    return number;
}

quint64 StepArguments::unsigned64(const char* key, quint64 fallback)
{
    const QJsonValue value = take(key);
    if (value.isUndefined())
        return fallback;
    // JSON numbers are doubles: from 2^53 on they may already have been
    // rounded, so larger values are given as decimal text.
    if (value.isString()) {
        bool ok = false;
        // Text beyond 64 bits is refused: "18446744073709551615" passes, one more clears `ok` and
        // ends at the failure below.
        const quint64 number = value.toString().toULongLong(&ok);
        if (ok)
            return number;
    } else if (value.isDouble()) {
        const double number = value.toDouble();
        if (number >= 0 && std::floor(number) == number && number < 9007199254740992.0)
            return static_cast<quint64>(number);
    }
    fail(QStringLiteral("\"%1\" must be an unsigned 64-bit number (as text from 2^53 on)").arg(QLatin1String(key)));
    return fallback;
}

bool StepArguments::boolean(const char* key, bool fallback)
{
    const QJsonValue value = take(key);
    if (value.isUndefined())
        return fallback;
    if (!value.isBool()) {
        fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        return fallback;
    }
    return value.toBool();
}

QString StepArguments::string(const char* key)
{
    if (!has(key))
        fail(QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
    return string(key, QString());
}

QString StepArguments::string(const char* key, const QString& fallback)
{
    const QJsonValue value = take(key);
    if (value.isUndefined())
        return fallback;
    if (!value.isString()) {
        fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
        return fallback;
    }
    return value.toString();
}

QByteArray StepArguments::hex(const char* key)
{
    const QString text = string(key);
    QByteArray out;
    // Empty text is valid hex, so a missing member is reported once, as missing, and not a second
    // time here.
    if (!parseHex(text, out))
        fail(QStringLiteral("\"%1\" is not hex bytes").arg(QLatin1String(key)));
    return out;
}

QJsonValue StepArguments::value(const char* key)
{
    return take(key);
}

QJsonObject StepArguments::object(const char* key)
{
    const QJsonValue value = take(key);
    // A missing member fails here too, so callers with an optional object ask has() first.
    if (!value.isObject()) {
        fail(QStringLiteral("\"%1\" must be an object").arg(QLatin1String(key)));
        return {};
    }
    return value.toObject();
}

QJsonArray StepArguments::array(const char* key)
{
    const QJsonValue value = take(key);
    if (!value.isArray()) {
        fail(QStringLiteral("\"%1\" must be an array").arg(QLatin1String(key)));
        return {};
    }
    return value.toArray();
}

Protocol::Point StepArguments::point(const char* key, Protocol::Point fallback)
{
    const QJsonValue value = take(key);
    if (value.isUndefined())
        return fallback;
    const QJsonArray xy = value.toArray();
    qint64 x = 0;
    qint64 y = 0;
    // A value that is no array reads as an empty one and fails the size test, which comes first so
    // that both elements exist when they are read.
    if (xy.size() != 2 || !wholeNumber(xy[0], -32768, 32767, x) || !wholeNumber(xy[1], -32768, 32767, y)) {
        fail(QStringLiteral("\"%1\" must be [x, y] with 16-bit signed values").arg(QLatin1String(key)));
        return fallback;
    }
    return Protocol::Point{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
}

std::vector<Protocol::Rect> StepArguments::rects(const char* key)
{
    std::vector<Protocol::Rect> out;
    // Corners are signed 16-bit and sizes unsigned 16-bit. One bad rectangle drops the whole list
    // with a single message.
    for (const QJsonValue& item : array(key)) {
        const QJsonArray r = item.toArray();
        qint64 x = 0;
        qint64 y = 0;
        qint64 width = 0;
        qint64 height = 0;
        if (r.size() != 4 || !wholeNumber(r[0], -32768, 32767, x) || !wholeNumber(r[1], -32768, 32767, y) ||
            !wholeNumber(r[2], 0, 65535, width) || !wholeNumber(r[3], 0, 65535, height)) {
            fail(QStringLiteral("\"%1\" must hold [x, y, width, height] rectangles").arg(QLatin1String(key)));
            return {};
        }
        out.push_back(Protocol::Rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                     static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)});
    }
    return out;
}

int StepArguments::timeout()
{
    // The minimum of 1 refuses a deadline of 0.
    return static_cast<int>(integer("timeout", DefaultStepTimeoutMs, 1, MaximumStepTimeoutMs));
}

void StepArguments::fail(const QString& problem)
{
    errors.append(problem);
}

QStringList StepArguments::problems() const
{
    // Works on a copy, so asking twice does not add the unknown members twice.
    QStringList out = errors;
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!used.contains(it.key()))
            out.append(QStringLiteral("unknown member \"%1\"").arg(it.key()));
    return out;
}

bool StepArguments::parseHex(const QString& text, QByteArray& out)
{
    // Blanks are skipped wherever they stand: "0A 05" gives four digits and two bytes, "0A 5"
    // gives three and is refused. `out` is left untouched on failure.
    QByteArray digits;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        // Checked here because fromHex() silently skips characters that are not hex digits. The
        // ASCII test comes first, so isxdigit() sees no character whose class depends on the
        // locale.
        if (c.unicode() > 0x7F || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
            return false;
        digits.append(c.toLatin1());
    }
    if (digits.size() % 2 != 0)
        return false;
    out = QByteArray::fromHex(digits);
    return true;
}

}  // namespace Peer
