/*
 * Holds one pointer image with its slot and hotspot, and converts them to and from a frame's
 * bytes. The reader and the writer take the same four fields in the same order, so a change to one
 * needs the same change to the other.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// A new pointer shape for slot `id`, which PointerSetCachedPointer can
// select again later without resending the image.
class PointerCreateMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::PointerCreate;

    PointerCreateMessage() = default;
    PointerCreateMessage(Byte channel, Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY, Blob image)
        : MessageBase(channel), id(id), hotspotX(hotspotX), hotspotY(hotspotY), image(std::move(image))
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        // The chain stops at the first field that cannot be read, so after a false return the
        // earlier fields may already hold new values.
        return readInteger(reader, id) && readInteger(reader, hotspotX) && readInteger(reader, hotspotY) &&
               readBlob(reader, image);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, id);
        writeInteger(writer, hotspotX);
        writeInteger(writer, hotspotY);
        writeBlob(writer, image);
    }

    Byte id = 0;
    std::uint16_t hotspotX = 0;
    std::uint16_t hotspotY = 0;
    Blob image;  // a PNG file
};

}  // namespace Protocol
