/*
 * Builds the server's clipboard frames and describes the client's. Each encoder starts a
 * FrameBuilder with the channel number and message id, then writes the fields in wire order. In
 * the other direction, summariseClipboardFrame leaves the frame's start and the malformed mark to
 * summariseChannelMessage, which calls back describeClipboard with the id. That function reads the
 * message through describeMessage and turns its fields into JSON, so a layout change must be made
 * in both the encoder and the library class that reads it.
 */
#include "tests/peer/ClipboardFrames.h"

#include "protocol/clipboard_messages.h"
#include "tests/peer/ChannelFrameSummary.h"
#include "tests/peer/FrameRecorder.h"

#include <QJsonArray>

namespace Peer {

using namespace Protocol;
namespace Id = Protocol::Clipboard::MessageId;

namespace {

void writeBlobList(FrameWriter& writer, const std::list<Blob>& blobs)
{
    // The number of blobs goes first, in the same encoding as a length; an empty list is just a
    // count of 0.
    writeLength(writer, static_cast<std::uint32_t>(blobs.size()));
    for (const Blob& blob : blobs)
        writeBlob(writer, blob);
}

// A String or a Blob, decoded as UTF-8.
template <class Bytes>
QString text(const Bytes& bytes)
{
    // Taking the size from the container lets one template serve strings, blobs and views, and
    // keeps zero bytes in the text.
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

QString hexOf(const std::vector<char>& bytes)
{
    return FrameRecorder::hex(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
}

// describeMessage stores the name before reading, so a clipboard message that cannot be read still
// appears by name, marked malformed by the caller. The message classes come from the Clipboard
// namespace, the ids from its MessageId namespace under the short name Id.
bool describeClipboard(Byte id, FrameReader& reader, QJsonObject& out)
{
    using namespace Protocol::Clipboard;
    switch (id) {
        case Id::Capabilities:
            return describeMessage<CapabilitiesMessage>(
                reader, out, "Capabilities", [](const CapabilitiesMessage& m, QJsonObject& o) {
                    o.insert(QStringLiteral("capabilities"), hexBlobList(m.capabilities));
                });
        case Id::Settings:
            return describeMessage<SettingsMessage>(reader, out, "Settings",
                                                    [](const SettingsMessage& m, QJsonObject& o) {
                                                        o.insert(QStringLiteral("settings"), hexBlobList(m.settings));
                                                    });
        case Id::Formats:
            return describeMessage<FormatsMessage>(reader, out, "Formats", [](const FormatsMessage& m, QJsonObject& o) {
                QJsonArray formats;
                // The views are converted to QString at once, so the JSON does not depend on the
                // message, which is gone when describeMessage returns.
                for (const BytesView format : m.formats)
                    formats.append(text(format));
                o.insert(QStringLiteral("clipboard"), m.clipboard);
                o.insert(QStringLiteral("formats"), formats);
            });
        case Id::DataRequest:
            return describeMessage<DataRequestMessage>(reader, out, "DataRequest",
                                                       [](const DataRequestMessage& m, QJsonObject& o) {
                                                           o.insert(QStringLiteral("clipboard"), m.clipboard);
                                                           o.insert(QStringLiteral("format"), text(m.format));
                                                       });
        case Id::DataResponse:
            return describeMessage<DataResponseMessage>(reader, out, "DataResponse",
                                                        [](const DataResponseMessage& m, QJsonObject& o) {
                                                            o.insert(QStringLiteral("status"), m.status);
                                                            o.insert(QStringLiteral("clipboard"), m.clipboard);
                                                            o.insert(QStringLiteral("format"), text(m.format));
                                                            // The same bytes are given twice: the hex is exact,
                                                            // while the text is easier to compare but loses what
                                                            // is not valid UTF-8. The bytes 68 69 give the text
                                                            // "hi".
                                                            o.insert(QStringLiteral("data"), hexOf(m.data));
                                                            o.insert(QStringLiteral("text"), text(m.data));
                                                        });
        default:
            // Named "unknown" with a true result, the frame is not marked malformed.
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

// Differs from the Capabilities frame only in the message id.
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
    // The clipboard byte comes before the count, and the count before the names. With no formats
    // the frame ends after a count of 0.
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
    // The status leads, ahead of the clipboard and format that a DataRequest starts with. The
    // parameters stand in wire order; status and clipboard have the same type, so swapping them
    // would still compile.
    writeByte(b.writer, status);
    writeByte(b.writer, clipboard);
    writeString(b.writer, format);
    writeBlob(b.writer, data);
    return b.take();
}

QJsonObject summariseClipboardFrame(const QByteArray& frame)
{
    // Ignored means that extra bytes after a complete message do not mark the frame malformed; a
    // message that cannot be read still does.
    return summariseChannelMessage(frame, describeClipboard, TrailingBytes::Ignored);
}

}  // namespace Peer
