/*
 * Turns JSON descriptions of capability grants and session settings into the byte blobs that the
 * protocol helpers build. The two list parsers at the end hand each array entry to a single-entry
 * parser, which takes either raw hex or a named form. Named values are checked for type, count,
 * range and wholeness before they are narrowed to protocol widths. Failures travel back as false;
 * the single-entry parsers add the message and the list parser prefixes it with the entry's
 * position.
 */
#include "tests/peer/BlobSpecs.h"

#include "protocol/ids.h"
#include "tests/peer/HandshakeBlobs.h"
#include "tests/peer/StepArguments.h"

#include <QJsonObject>

#include <cmath>
#include <functional>

namespace Peer {

using namespace Protocol;

namespace {

// Leaves the blob alone unless the value is a string that parses as hex, so callers can try this
// form and then fall back to another.
bool hexBlob(const QJsonValue& value, Blob& blob)
{
    QByteArray bytes;
    if (!value.isString() || !StepArguments::parseHex(value.toString(), bytes))
        return false;
    blob.assign(bytes.begin(), bytes.end());
    return true;
}

// `count` whole numbers, each from 0 to `maximum`.
bool numbers(const QJsonValue& value, int count, double maximum, std::vector<std::uint32_t>& out)
{
    // Results are appended to what the caller already has in the vector, and a failure may leave
    // some of them behind.
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != count)
        return false;
    for (const QJsonValue& item : array) {
        // A non-number becomes -1 and is refused. 2.5 is refused too, because its floor is 2.
        const double number = item.toDouble(-1);
        if (!item.isDouble() || number < 0 || number > maximum || std::floor(number) != number)
            return false;
        out.push_back(static_cast<std::uint32_t>(number));
    }
    return true;
}

// The limit of 255 is what makes the three casts to Byte lossless.
bool byteRange(const QJsonValue& value, Byte id, Blob& blob)
{
    std::vector<std::uint32_t> v;
    if (!numbers(value, 3, 255, v))
        return false;
    blob = rangeSetting(id, static_cast<Byte>(v[0]), static_cast<Byte>(v[1]), static_cast<Byte>(v[2]));
    return true;
}

bool namedSetting(const QString& name, const QJsonValue& value, Blob& blob)
{
    std::vector<std::uint32_t> v;
    Byte codec = 0;
    if (name == QLatin1String("keyboard")) {
        if (!numbers(value, 2, 4294967295.0, v))
            return false;
        blob = keyboardSetting(v[0], v[1]);
    } else if (name == QLatin1String("geometry")) {
        // [width, height] or [width, height, width in mm, height in mm]
        const QJsonArray a = value.toArray();
        // The pairs are checked in two calls because their limits differ: 65535 for the 16-bit
        // width and height, 32 bits for the millimetres. Both append to v, so [1280, 800, 300,
        // 190] puts the millimetres in v[2] and v[3]. With two values those elements don't exist,
        // hence the zeros.
        const bool withSize = a.size() == 4;
        if ((a.size() != 2 && !withSize) || !numbers(QJsonArray{a.at(0), a.at(1)}, 2, 65535, v) ||
            (withSize && !numbers(QJsonArray{a.at(2), a.at(3)}, 2, 4294967295.0, v)))
            return false;
        blob = geometrySetting(static_cast<std::uint16_t>(v[0]), static_cast<std::uint16_t>(v[1]), withSize ? v[2] : 0,
                               withSize ? v[3] : 0);
    } else if (name == QLatin1String("automatic-adjust") && value.isBool()) {
        blob = automaticAdjustSetting(value.toBool());
    } else if (name == QLatin1String("compression")) {
        return byteRange(value, CompressionSettingId, blob);
    } else if (name == QLatin1String("frame-rate")) {
        return byteRange(value, FrameRateSettingId, blob);
    } else if (name == QLatin1String("frame-window")) {
        return byteRange(value, FrameWindowSettingId, blob);
    } else if (name == QLatin1String("small-block-format") && parseCodec(value, codec)) {
        blob = imageFormatSetting(SmallBlockImageFormatSettingId, codec);
    } else if (name == QLatin1String("big-block-format") && parseCodec(value, codec)) {
        blob = imageFormatSetting(BigBlockImageFormatSettingId, codec);
    } else if (name == QLatin1String("big-block-minimum")) {
        if (!numbers(value, 2, 65535, v))
            return false;
        blob = bigBlockMinimumSizeSetting(static_cast<std::uint16_t>(v[0]), static_cast<std::uint16_t>(v[1]));
    } else if (name == QLatin1String("high-quality-upgrades") && value.isBool()) {
        blob = highQualityUpgradesSetting(value.toBool());
    } else {
        // Also reached by a known name whose value failed the type or codec test in its condition,
        // such as "compression" spelled wrongly or "automatic-adjust" given a number.
        return false;
    }
    return true;
}

// Blobs are gathered in a local list and moved out only after the last entry parses, so a failure
// leaves the caller's list as it was. Success replaces its old contents, and an empty array
// empties it. The error pointer must not be null, as a failure writes through it.
bool parseList(const QJsonArray& values, std::list<Blob>& blobs, QString* error,
               const std::function<bool(const QJsonValue&, Blob&, QString*)>& parse)
{
    std::list<Blob> out;
    for (int i = 0; i < values.size(); ++i) {
        Blob blob;
        QString problem;
        if (!parse(values[i], blob, &problem)) {
            *error = QStringLiteral("entry %1: %2").arg(i + 1).arg(problem);
            return false;
        }
        out.push_back(std::move(blob));
    }
    blobs = std::move(out);
    return true;
}

}  // namespace

// Takes an exact, case-sensitive name or a whole number from 0 to 255. A number need not belong to
// a named codec, so specs can also use ids outside the table.
bool parseCodec(const QJsonValue& value, Byte& codec)
{
    static const QHash<QString, Byte> names{
        {QStringLiteral("rfx7"), Rfx7Codec}, {QStringLiteral("jpeg"), JpegCodec},
        {QStringLiteral("png"), PngCodec},   {QStringLiteral("gif"), GifCodec},
        {QStringLiteral("webp"), WebPCodec}, {QStringLiteral("rfx7-progressive"), Rfx7ProgressiveCodec},
    };
    if (value.isString()) {
        const auto it = names.constFind(value.toString());
        if (it == names.constEnd())
            return false;
        codec = it.value();
        return true;
    }
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 255 || std::floor(number) != number)
        return false;
    codec = static_cast<Byte>(number);
    return true;
}

bool parseGrant(const QJsonValue& value, Blob& blob, QString* error)
{
    // Anything but a string gives an empty name here, which matches none of the names, so objects
    // go on to the later branches.
    const QString name = value.toString();
    if (name == QLatin1String("password")) {
        blob = {static_cast<char>(PasswordCapabilityId)};
    } else if (name == QLatin1String("rfx7")) {
        blob = {static_cast<char>(Rfx7CapabilityId)};
    } else if (name == QLatin1String("jpeg")) {
        blob = {static_cast<char>(JpegCapabilityId)};
    } else if (value.isObject() && value.toObject().size() == 1 && value.toObject().contains("multi-codec")) {
        std::vector<Byte> codecs;
        for (const QJsonValue& item : value.toObject().value(QStringLiteral("multi-codec")).toArray()) {
            Byte codec = 0;
            if (!parseCodec(item, codec)) {
                *error = QStringLiteral("unknown codec in \"multi-codec\"");
                return false;
            }
            codecs.push_back(codec);
        }
        // Codecs keep the order of the JSON array.
        blob = multiCodecCapability(codecs);
    } else if (!hexBlob(value, blob)) {
        *error = QStringLiteral("a grant is hex bytes, \"password\", \"rfx7\", \"jpeg\" or {\"multi-codec\": [...]}");
        return false;
    }
    return true;
}

bool parseSetting(const QJsonValue& value, Blob& blob, QString* error)
{
    if (hexBlob(value, blob))
        return true;
    const QJsonObject object = value.toObject();
    // The size test must come before begin() is dereferenced, since an empty object has no first
    // member.
    if (value.isObject() && object.size() == 1 && namedSetting(object.begin().key(), object.begin().value(), blob))
        return true;
    *error = QStringLiteral("a setting is hex bytes or one named setting such as {\"geometry\": [1280, 800]}");
    return false;
}

bool parseGrants(const QJsonArray& values, std::list<Blob>& blobs, QString* error)
{
    return parseList(values, blobs, error, parseGrant);
}

// With [{"geometry": [1280, 800]}, {"geometry": [1280]}] the second entry fails on its count, so
// the error starts with "entry 2:" and the first blob is discarded.
bool parseSettings(const QJsonArray& values, std::list<Blob>& blobs, QString* error)
{
    return parseList(values, blobs, error, parseSetting);
}

}  // namespace Peer
