#include "protocol/magellan_channel.h"

#include "protocol/channel_decoding.h"

namespace Protocol::Magellan {

MagellanClientChannel::MagellanClientChannel(std::string name, Byte number) : Channel(std::move(name), number) {}

void MagellanClientChannel::handleBytes(std::vector<char> bytes)
{
    auto reader = makeReader(bytes.begin(), bytes.end());
    Byte id = 0;
    if (!readMessageId(*this, reader, id))
        return;
    // Ready has no fields; anything after its id is ignored.
    if (id == MessageId::Ready)
        gotReady();
    else
        reportInvalidMessageId(*this);
}

}  // namespace Protocol::Magellan
