/*
 * Holds both directions of the channel's wire format. The encoders start a FrameBuilder with the
 * channel number and message id, append the fields in wire order and take the finished frame. For
 * the client's frames, summariseClientCommFrame names the message by its id and passes a reader
 * placed after the id to describeSettings or describeNumbered. When one of these returns false,
 * the summary is marked malformed but keeps what was stored before the failure.
 */
#include "tests/peer/ClientCommFrames.h"

#include <QJsonArray>

namespace Peer {

using namespace Protocol;

namespace {

// Message ids of the channel, the same both ways.
constexpr Byte SettingsId = 2;
constexpr Byte MessageId = 3;
constexpr Byte ResponseId = 4;
constexpr Byte NackId = 5;
// Settings carry type names, and nothing else so far.
constexpr Byte TypeNamesKind = 1;

using Reader = IteratorReader<const char*>;

String utf8(const QString& text)
{
    // The size is taken after the conversion because it counts bytes: "é" is one QChar but two
    // bytes here.
    const QByteArray bytes = text.toUtf8();
    return String(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

Blob blob(const QByteArray& bytes)
{
    return Blob(bytes.constBegin(), bytes.constEnd());
}

QString text(const std::vector<char>& bytes)
{
    // The explicit size keeps zero bytes within the text. Invalid UTF-8 turns into replacement
    // characters, so the original bytes cannot always be recovered from the summary.
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

QString text(const String& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

bool describeSettings(Reader& reader, QJsonObject& out)
{
    Byte kind = 0;
    if (!readInteger(reader, kind) || kind != TypeNamesKind)
        return false;
    QJsonArray types;
    // No count precedes the names; they run to the end of the frame. An empty list is valid, but
    // one name cut short fails the message and leaves "types" out altogether.
    while (!reader.atEnd()) {
        String name;
        if (!readString(reader, name))
            return false;
        types.append(text(name));
    }
    out.insert(QStringLiteral("types"), types);
    return true;
}

bool describeNumbered(Byte id, Reader& reader, QJsonObject& out)
{
    std::uint16_t number = 0;
    if (!readInteger(reader, number))
        return false;
    // Stored before the rest is read, so a frame that breaks off later still shows its number.
    out.insert(QStringLiteral("number"), number);
    // A Response's payload, a Nack's reason or a Message's type: on the
    // wire, strings and blobs are alike.
    String field;
    if (!readString(reader, field))
        return false;
    if (id == ResponseId) {
        out.insert(QStringLiteral("payload"), text(field));
        return true;
    }
    if (id == NackId) {
        out.insert(QStringLiteral("reason"), text(field));
        return true;
    }
    Blob payload;
    // Only a Message gets this far. Its type and payload are stored together once both are read,
    // so a broken payload leaves out the type too.
    if (!readBlob(reader, payload))
        return false;
    out.insert(QStringLiteral("type"), text(field));
    out.insert(QStringLiteral("payload"), text(payload));
    return true;
}

}  // namespace

Frame encodeClientCommSettings(Byte channel, const QStringList& types)
{
    FrameBuilder b{channel, SettingsId, TypeNamesKind};
    // Nothing marks the end of the list but the end of the frame, so no field can follow the
    // names.
    for (const QString& type : types)
        writeString(b.writer, utf8(type));
    return b.take();
}

Frame encodeClientCommMessage(Byte channel, std::uint16_t number, const QString& type, const QByteArray& payload)
{
    FrameBuilder b{channel, MessageId};
    writeInteger(b.writer, number);
    writeString(b.writer, utf8(type));
    writeBlob(b.writer, blob(payload));
    return b.take();
}

Frame encodeClientCommResponse(Byte channel, std::uint16_t number, const QByteArray& payload)
{
    FrameBuilder b{channel, ResponseId};
    writeInteger(b.writer, number);
    writeBlob(b.writer, blob(payload));
    return b.take();
}

Frame encodeClientCommNack(Byte channel, std::uint16_t number, const QString& reason)
{
    FrameBuilder b{channel, NackId};
    writeInteger(b.writer, number);
    writeString(b.writer, utf8(reason));
    return b.take();
}

QJsonObject summariseClientCommFrame(const QByteArray& frame)
{
    QJsonObject out;
    if (frame.size() < 2) {
        out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
        out.insert(QStringLiteral("malformed"), true);
        return out;
    }
    auto reader = makeReader(frame.constData() + 2, frame.constData() + frame.size());
    const auto id = static_cast<Byte>(frame[1]);
    bool read = true;
    switch (id) {
        case SettingsId:
            out.insert(QStringLiteral("message"), QStringLiteral("Settings"));
            read = describeSettings(reader, out);
            break;
        case MessageId:
            out.insert(QStringLiteral("message"), QStringLiteral("Message"));
            read = describeNumbered(id, reader, out);
            break;
        case ResponseId:
            out.insert(QStringLiteral("message"), QStringLiteral("Response"));
            read = describeNumbered(id, reader, out);
            break;
        case NackId:
            out.insert(QStringLiteral("message"), QStringLiteral("Nack"));
            read = describeNumbered(id, reader, out);
            break;
        // read stays true here: an unknown id is reported as such, not as malformed.
        default:
            out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
    }
    if (!read)
        out.insert(QStringLiteral("malformed"), true);
    return out;
}

}  // namespace Peer
