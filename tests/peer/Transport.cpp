/*
 * Fallbacks for the optional operations: each ignores its arguments and returns false, so a
 * transport overrides just the ones it can carry out.
 */
#include "tests/peer/Transport.h"

namespace Peer {

bool Transport::setSplit(int, int)
{
    return false;
}

bool Transport::mergeNext(int)
{
    return false;
}

bool Transport::sendBrokenPrefix()
{
    return false;
}

bool Transport::reset()
{
    return false;
}

bool Transport::stopReading()
{
    return false;
}

bool Transport::resumeReading()
{
    return false;
}

bool Transport::ping(const QByteArray&)
{
    return false;
}

bool Transport::sendLargeMessage(qint64, qint64)
{
    return false;
}

}  // namespace Peer
