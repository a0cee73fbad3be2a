#pragma once

// The server's side of the "clientcomm" channel: what it sends, and how the
// recorder describes what the client sends on it.

#include "tests/peer/ClientFrameSummary.h"
#include "tests/peer/FrameBuilder.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>

namespace Peer {

// The type names the server enables.
Frame encodeClientCommSettings(Protocol::Byte channel, const QStringList& types);
// `number` 0: no answer wanted.
Frame encodeClientCommMessage(Protocol::Byte channel, std::uint16_t number, const QString& type,
                              const QByteArray& payload);
Frame encodeClientCommResponse(Protocol::Byte channel, std::uint16_t number, const QByteArray& payload);
Frame encodeClientCommNack(Protocol::Byte channel, std::uint16_t number, const QString& reason);

// {"message":"Settings","types":[...]}, {"message":"Message","number":7,
// "type":"vn-url","payload":"..."}, {"message":"Response","number":7,
// "payload":"..."} or {"message":"Nack","number":7,"reason":"..."}; texts as
// UTF-8. A frame that cannot be read adds "malformed":true.
QJsonObject summariseClientCommFrame(const QByteArray& frame);

}  // namespace Peer
