/*
 * Encodes the surface messages the peer sends on channel 0. Each encoder opens a FrameBuilder with
 * the message id, writes the fields in wire order and takes the finished frame. Nothing is checked
 * here: ids, sizes, rectangles and codec go out as given, so limits are up to the caller.
 */
#include "tests/peer/SurfaceFrames.h"

#include "protocol/ids.h"

namespace Peer {

using namespace Protocol;

namespace {

// Create and resize have the same fields and differ only in the id.
Frame surfaceSize(Byte id, Word surface, std::uint16_t width, std::uint16_t height)
{
    FrameBuilder b{0, id};
    writeInteger(b.writer, surface);
    writeInteger(b.writer, width);
    writeInteger(b.writer, height);
    return b.take();
}

// Begin and end carry the same number, and the client's acknowledgement is matched by it.
Frame frameBracket(Byte id, std::uint16_t frame)
{
    FrameBuilder b{0, id};
    writeInteger(b.writer, frame);
    return b.take();
}

void writeQuant(FrameWriter& writer, const std::array<Byte, 10>& values)
{
    for (Byte value : values)
        writeByte(writer, value);
}

// Tiles carry no count: the frame ends after the last one.
void writeRectsAndTiles(FrameWriter& writer, const std::vector<Rect>& rects, const std::list<Tile>& tiles)
{
    // As nothing tells how many tiles follow, they must be the last field; anything written after
    // them would be read as another tile.
    writeList(writer, rects);
    for (const auto& tile : tiles)
        writeTile(writer, tile);
}

}  // namespace

Frame encodeSurfaceCreate(Word surface, std::uint16_t width, std::uint16_t height)
{
    return surfaceSize(ControlId::SurfaceCreate, surface, width, height);
}

Frame encodeSurfaceDestroy(Word surface)
{
    FrameBuilder b{0, ControlId::SurfaceDestroy};
    writeInteger(b.writer, surface);
    return b.take();
}

Frame encodeSurfaceResize(Word surface, std::uint16_t width, std::uint16_t height)
{
    return surfaceSize(ControlId::SurfaceResize, surface, width, height);
}

Frame encodeRfx7SurfaceBits(Word surface, bool progressive, const Rfx7Quantisation& quantisation,
                            const std::vector<Rect>& rects, const std::list<Tile>& tiles)
{
    FrameBuilder b{0, ControlId::SurfaceBits};
    writeInteger(b.writer, surface);
    writeByte(b.writer, progressive ? Rfx7ProgressiveCodec : Rfx7Codec);
    // The thirty quantisation values stand between codec and rectangles. encodeImageSurfaceBits
    // has none under the same message id, so only the codec byte tells the two layouts apart.
    writeQuant(b.writer, quantisation.y);
    writeQuant(b.writer, quantisation.cb);
    writeQuant(b.writer, quantisation.cr);
    writeRectsAndTiles(b.writer, rects, tiles);
    return b.take();
}

Frame encodeImageSurfaceBits(Word surface, Byte codec, const std::vector<Rect>& rects, const std::list<Tile>& tiles)
{
    FrameBuilder b{0, ControlId::SurfaceBits};
    writeInteger(b.writer, surface);
    writeByte(b.writer, codec);
    writeRectsAndTiles(b.writer, rects, tiles);
    return b.take();
}

Frame encodeSurfaceCopy(Word source, const std::vector<Rect>& rects, Word destination, Point offset)
{
    // The rectangles stand between the two surface ids, next to the source.
    FrameBuilder b{0, ControlId::SurfaceCopy};
    writeInteger(b.writer, source);
    writeList(b.writer, rects);
    writeInteger(b.writer, destination);
    writePoint(b.writer, offset);
    return b.take();
}

Frame encodeSurfaceFrameBegin(std::uint16_t frame)
{
    return frameBracket(ControlId::SurfaceFrameBegin, frame);
}

Frame encodeSurfaceFrameEnd(std::uint16_t frame)
{
    return frameBracket(ControlId::SurfaceFrameEnd, frame);
}

}  // namespace Peer
