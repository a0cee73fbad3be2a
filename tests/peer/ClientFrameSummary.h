#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace Peer {

// What a client-to-server frame says, for the recorder and for scenario
// steps that wait for the client. Never holds a password.
struct ClientFrameSummary {
    QJsonObject summary;
    // Offset of the first byte that must not be written out, or -1.
    int redactFrom = -1;
};

// A frame of the control channel: {"message":"KeyDown","scancode":28} and so
// on; a frame that cannot be read adds "malformed":true, an unknown id gives
// the message "unknown".
ClientFrameSummary summariseControlFrame(const QByteArray& frame);
// A frame of an open channel, known by the name it was opened under.
ClientFrameSummary summariseChannelFrame(const QByteArray& frame, const QString& channelName);

}  // namespace Peer
