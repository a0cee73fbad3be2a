/*
 * Runs the checks that summaries of channel frames have in common and leaves the fields to the
 * channel's callback, which works on the same reader and the same JSON object.
 */
#include "tests/peer/ChannelFrameSummary.h"

#include "tests/peer/FrameRecorder.h"

namespace Peer {

QJsonObject summariseChannelMessage(const QByteArray& frame,
                                    const std::function<bool(Protocol::Byte, FrameReader&, QJsonObject&)>& describe,
                                    TrailingBytes trailing)
{
    QJsonObject out;
    if (frame.size() < 2) {
        out.insert(QStringLiteral("message"), QStringLiteral("unknown"));
        out.insert(QStringLiteral("malformed"), true);
        return out;
    }
    auto reader = Protocol::makeReader(frame.constData() + 2, frame.constData() + frame.size());
    // The check for leftover bytes works because describe advances this same reader by reference.
    // A message named "unknown" is exempt, as its layout, and so its end, is not known.
    if (!describe(static_cast<Protocol::Byte>(frame[1]), reader, out))
        out.insert(QStringLiteral("malformed"), true);
    else if (trailing == TrailingBytes::Malformed && out.value(QStringLiteral("message")) != QLatin1String("unknown") &&
             !reader.atEnd())
        out.insert(QStringLiteral("malformed"), true);
    return out;
}

QJsonArray hexBlobList(const Protocol::PackedList<Protocol::Blob>& blobs)
{
    QJsonArray out;
    for (const Protocol::BytesView blob : blobs)
        out.append(FrameRecorder::hex(QByteArray(blob.data(), static_cast<int>(blob.size()))));
    return out;
}

}  // namespace Peer
