#pragma once

class QAbstractSocket;

namespace Peer {

// Drops the connection of `socket` with a reset (RST) rather than a close:
// no lingering, whatever is still unsent is thrown away. False when the
// socket has no connection of its own to reset.
bool resetConnection(QAbstractSocket& socket);

// Stops reading from `socket`: Qt takes no more from the system, so what the
// other end sends piles up in the system's buffers, then in its own. Nothing
// that reads its readyRead hears of it any more.
void stopReadingFrom(QAbstractSocket& socket);

// Fixes the system's receive buffer of `socket` at about `bytes` (the system
// doubles it), so that it never grows with the traffic.
void setReceiveBuffer(QAbstractSocket& socket, int bytes);

// Half-closes `socket`: what was written goes out, then a FIN; reading goes
// on until the other end closes too.
bool shutDownWriting(QAbstractSocket& socket);

}  // namespace Peer
