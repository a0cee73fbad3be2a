/*
 * Carries a copy of rectangles between surfaces as frame bytes. The list sits between the two
 * surface numbers, so where the destination starts depends on how many rects came before it, and
 * reading must follow the order of writing.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <vector>

namespace Protocol {

// Copies `rects` of `source` to `destination` (which may be the same
// surface), each moved by `offset`.
class SurfaceCopyMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::SurfaceCopy;

    SurfaceCopyMessage() = default;
    SurfaceCopyMessage(Byte channel, Word source, std::vector<Rect> rects, Word destination, Point offset)
        : MessageBase(channel), source(source), rects(std::move(rects)), destination(destination), offset(offset)
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, source) && readList(reader, rects) && readInteger(reader, destination) &&
               readPoint(reader, offset);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, source);
        writeList(writer, rects);
        writeInteger(writer, destination);
        writePoint(writer, offset);
    }

    Word source = 0;
    std::vector<Rect> rects;  // in source coordinates
    Word destination = 0;
    // One shift for the whole list, signed on each axis: with (5, -3) a rect at (10, 20) lands at
    // (15, 17).
    Point offset;
};

}  // namespace Protocol
