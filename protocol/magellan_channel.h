#pragma once

#include "protocol/channel.h"
#include "protocol/magellan_messages.h"
#include "protocol/types.h"

#include <string>
#include <vector>

namespace Protocol::Magellan {

// Client end of the "magellan" channel. The server says once that it takes
// 3D-mouse input; the subclass then sends MoveMessage and KeysMessage
// through sendMessage.
class MagellanClientChannel : public Channel {
public:
    MagellanClientChannel(std::string name, Byte number);

    void handleBytes(std::vector<char> bytes) override;

    virtual void gotReady() = 0;
};

}  // namespace Protocol::Magellan
