/*
 * Turns a client frame into a JSON object plus the offset from which its bytes must be withheld.
 * On the control channel, summariseControlFrame places a reader after the channel number and id,
 * and describeControl selects the message by id. The known messages other than Security go through
 * describe, which reads them with the client library's classes; describeSecurity parses by hand
 * because it needs byte offsets. A false result on this path becomes the malformed mark. Frames of
 * named channels go to the summariser of that channel.
 */
#include "tests/peer/ClientFrameSummary.h"

#include "protocol/capabilities_message.h"
#include "protocol/channel_close_request_message.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/disconnect_message.h"
#include "protocol/identity_message.h"
#include "protocol/ids.h"
#include "protocol/key_down_message.h"
#include "protocol/key_up_message.h"
#include "protocol/keyboard_reset_message.h"
#include "protocol/mouse_button_down_message.h"
#include "protocol/mouse_move_message.h"
#include "protocol/mouse_wheel_message.h"
#include "protocol/network_detect_results_message.h"
#include "protocol/security_message.h"
#include "protocol/settings_message.h"
#include "protocol/surface_frame_ack_message.h"
#include "tests/peer/ClientCommFrames.h"
#include "tests/peer/ClipboardFrames.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/MagellanFrames.h"
#include "tests/peer/MultiWindowFrames.h"

#include <QJsonArray>

namespace Peer {

using namespace Protocol;

namespace {

using Reader = IteratorReader<const char*>;

QString text(const String& value)
{
    // The size is passed along, so a zero byte does not end the text early.
    return QString::fromUtf8(value.data(), static_cast<int>(value.size()));
}

QJsonArray hexList(const PackedList<Blob>& blobs)
{
    QJsonArray out;
    for (const auto& blob : blobs)
        out.append(FrameRecorder::hex(QByteArray(blob.data(), static_cast<int>(blob.size()))));
    return out;
}

// JSON numbers are doubles: larger values travel as decimal text.
QJsonValue unsigned64(std::uint64_t value)
{
    // Up to 2^53 a double holds every whole number exactly. 9007199254740992 is still written as a
    // number, while 9007199254740993, which a double would round, becomes the text
    // "9007199254740993".
    if (value <= (std::uint64_t{1} << 53))
        return static_cast<double>(value);
    return QString::number(value);
}

// The coordinates go directly into the message's object, as in
// {"message":"MouseMove","x":10,"y":20}, so no other field of such a message may be called "x" or
// "y".
void addPoint(QJsonObject& out, const Point& point)
{
    out.insert(QStringLiteral("x"), point.x);
    out.insert(QStringLiteral("y"), point.y);
}

// Reads one message with the client library's own class and describes it.
template <class Message, class Describe>
bool describe(Reader& reader, QJsonObject& out, Describe&& fields)
{
    Message message;
    // fields runs only after a complete read, so a malformed frame shows the message name but no
    // half-read values.
    if (!message.read(reader))
        return false;
    fields(message, out);
    return true;
}

// The password must never be written out, not even from a frame that fails
// to read: everything after the user name is withheld.
bool describeSecurity(Reader reader, const char* begin, ClientFrameSummary& result)
{
    // Parsed field by field, since the reader's position after each field gives the offset to
    // withhold from. The reader is a copy, so the caller's own does not move.
    String user;
    if (!readString(reader, user)) {
        result.redactFrom = 2;  // no user name: nothing after the id shows
        return false;
    }
    result.summary.insert(QStringLiteral("user"), text(user));
    // Set before the length is tried: if the next check fails, the length and all that follows
    // stay hidden. Were the name's own length one byte, the user "bob" would fill offsets 2 to 5
    // and this would give 6.
    result.redactFrom = static_cast<int>(reader.current - begin);
    std::uint32_t length = 0;
    // A length that claims more than is left, say 20 with 5 bytes remaining, makes the frame
    // malformed, and no password length is reported.
    if (!readLength(reader, length) || length > reader.remaining())
        return false;
    // Moves the limit past the length, which may be shown, to the first byte of the password.
    // There is no end offset, so bytes behind the password are withheld as well.
    result.redactFrom = static_cast<int>(reader.current - begin);
    result.summary.insert(QStringLiteral("password"), QStringLiteral("<redacted>"));
    // The cast selects one QJsonValue constructor; an unsigned 32-bit value would be ambiguous
    // between int, qint64 and double.
    result.summary.insert(QStringLiteral("passwordLength"), static_cast<qint64>(length));
    return true;
}

// Each case stores the message name before it reads, so a frame that breaks off still tells what
// it was meant to be. The result is false only when a known message cannot be read. begin is the
// start of the whole frame, which describeSecurity needs to turn reader positions into offsets. A
// new message needs a case that stores its name and a lambda that adds its fields.
bool describeControl(Byte id, Reader& reader, const char* begin, ClientFrameSummary& result)
{
    QJsonObject& out = result.summary;
    switch (id) {
        case ControlId::Disconnect:
            out.insert(QStringLiteral("message"), QStringLiteral("Disconnect"));
            return describe<DisconnectMessage>(reader, out, [](const DisconnectMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("reason"), text(m.reason));
                o.insert(QStringLiteral("code"), m.code);
            });
        case ControlId::Identity:
            out.insert(QStringLiteral("message"), QStringLiteral("Identity"));
            return describe<IdentityMessage>(reader, out, [](const IdentityMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("version"), m.version);
                o.insert(QStringLiteral("name"), text(m.name));
            });
        case ControlId::Capabilities:
            out.insert(QStringLiteral("message"), QStringLiteral("Capabilities"));
            return describe<CapabilitiesMessage>(reader, out, [](const CapabilitiesMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("capabilities"), hexList(m.capabilities));
            });
        case ControlId::Security:
            out.insert(QStringLiteral("message"), QStringLiteral("Security"));
            // Gets the whole result rather than just the JSON object, because it also sets
            // redactFrom.
            return describeSecurity(reader, begin, result);
        case ControlId::Settings:
            out.insert(QStringLiteral("message"), QStringLiteral("Settings"));
            return describe<SettingsMessage>(reader, out, [](const SettingsMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("settings"), hexList(m.settings));
            });
        case ControlId::ChannelOpenRequest:
            out.insert(QStringLiteral("message"), QStringLiteral("ChannelOpenRequest"));
            return describe<ChannelOpenRequestMessage>(reader, out,
                                                       [](const ChannelOpenRequestMessage& m, QJsonObject& o) {
                                                           o.insert(QStringLiteral("name"), text(m.name));
                                                       });
        case ControlId::ChannelCloseRequest:
            out.insert(QStringLiteral("message"), QStringLiteral("ChannelCloseRequest"));
            return describe<ChannelCloseRequestMessage>(reader, out,
                                                        [](const ChannelCloseRequestMessage& m, QJsonObject& o) {
                                                            o.insert(QStringLiteral("number"), m.number);
                                                        });
        case ControlId::SurfaceFrameAck:
            out.insert(QStringLiteral("message"), QStringLiteral("SurfaceFrameAck"));
            return describe<SurfaceFrameAckMessage>(reader, out, [](const SurfaceFrameAckMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("frame"), m.frameId);
            });
        case ControlId::KeyDown:
            out.insert(QStringLiteral("message"), QStringLiteral("KeyDown"));
            return describe<KeyDownMessage>(reader, out, [](const KeyDownMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("scancode"), m.scancode);
            });
        case ControlId::KeyUp:
            out.insert(QStringLiteral("message"), QStringLiteral("KeyUp"));
            return describe<KeyUpMessage>(reader, out, [](const KeyUpMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("scancode"), m.scancode);
            });
        case ControlId::KeyboardReset:
            out.insert(QStringLiteral("message"), QStringLiteral("KeyboardReset"));
            return describe<KeyboardResetMessage>(reader, out, [](const KeyboardResetMessage& m, QJsonObject& o) {
                o.insert(QStringLiteral("flags"), m.flags);
            });
        case ControlId::MouseMove:
            out.insert(QStringLiteral("message"), QStringLiteral("MouseMove"));
            return describe<MouseMoveMessage>(
                reader, out, [](const MouseMoveMessage& m, QJsonObject& o) { addPoint(o, m.position); });
        case ControlId::MouseButtonDown:
            out.insert(QStringLiteral("message"), QStringLiteral("MouseButtonDown"));
            return describe<MouseButtonDownMessage>(reader, out, [](const MouseButtonDownMessage& m, QJsonObject& o) {
                addPoint(o, m.position);
                o.insert(QStringLiteral("buttons"), m.buttons);
            });
        case ControlId::MouseWheel:
            out.insert(QStringLiteral("message"), QStringLiteral("MouseWheel"));
            return describe<MouseWheelMessage>(reader, out, [](const MouseWheelMessage& m, QJsonObject& o) {
                addPoint(o, m.position);
                o.insert(QStringLiteral("delta"), m.delta);
            });
        case ControlId::NetworkDetectResults:
            out.insert(QStringLiteral("message"), QStringLiteral("NetworkDetectResults"));
            return describe<NetworkDetectResultsMessage>(
                reader, out, [](const NetworkDetectResultsMessage& m, QJsonObject& o) {
                    // These three are numbers or decimal texts depending on their size, so code
                    // that compares them has to expect both.
                    o.insert(QStringLiteral("value"), unsigned64(m.value));
                    o.insert(QStringLiteral("elapsedMs"), unsigned64(m.elapsedMs));
                    o.insert(QStringLiteral("bytesReceived"), unsigned64(m.bytesReceived));
                });
        default:
            out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
            // True, because an id that is not known here says nothing about whether the frame is
            // well formed.
            return true;
    }
}

}  // namespace

ClientFrameSummary summariseControlFrame(const QByteArray& frame)
{
    ClientFrameSummary result;
    // The channel number and the message id take one byte each; without both there is nothing to
    // select a message by.
    if (frame.size() < 2) {
        result.summary.insert(QStringLiteral("message"), QStringLiteral("unknown"));
        result.summary.insert(QStringLiteral("malformed"), true);
        return result;
    }
    const char* begin = frame.constData();
    auto reader = makeReader(begin + 2, begin + frame.size());
    // redactFrom can be set even when this returns false, so a malformed Security frame still
    // tells its caller what to withhold.
    if (!describeControl(static_cast<Byte>(frame[1]), reader, begin, result))
        result.summary.insert(QStringLiteral("malformed"), true);
    return result;
}

ClientFrameSummary summariseChannelFrame(const QByteArray& frame, const QString& channelName)
{
    ClientFrameSummary result;
    // Selected by name because the number is given to a channel by the server and does not
    // identify its protocol.
    if (channelName == QLatin1String("clientcomm"))
        result.summary = summariseClientCommFrame(frame);
    else if (channelName == QLatin1String("clipboard"))
        result.summary = summariseClipboardFrame(frame);
    else if (channelName == QLatin1String("magellan"))
        result.summary = summariseMagellanFrame(frame);
    else if (channelName == QLatin1String("multiwindow"))
        result.summary = summariseMultiWindowFrame(frame);
    // Added last, since the branches above replace the whole object. A channel with none of these
    // names yields this member alone, without a "message".
    result.summary.insert(QStringLiteral("channelName"), channelName);
    return result;
}

}  // namespace Peer
