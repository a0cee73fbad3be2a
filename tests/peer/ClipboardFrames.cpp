#include "tests/peer/ClipboardFrames.h"

#include "protocol/clipboard_messages.h"
#include "tests/peer/FrameRecorder.h"

#include <QJsonArray>

namespace Peer {

using namespace Protocol;
namespace Id = Protocol::Clipboard::MessageId;

namespace {

void writeBlobList(FrameWriter& writer, const std::list<Blob>& blobs)
{
    writeLength(writer, static_cast<std::uint32_t>(blobs.size()));
    for (const Blob& blob : blobs)
        writeBlob(writer, blob);
}

// A String or a Blob, decoded as UTF-8.
template <class Bytes>
QString text(const Bytes& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

QString hexOf(const std::vector<char>& bytes)
{
    return FrameRecorder::hex(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
}

QJsonArray hexList(const std::list<Blob>& blobs)
{
    QJsonArray out;
    for (const Blob& blob : blobs)
        out.append(hexOf(blob));
    return out;
}

template <class Message, class Describe>
bool describe(IteratorReader<const char*>& reader, QJsonObject& out, const char* name, Describe&& fields)
{
    out.insert(QStringLiteral("message"), QLatin1String(name));
    Message message;
    if (!message.read(reader))
        return false;
    fields(message, out);
    return true;
}

bool describeClipboard(Byte id, IteratorReader<const char*>& reader, QJsonObject& out)
{
    using namespace Protocol::Clipboard;
    switch (id) {
        case Id::Capabilities:
            return describe<CapabilitiesMessage>(reader, out, "Capabilities",
                                                 [](const CapabilitiesMessage& m, QJsonObject& o) {
                                                     o.insert(QStringLiteral("capabilities"), hexList(m.capabilities));
                                                 });
        case Id::Settings:
            return describe<SettingsMessage>(reader, out, "Settings", [](const SettingsMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("settings"), hexList(m.settings));
            });
        case Id::Formats:
            return describe<FormatsMessage>(reader, out, "Formats", [](const FormatsMessage& m, QJsonObject& o) {
                QJsonArray formats;
                for (const String& format : m.formats)
                    formats.append(text(format));
                o.insert(QStringLiteral("clipboard"), m.clipboard);
                o.insert(QStringLiteral("formats"), formats);
            });
        case Id::DataRequest:
            return describe<DataRequestMessage>(reader, out, "DataRequest",
                                                [](const DataRequestMessage& m, QJsonObject& o) {
                                                    o.insert(QStringLiteral("clipboard"), m.clipboard);
                                                    o.insert(QStringLiteral("format"), text(m.format));
                                                });
        case Id::DataResponse:
            return describe<DataResponseMessage>(reader, out, "DataResponse",
                                                 [](const DataResponseMessage& m, QJsonObject& o) {
                                                     o.insert(QStringLiteral("status"), m.status);
                                                     o.insert(QStringLiteral("clipboard"), m.clipboard);
                                                     o.insert(QStringLiteral("format"), text(m.format));
                                                     o.insert(QStringLiteral("data"), hexOf(m.data));
                                                     o.insert(QStringLiteral("text"), text(m.data));
                                                 });
        default:
            out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
            return true;
    }
}

}  // namespace

Frame encodeClipboardCapabilities(Byte channel, const std::list<Blob>& capabilities)
{
    FrameBuilder b{channel, Id::Capabilities};
    writeBlobList(b.writer, capabilities);
    return b.take();
}

Frame encodeClipboardSettings(Byte channel, const std::list<Blob>& settings)
{
    FrameBuilder b{channel, Id::Settings};
    writeBlobList(b.writer, settings);
    return b.take();
}

Frame encodeClipboardFormats(Byte channel, Byte clipboard, const std::list<String>& formats)
{
    FrameBuilder b{channel, Id::Formats};
    writeByte(b.writer, clipboard);
    writeLength(b.writer, static_cast<std::uint32_t>(formats.size()));
    for (const String& format : formats)
        writeString(b.writer, format);
    return b.take();
}

Frame encodeClipboardDataRequest(Byte channel, Byte clipboard, const String& format)
{
    FrameBuilder b{channel, Id::DataRequest};
    writeByte(b.writer, clipboard);
    writeString(b.writer, format);
    return b.take();
}

Frame encodeClipboardDataResponse(Byte channel, Byte status, Byte clipboard, const String& format, const Blob& data)
{
    FrameBuilder b{channel, Id::DataResponse};
    writeByte(b.writer, status);
    writeByte(b.writer, clipboard);
    writeString(b.writer, format);
    writeBlob(b.writer, data);
    return b.take();
}

QJsonObject summariseClipboardFrame(const QByteArray& frame)
{
    QJsonObject out;
    if (frame.size() < 2) {
        out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
        out.insert(QStringLiteral("malformed"), true);
        return out;
    }
    auto reader = makeReader(frame.constData() + 2, frame.constData() + frame.size());
    if (!describeClipboard(static_cast<Byte>(frame[1]), reader, out))
        out.insert(QStringLiteral("malformed"), true);
    return out;
}

}  // namespace Peer
