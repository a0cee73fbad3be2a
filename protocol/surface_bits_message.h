#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"

#include <array>
#include <vector>

namespace Protocol {

// An update of a surface's pixels with coded tiles. The prologue (surface,
// codec) picks the epilogue's layout, so the base is never decoded alone:
// the machine reads the prologue, then the epilogue of the codec's class.
class SurfaceBitsMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::SurfaceBits;

    SurfaceBitsMessage() = default;
    SurfaceBitsMessage(Byte channel, Word surface, Byte codec) : MessageBase(channel), surface(surface), codec(codec) {}

    template <class Reader>
    bool readPrologue(Reader& reader)
    {
        return readInteger(reader, surface) && readInteger(reader, codec);
    }

    template <class Writer>
    void writePrologue(Writer& writer) const
    {
        writeInteger(writer, surface);
        writeByte(writer, codec);
    }

    Word surface = 0;
    Byte codec = 0;
};

// The whole message, prologue and the codec's epilogue, for encoders and
// for decoders that know the codec in advance.
template <class Update>
class SurfaceBitsUpdate : public SurfaceBitsMessage {
public:
    using SurfaceBitsMessage::SurfaceBitsMessage;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readPrologue(reader) && static_cast<Update&>(*this).readEpilogue(reader);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writePrologue(writer);
        static_cast<const Update&>(*this).writeEpilogue(writer);
    }
};

// Codec 2 (Rfx7) or 7 (Rfx7 progressive).
class Rfx7UpdateMessage : public SurfaceBitsUpdate<Rfx7UpdateMessage> {
public:
    using Quantisation = std::array<Byte, 10>;

    using SurfaceBitsUpdate::SurfaceBitsUpdate;

    // The tiles carry no count: they run to the end of the frame.
    template <class Reader>
    bool readEpilogue(Reader& reader)
    {
        for (auto* quant : {&quantY, &quantCb, &quantCr}) {
            for (auto& value : *quant) {
                if (!readInteger(reader, value))
                    return false;
            }
        }
        return readList(reader, rects) && readItemsToEnd(reader, tiles);
    }

    template <class Writer>
    void writeEpilogue(Writer& writer) const
    {
        for (const auto* quant : {&quantY, &quantCb, &quantCr}) {
            for (Byte value : *quant)
                writeByte(writer, value);
        }
        writeList(writer, rects);
        writeItemsToEnd(writer, tiles);
    }

    Quantisation quantY{};
    Quantisation quantCb{};
    Quantisation quantCr{};
    std::vector<Rect> rects;  // the area of the surface the update changes
    PackedList<Tile> tiles;
};

// Codecs 3 to 6 (JPEG, PNG, GIF, WebP): each tile holds one image file.
class ImageCodecUpdateMessage : public SurfaceBitsUpdate<ImageCodecUpdateMessage> {
public:
    using SurfaceBitsUpdate::SurfaceBitsUpdate;

    template <class Reader>
    bool readEpilogue(Reader& reader)
    {
        return readList(reader, rects) && readItemsToEnd(reader, tiles);
    }

    template <class Writer>
    void writeEpilogue(Writer& writer) const
    {
        writeList(writer, rects);
        writeItemsToEnd(writer, tiles);
    }

    std::vector<Rect> rects;
    PackedList<Tile> tiles;
};

}  // namespace Protocol
