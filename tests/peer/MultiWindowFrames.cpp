/*
 * Writes the server's window messages as frames and summarises the client's as JSON. Outgoing
 * messages go through one encode template, which relies on the message class for both its id and
 * its layout; the desktop sync is put together by hand. Incoming frames go through
 * summariseChannelMessage, which hands the id and a reader to describeMultiWindow to choose the
 * message class and the members to report.
 */
#include "tests/peer/MultiWindowFrames.h"

#include "tests/peer/ChannelFrameSummary.h"

#include <QJsonArray>

namespace Peer {

using namespace Protocol;
using namespace Protocol::MultiWindow;

namespace {

// Every server message is one of the library's own classes, written after
// [channel][message id].
template <class Message>
Frame encode(const Message& message)
{
    // The id belongs to the class and the channel to the object, so a caller can't pair a payload
    // with the wrong id.
    FrameBuilder b{message.channel, Message::messageId};
    message.write(b.writer);
    return b.take();
}

// The order is x, y, width, height without keys, so a full HD monitor at the origin reads [0, 0,
// 1920, 1080].
QJsonArray rectArray(const Rect& rect)
{
    return {rect.x, rect.y, rect.width, rect.height};
}

// Serves the messages whose summary is just a window id; the class decides how the bytes are read
// and `name` what the summary calls them.
template <class Message>
bool describeWindow(FrameReader& reader, QJsonObject& out, const char* name)
{
    return describeMessage<Message>(reader, out, name, [](const Message& m, QJsonObject& o) {
        // Window ids are unsigned and QJsonValue takes no unsigned type; qint64 keeps ids above
        // 0x7FFFFFFF from turning negative.
        o.insert(QStringLiteral("window"), static_cast<qint64>(m.window));
    });
}

// Covers the messages expected from the client. A new one needs a case here, or it is reported as
// "unknown".
bool describeMultiWindow(Byte id, FrameReader& reader, QJsonObject& out)
{
    switch (id) {
        case MessageId::Capabilities:
            return describeMessage<CapabilitiesMessage>(
                reader, out, "Capabilities", [](const CapabilitiesMessage& m, QJsonObject& o) {
                    // Blobs are binary, which JSON can't hold directly, so they are listed as hex
                    // text.
                    o.insert(QStringLiteral("capabilities"), hexBlobList(m.capabilities));
                });
        case MessageId::ActivateWindow:
            return describeWindow<ActivateWindowMessage>(reader, out, "Activate");
        case MessageId::DeactivateWindow:
            return describeWindow<DeactivateWindowMessage>(reader, out, "Deactivate");
        case MessageId::RaiseWindow:
            return describeWindow<RaiseWindowMessage>(reader, out, "Raise");
        case MessageId::RestackWindow:
            return describeMessage<RestackWindowMessage>(
                reader, out, "Restack", [](const RestackWindowMessage& m, QJsonObject& o) {
                    o.insert(QStringLiteral("window"), static_cast<qint64>(m.window));
                    o.insert(QStringLiteral("sibling"), static_cast<qint64>(m.sibling));
                });
        case MessageId::Syscommand:
            return describeMessage<SyscommandMessage>(
                reader, out, "Syscommand", [](const SyscommandMessage& m, QJsonObject& o) {
                    o.insert(QStringLiteral("window"), static_cast<qint64>(m.window));
                    o.insert(QStringLiteral("command"), m.command);
                });
        case MessageId::MoveWindow:
            return describeMessage<MoveWindowMessage>(
                reader, out, "MoveWindow", [](const MoveWindowMessage& m, QJsonObject& o) {
                    // The rectangle is spread over named keys here, while MonitorLayout uses
                    // arrays because it holds a list of them.
                    o.insert(QStringLiteral("window"), static_cast<qint64>(m.window));
                    o.insert(QStringLiteral("x"), m.rect.x);
                    o.insert(QStringLiteral("y"), m.rect.y);
                    o.insert(QStringLiteral("width"), m.rect.width);
                    o.insert(QStringLiteral("height"), m.rect.height);
                });
        case MessageId::MonitorLayout:
            return describeMessage<MonitorLayoutMessage>(reader, out, "MonitorLayout",
                                                         [](const MonitorLayoutMessage& m, QJsonObject& o) {
                                                             QJsonArray monitors;
                                                             // Monitors keep the order of the message; none at
                                                             // all gives an empty array rather than a missing
                                                             // key.
                                                             for (const Rect& monitor : m.monitors)
                                                                 monitors.append(rectArray(monitor));
                                                             o.insert(QStringLiteral("monitors"), monitors);
                                                         });
        default:
            // The payload is not read in this case, and true is returned as no decoding was
            // attempted.
            out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
            return true;
    }
}

}  // namespace

Frame encodeMultiWindowCapabilities(Byte channel, const std::list<Blob>& capabilities)
{
    return encode(CapabilitiesMessage(channel, capabilities));
}

Frame encodeUpdateWindow(Byte channel, Word window, const UpdateWindowData& data)
{
    return encode(UpdateWindowMessage(channel, window, data));
}

Frame encodeDeleteWindow(Byte channel, Word window)
{
    // Names the general window message template directly, with the id as its argument; the payload
    // is the window id.
    return encode(WindowMessage<MessageId::DeleteWindow>(channel, window));
}

Frame encodeActivateWindow(Byte channel, Word window)
{
    return encode(ActivateWindowMessage(channel, window));
}

Frame encodeRaiseWindow(Byte channel, Word window)
{
    return encode(RaiseWindowMessage(channel, window));
}

// The vector's order is the stacking order and is handed on unchanged.
Frame encodeZOrder(Byte channel, const std::vector<Word>& windows)
{
    return encode(ZOrderMessage(channel, windows));
}

// Bypasses encode and writes the phase byte straight after the header. Any byte can be passed, so
// phases other than 0 and 1 can be sent too.
Frame encodeDesktopSync(Byte channel, Byte phase)
{
    FrameBuilder b{channel, MessageId::DesktopSync};
    writeByte(b.writer, phase);
    return b.take();
}

QJsonObject summariseMultiWindowFrame(const QByteArray& frame)
{
    // Bytes left over after a message count as malformed, so a frame that is too long does not
    // pass for a good one.
    return summariseChannelMessage(frame, describeMultiWindow, TrailingBytes::Malformed);
}

}  // namespace Peer
