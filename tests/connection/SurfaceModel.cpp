/*
 * Replays a server's frames into plain QImages and compares images pixel by pixel. play() hands
 * each frame to the inherited message machine, whose callbacks change the surfaces and the tile
 * caches, two maps that share the surface id as key. Both kinds of bitmap message end in update(),
 * which composes and writes the picture and takes the tile decoding as a function. State carries
 * over from one play() to the next.
 */
#include "tests/connection/SurfaceModel.h"

#include "codecs/rfx7.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace ConnectionTest {

QRegion modelRegion(const std::vector<Protocol::Rect>& rects)
{
    QRegion region;
    for (const Protocol::Rect& r : rects)
        region |= QRect(r.x, r.y, r.width, r.height);
    return region;
}

PixelDifference differingPixels(const QImage& actual, const QImage& expected)
{
    PixelDifference difference;
    if (actual.size() != expected.size()) {
        // Images of different sizes have no common pixels to walk, so all of the expected ones
        // count: 1200 for 40 by 30. The floor of 1 keeps a null expected image from passing as
        // equal to a real one; first stays at (-1, -1).
        difference.count = std::max<qint64>(1, qint64(expected.width()) * expected.height());
        return difference;
    }
    // One 32-bit format for both, so that the scan lines can be read as QRgb whatever the images
    // were made in. Alpha is compared too.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(e.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // The count is raised only for a pixel that differs, and its old value is 0 only for
            // the first of them, in row order.
            if (left[x] != right[x] && difference.count++ == 0)
                difference.first = QPoint(x, y);
        }
    }
    return difference;
}

SurfaceModel::SurfaceModel(QSet<Protocol::Byte> codecs) : Protocol::ClientMachine("Varno"), codecs(std::move(codecs))
{
    state = Established;
}

void SurfaceModel::play(const std::vector<Peer::Frame>& frames)
{
    for (const Peer::Frame& frame : frames)
        handleInput(Protocol::makeReader(frame.data(), frame.data() + frame.size()));
}

QImage SurfaceModel::image(int surface) const
{
    const auto found = surfaces.find(surface);
    return found == surfaces.end() ? QImage() : found->second;
}

std::vector<int> SurfaceModel::surfaceIds() const
{
    std::vector<int> ids;
    for (const auto& [id, image] : surfaces)
        ids.push_back(id);
    return ids;
}

void SurfaceModel::gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    // A create of a surface that exists is refused, and changes nothing:
    // neither the surface nor its tiles' cache.
    if (surfaces.count(int(surface)) != 0)
        return;
    // A cache can be there without its surface, since Rfx7 tiles for an unknown surface take their
    // places too. A new surface must not start from those.
    caches.erase(int(surface));
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::black);
    surfaces.emplace(int(surface), image);
}

void SurfaceModel::gotSurfaceDestroy(Protocol::Word surface)
{
    caches.erase(int(surface));
    surfaces.erase(int(surface));
}

void SurfaceModel::gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    // A resize of a surface that does not exist, or to no pixels, is
    // refused, and changes nothing.
    const auto found = surfaces.find(int(surface));
    if (found == surfaces.end() || width == 0 || height == 0)
        return;
    if (const auto cache = caches.find(int(surface)); cache != caches.end()) {
        // Rounds up to whole tiles of 64 pixels: a width of 100 gives 128, so tiles at x 0 and 64
        // keep their places and one at 128 loses its own. A width of exactly 128 stays 128.
        const unsigned columns = (unsigned(width) + 63) & ~63u;
        const unsigned rows = (unsigned(height) + 63) & ~63u;
        for (auto it = cache->second.begin(); it != cache->second.end();) {
            // The key is read with x in its low 16 bits and y in the high ones.
            const bool beyond = (it->first & 0xffffu) >= columns || (it->first >> 16) >= rows;
            it = beyond ? cache->second.erase(it) : std::next(it);
        }
    }
    // The old picture keeps its top left corner: a smaller size cuts it off, a larger one adds
    // black. The painter is a temporary, so it has let go of the new image before that is stored.
    QImage resized(width, height, QImage::Format_ARGB32);
    resized.fill(Qt::black);
    QPainter(&resized).drawImage(0, 0, found->second);
    found->second = resized;
}

void SurfaceModel::gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                                  Protocol::Point point)
{
    const auto from = surfaces.find(int(source));
    const auto to = surfaces.find(int(target));
    if (from == surfaces.end() || to == surfaces.end())
        return;
    const QRegion region = modelRegion(rects);
    const QPoint offset(point.x, point.y);
    // One rectangle outside either surface refuses the whole copy, as the bounding rectangle is
    // what is checked. A 10 by 10 rectangle at (0, 0) with the point (60, 0) would reach x 69 and
    // is refused on a target 64 wide. An empty region passes and draws nothing.
    const auto within = [](const QRect& inner, const QRect& outer) { return inner.isEmpty() || outer.contains(inner); };
    if (!within(region.boundingRect(), from->second.rect()) ||
        !within(region.boundingRect().translated(offset), to->second.rect()))
        return;
    // Source and target may be the same surface. Without this copy, a later rectangle could read
    // pixels an earlier one has just written.
    const QImage before = from->second.copy();
    QPainter painter(&to->second);
    for (const QRect& rect : region)
        painter.drawImage(rect.topLeft() + offset, before, rect);
}

void SurfaceModel::gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                                      Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                                      Protocol::Rfx7UpdateMessage::Quantisation quantCr,
                                      std::vector<Protocol::Rect> rects, Protocol::PackedList<Protocol::Tile> tiles,
                                      bool progressive)
{
    // Progressive tiles need both codecs granted, the others only Rfx7Codec. Tiles refused here
    // are not decoded and leave the caches as they are.
    if ((progressive && !codecs.contains(Protocol::Rfx7ProgressiveCodec)) || !codecs.contains(Protocol::Rfx7Codec))
        return;
    // Every tile is decoded, drawn or not: each one's cache place follows it.
    update(surface, rects, tiles, [&](const Protocol::TileView& tile) {
        // Stays null when the progressive codec was not granted; no cache place is made then.
        Rfx7Decoder::tilecache_t* entry = nullptr;
        if (codecs.contains(Protocol::Rfx7ProgressiveCodec)) {
            entry =
                &caches[int(surface)][Codecs::tileKey(std::uint16_t(tile.position.x), std::uint16_t(tile.position.y))];
            // A tile that is not progressive drops what its place held before: the mark is cleared
            // before the decoder gets the entry.
            if (!progressive)
                entry->valid = false;
        }
        return decoder.decodeTile(Protocol::Blob(tile.data.begin(), tile.data.end()), quantY, quantCb, quantCr, entry);
    });
}

void SurfaceModel::gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface,
                                            std::vector<Protocol::Rect> rects,
                                            Protocol::PackedList<Protocol::Tile> tiles)
{
    // Whatever is not one of the three named codecs is read as WEBP.
    const char* format = codec == Protocol::PngCodec    ? "PNG"
                         : codec == Protocol::JpegCodec ? "JPEG"
                         : codec == Protocol::GifCodec  ? "GIF"
                                                        : "WEBP";
    update(surface, rects, tiles, [format](const Protocol::TileView& tile) {
        return QImage::fromData(reinterpret_cast<const uchar*>(tile.data.data()), int(tile.data.size()), format);
    });
}

void SurfaceModel::update(Protocol::Word surface, const std::vector<Protocol::Rect>& rects,
                          const Protocol::PackedList<Protocol::Tile>& tiles,
                          const std::function<QImage(const Protocol::TileView&)>& decode)
{
    const auto found = surfaces.find(int(surface));
    const QRegion region = modelRegion(rects);
    // Without a surface or a region nothing is painted, but the loop below still calls decode for
    // every tile, because decoding also changes the cache.
    const bool drawn = found != surfaces.end() && !region.isEmpty();
    const QRect bounds = region.boundingRect();
    QImage composed;
    QPainter painter;
    if (drawn) {
        composed = QImage(bounds.size(), QImage::Format_ARGB32);
        composed.fill(Qt::transparent);
        painter.begin(&composed);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Lets tiles be drawn at their surface coordinates: with bounds starting at (64, 128), a
        // tile at that position lands at (0, 0) of the composed picture.
        painter.translate(-bounds.topLeft());
    }
    for (const Protocol::TileView& tile : tiles) {
        const QImage image = decode(tile);
        if (drawn)
            painter.drawImage(QPoint(tile.position.x, tile.position.y), image);
    }
    if (!drawn)
        return;
    // The composed picture has to be finished before it is drawn, and a painter works on one
    // device at a time.
    painter.end();
    painter.begin(&found->second);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The bounds can span gaps between the rectangles; the clip keeps those surface pixels. Inside
    // the region the source mode replaces everything, so a spot that no tile covered becomes
    // transparent.
    painter.setClipRegion(region);
    painter.drawImage(bounds.topLeft(), composed);
}

void SurfaceModel::handleError(std::string text, Protocol::Byte)
{
    // A non-fatal failure: the test is marked as failed but runs on.
    ADD_FAILURE() << "the model cannot read what the server sent: " << text;
}

}  // namespace ConnectionTest
