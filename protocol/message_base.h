#pragma once

#include "protocol/types.h"

namespace Protocol {

class MessageVisitor;

// Base of every message class of every channel. `channel` is the first byte
// of the message's frame; the message id is a constant of each class
// (`messageId`), never stored in the object.
class MessageBase {
public:
    MessageBase() = default;
    explicit MessageBase(Byte channel) : channel(channel) {}
    MessageBase(const MessageBase&) = default;
    MessageBase(MessageBase&&) = default;
    MessageBase& operator=(const MessageBase&) = default;
    MessageBase& operator=(MessageBase&&) = default;
    virtual ~MessageBase();

    // Does nothing unless a class names its own visitor operation.
    virtual void accept(MessageVisitor& visitor) const;

    Byte channel = 0;
};

}  // namespace Protocol
