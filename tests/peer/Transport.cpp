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

}  // namespace Peer
