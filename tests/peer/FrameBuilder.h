#pragma once

// Shared start of every server-to-client encoder: the leading bytes (for a
// frame [channel][message id], for a setting or capability blob its id),
// then the fields appended through `writer`.

#include "protocol/field_codec.h"
#include "protocol/types.h"

#include <initializer_list>
#include <vector>

namespace Peer {

using Frame = std::vector<char>;

class FrameBuilder {
public:
    FrameBuilder(std::initializer_list<Protocol::Byte> head) : writer(Protocol::makeWriter(bytes))
    {
        for (Protocol::Byte byte : head)
            Protocol::writeByte(writer, byte);
    }
    FrameBuilder(const FrameBuilder&) = delete;
    FrameBuilder& operator=(const FrameBuilder&) = delete;

    std::vector<char> take() { return std::move(bytes); }

    std::vector<char> bytes;  // declared before `writer`, which appends to it
    Protocol::FrameWriter writer;
};

}  // namespace Peer
