#pragma once

#include "codecs/Rfx7Decoder.h"
#include "protocol/client_machine.h"
#include "tests/peer/FrameBuilder.h"

#include <QImage>
#include <QRegion>
#include <QSet>

#include <functional>
#include <map>
#include <vector>

namespace ConnectionTest {

// What the server's surface messages should leave on the client's surfaces:
// each message applied as it comes, in the plainest way there is, with no
// bound, no pool, no cache of pictures and no shortcut. Regions are Qt's
// union of the rectangles one by one; an update's tiles are drawn in message
// order into a picture of the region's bounding rectangle that starts
// transparent, with the source composition, and the picture is written to
// the surface wherever the region lies; every Rfx7 tile, drawn or not, takes
// its cache place. A command the store refuses (a create of a surface that
// exists, a resize of one that does not or to no pixels) changes nothing,
// the surface's cache included. The decoder's store must hold the same
// pixels.
class SurfaceModel : public Protocol::ClientMachine {
public:
    // `codecs`: those the server granted.
    explicit SurfaceModel(QSet<Protocol::Byte> codecs);

    void play(const std::vector<Peer::Frame>& frames);
    // Null when the model holds no such surface.
    QImage image(int surface) const;
    std::vector<int> surfaceIds() const;

    void gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override;
    void gotSurfaceDestroy(Protocol::Word surface) override;
    void gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override;
    void gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                        Protocol::Point point) override;
    void gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCr, std::vector<Protocol::Rect> rects,
                            Protocol::PackedList<Protocol::Tile> tiles, bool progressive) override;
    void gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface, std::vector<Protocol::Rect> rects,
                                  Protocol::PackedList<Protocol::Tile> tiles) override;
    void handleError(std::string text, Protocol::Byte code) override;

private:
    // Each tile is drawn as it is decoded, so that a message of many tiles
    // costs the model one tile's pixels at a time, as it costs the decoder.
    void update(Protocol::Word surface, const std::vector<Protocol::Rect>& rects,
                const Protocol::PackedList<Protocol::Tile>& tiles,
                const std::function<QImage(const Protocol::TileView&)>& decode);

    QSet<Protocol::Byte> codecs;
    std::map<int, QImage> surfaces;
    std::map<int, std::map<unsigned int, Rfx7Decoder::tilecache_t>> caches;
    Rfx7Decoder decoder;
};

// The union of the message's rectangles, one by one.
QRegion modelRegion(const std::vector<Protocol::Rect>& rects);

// How many pixels of the two images differ (all of them when the sizes do),
// and where the first one is.
struct PixelDifference {
    qint64 count = 0;
    QPoint first{-1, -1};
};
PixelDifference differingPixels(const QImage& actual, const QImage& expected);

}  // namespace ConnectionTest
