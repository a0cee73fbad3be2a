#pragma once

// Messages of the "magellan" channel, which carries the local 3D mouse to
// the server. The server's one message, Ready, has no fields and no class.

#include "protocol/field_codec.h"
#include "protocol/message_base.h"
#include "protocol/types.h"

#include <cstdint>

namespace Protocol::Magellan {

namespace MessageId {
constexpr Byte Ready = 1;  // from the server
constexpr Byte Move = 2;   // from the client
constexpr Byte Keys = 3;   // from the client
}  // namespace MessageId

// The device's motion summed since the previous report: translations along
// x, y, z and rotations about them, in the order the 3D-mouse daemon gives.
class MoveMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Move;

    MoveMessage() = default;
    MoveMessage(Byte channel, std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t rx, std::int16_t ry,
                std::int16_t rz, std::uint32_t period)
        : MessageBase(channel), x(x), y(y), z(z), rx(rx), ry(ry), rz(rz), period(period)
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, x) && readInteger(reader, y) && readInteger(reader, z) && readInteger(reader, rx) &&
               readInteger(reader, ry) && readInteger(reader, rz) && readInteger(reader, period);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, x);
        writeInteger(writer, y);
        writeInteger(writer, z);
        writeInteger(writer, rx);
        writeInteger(writer, ry);
        writeInteger(writer, rz);
        writeInteger(writer, period);
    }

    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;
    std::int16_t rx = 0;
    std::int16_t ry = 0;
    std::int16_t rz = 0;
    std::uint32_t period = 0;  // the daemon's periods summed, low 32 bits
};

class KeysMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Keys;

    KeysMessage() = default;
    KeysMessage(Byte channel, std::uint32_t buttons) : MessageBase(channel), buttons(buttons) {}

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, buttons);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, buttons);
    }

    std::uint32_t buttons = 0;  // bit n: button n held; higher buttons are lost
};

}  // namespace Protocol::Magellan
