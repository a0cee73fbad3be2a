#pragma once

// What the summaries of the client's frames on the named channels share:
// reading one message with the client library's own class, and the frame's
// start (channel number, message id).

#include "protocol/field_codec.h"
#include "protocol/packed_list.h"
#include "protocol/types.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <list>

namespace Peer {

using FrameReader = Protocol::IteratorReader<const char*>;

// Names the message `name`, reads it as a Message and lets `fields` describe
// it; false when it cannot be read.
template <class Message, class Describe>
bool describeMessage(FrameReader& reader, QJsonObject& out, const char* name, Describe&& fields)
{
    out.insert(QStringLiteral("message"), QLatin1String(name));
    Message message;
    if (!message.read(reader))
        return false;
    fields(message, out);
    return true;
}

// Whether bytes after a known message's layout make the frame malformed.
enum class TrailingBytes { Ignored, Malformed };

// `describe` gets the message id and the reader after it; it names an id it
// does not know "unknown" and returns true. A frame without an id, or one
// that `describe` cannot read, is marked "malformed".
QJsonObject summariseChannelMessage(const QByteArray& frame,
                                    const std::function<bool(Protocol::Byte, FrameReader&, QJsonObject&)>& describe,
                                    TrailingBytes trailing);

// Each blob as hex text.
QJsonArray hexBlobList(const Protocol::PackedList<Protocol::Blob>& blobs);

}  // namespace Peer
