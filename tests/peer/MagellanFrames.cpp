/*
 * Encodes the peer's Ready message, which is a bare header, and turns frames received from the
 * client into JSON for comparison. summariseChannelMessage handles the frame and calls
 * describeMagellan with the message id, which picks the message class and the members to list.
 */
#include "tests/peer/MagellanFrames.h"

#include "protocol/magellan_messages.h"
#include "tests/peer/ChannelFrameSummary.h"

namespace Peer {

using namespace Protocol;
namespace Id = Protocol::Magellan::MessageId;

Frame encodeMagellanReady(Byte channel)
{
    return FrameBuilder{channel, Id::Ready}.take();
}

namespace {

// Each known id pairs a message class with a lambda that copies its members; describeMessage does
// the reading and its result is passed on.
bool describeMagellan(Byte id, FrameReader& reader, QJsonObject& out)
{
    switch (id) {
        case Id::Move:
            return describeMessage<Magellan::MoveMessage>(
                reader, out, "Move", [](const Magellan::MoveMessage& m, QJsonObject& o) {
                    o.insert(QStringLiteral("x"), m.x);
                    o.insert(QStringLiteral("y"), m.y);
                    o.insert(QStringLiteral("z"), m.z);
                    o.insert(QStringLiteral("rx"), m.rx);
                    o.insert(QStringLiteral("ry"), m.ry);
                    o.insert(QStringLiteral("rz"), m.rz);
                    // QJsonValue has no constructor for unsigned integers; qint64 selects one and
                    // keeps any 32-bit value positive.
                    o.insert(QStringLiteral("period"), static_cast<qint64>(m.period));
                });
        case Id::Keys:
            return describeMessage<Magellan::KeysMessage>(
                reader, out, "Keys", [](const Magellan::KeysMessage& m, QJsonObject& o) {
                    o.insert(QStringLiteral("buttons"), static_cast<qint64>(m.buttons));
                });
        default:
            // An id without a case is named "unknown" and its payload is left unread.
            out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
            return true;
    }
}

}  // namespace

// The layouts have a fixed size: anything after them is a fault too.
QJsonObject summariseMagellanFrame(const QByteArray& frame)
{
    return summariseChannelMessage(frame, describeMagellan, TrailingBytes::Malformed);
}

}  // namespace Peer
