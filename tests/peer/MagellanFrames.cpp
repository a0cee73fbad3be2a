#include "tests/peer/MagellanFrames.h"

#include "protocol/magellan_messages.h"

namespace Peer {

using namespace Protocol;
namespace Id = Protocol::Magellan::MessageId;

Frame encodeMagellanReady(Byte channel)
{
    return FrameBuilder{channel, Id::Ready}.take();
}

QJsonObject summariseMagellanFrame(const QByteArray& frame)
{
    QJsonObject out;
    if (frame.size() < 2) {
        out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
        out.insert(QStringLiteral("malformed"), true);
        return out;
    }
    auto reader = makeReader(frame.constData() + 2, frame.constData() + frame.size());
    bool read = true;
    switch (static_cast<Byte>(frame[1])) {
        case Id::Move: {
            out.insert(QStringLiteral("message"), QStringLiteral("Move"));
            Magellan::MoveMessage move;
            read = move.read(reader);
            if (read) {
                out.insert(QStringLiteral("x"), move.x);
                out.insert(QStringLiteral("y"), move.y);
                out.insert(QStringLiteral("z"), move.z);
                out.insert(QStringLiteral("rx"), move.rx);
                out.insert(QStringLiteral("ry"), move.ry);
                out.insert(QStringLiteral("rz"), move.rz);
                out.insert(QStringLiteral("period"), static_cast<qint64>(move.period));
            }
            break;
        }
        case Id::Keys: {
            out.insert(QStringLiteral("message"), QStringLiteral("Keys"));
            Magellan::KeysMessage keys;
            read = keys.read(reader);
            if (read)
                out.insert(QStringLiteral("buttons"), static_cast<qint64>(keys.buttons));
            break;
        }
        default:
            out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
            return out;
    }
    // The layouts have a fixed size: anything after them is a fault too.
    if (!read || !reader.atEnd())
        out.insert(QStringLiteral("malformed"), true);
    return out;
}

}  // namespace Peer
