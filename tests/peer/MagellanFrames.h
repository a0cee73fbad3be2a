#pragma once

// The "magellan" (3D-mouse) channel as the server speaks it: its one message
// to the client, and what the client's motion and button frames say.

#include "tests/peer/FrameBuilder.h"

#include <QByteArray>
#include <QJsonObject>

namespace Peer {

// `channel` is the number the server gave the channel.
Frame encodeMagellanReady(Protocol::Byte channel);

// {"message":"Move","x":1,"y":-1,...,"period":16} or {"message":"Keys","buttons":5}.
QJsonObject summariseMagellanFrame(const QByteArray& frame);

}  // namespace Peer
