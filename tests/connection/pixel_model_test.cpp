// The surface decoder against the plainest model of what the server's
// messages mean (SurfaceModel): each scenario is played through the decoder
// and its frames through the model, and every pixel of every surface must
// be the same. The scenarios are a server's honest streams, at the decoder's
// bounds and past its shortcuts: many separate rectangles, copies of them,
// tiles outside the region, pictures on surfaces smaller than a tile, tiles
// spread over a surface or side by side, on the grid and off it.

#include "tests/connection/DecoderSession.h"
#include "tests/connection/SurfaceModel.h"
#include "tests/peer/GifWriter.h"
#include "tests/support/little_endian.h"
#include "tests/support/rfx7_tile_builder.h"
#include "tests/support/sanitizer_build.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace ConnectionTest;

namespace {

// How many Rfx7 tiles the decoder holds at once in these cases: the
// program's own bound, and under a sanitizer (which makes each tile some
// twenty times slower and its memory several times larger) a smaller one,
// so that the streams of more tiles than that still cross its turns.
constexpr std::size_t TilesAtOnce = TestSupport::UnderThreadSanitizer || TestSupport::UnderAddressSanitizer
                                        ? 4096
                                        : VnSurfaceDecoder::MostRfx7TilesAtOnce;

// `count` squares of `side` pixels at random places of `area`, none
// touching another, as "[[x, y, w, h], ...]".
QString separateSquares(int count, int side, QSize area, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> x(0, area.width() - side), y(0, area.height() - side);
    std::vector<QRect> taken;
    QStringList rects;
    while (int(taken.size()) < count) {
        const QRect square(x(random), y(random), side, side);
        const QRect margin = square.adjusted(-1, -1, 1, 1);
        if (std::any_of(taken.begin(), taken.end(), [&](const QRect& other) { return other.intersects(margin); }))
            continue;
        taken.push_back(square);
        rects << QStringLiteral("[%1, %2, %3, %4]").arg(square.x()).arg(square.y()).arg(side).arg(side);
    }
    return "[" + rects.join(", ") + "]";
}

// Rfx7 tiles of a noise pattern on every `step`-th cell of the grid over
// `area`, as "[{...}, ...]".
QString rfx7Tiles(QSize area, int step = 1, unsigned seed = 1)
{
    QStringList tiles;
    int cell = 0;
    for (int y = 0; y < area.height(); y += 64) {
        for (int x = 0; x < area.width(); x += 64) {
            if (cell++ % step == 0)
                tiles << QStringLiteral(R"({"x": %1, "y": %2, "pattern": "noise", "seed": %3})")
                             .arg(x)
                             .arg(y)
                             .arg(seed + unsigned(cell));
        }
    }
    return "[" + tiles.join(", ") + "]";
}

// The bytes of an Rfx7 tile of a gradient from `colour`, in hex: small,
// and quick to decode.
QString gradientTileHex(const QColor& colour)
{
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int x = 0; x < 64; ++x) {
        const QColor shade = colour.lighter(100 + x);
        for (int y = 0; y < 64; ++y)
            picture.setPixel(x, y, shade.rgb());
    }
    Rfx7Decoder::Quants quants;
    quants.y.fill(6);
    quants.cb.fill(6);
    quants.cr.fill(6);
    const std::vector<char> data = TestSupport::Rfx7TileBuilder(quants).build(picture).data;
    return QString::fromLatin1(QByteArray(data.data(), int(data.size())).toHex(' '));
}

// A full-HD desktop painted grey, as the frame before the case's own.
QString greyDesktop()
{
    return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 1920, "height": 1080},
        {"step": "surface-bits", "surface": 0, "codec": "png", "tiles": [
            {"x": 0, "y": 0, "width": 1920, "height": 1080, "pattern": "solid", "color": "#808080"}]},
        {"step": "frame-end", "frame": 1}, )");
}

// A 640x480 desktop drawn in full; then, in the same frame or the next, a
// create of the same surface again at `width` x `height`, which is refused,
// and updates, a copy and a progressive pass over all of it, then a resize.
QString recreatedDesktop(int width, int height, bool sameFrame)
{
    return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 640, "height": 480},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[0, 0, 640, 480]], "tiles": %1},
        %2
        {"step": "surface-create", "surface": 0, "width": %3, "height": %4},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[0, 0, 640, 480]], "tiles": %5},
        {"step": "surface-copy", "source": 0, "destination": 0, "offset": [-20, 30], "rects": [[200, 100, 400, 300]]},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "rects": [[0, 0, 640, 480]],
         "tiles": %6},
        {"step": "surface-bits", "surface": 0, "codec": "png", "rects": [[500, 400, 140, 80]], "tiles": [
            {"x": 500, "y": 400, "width": 140, "height": 80, "pattern": "noise", "seed": 8}]},
        {"step": "frame-end", "frame": 2},
        {"step": "surface-copy", "source": 0, "destination": 0, "offset": [0, -10], "rects": [[0, 400, 640, 80]]},
        {"step": "surface-resize", "surface": 0, "width": 600, "height": 500},
        {"step": "frame-end", "frame": 3})")
        .arg(rfx7Tiles(QSize(640, 480)),
             sameFrame ? QString() : QStringLiteral(R"({"step": "frame-end", "frame": 1},)"))
        .arg(width)
        .arg(height)
        .arg(rfx7Tiles(QSize(640, 480), 3, 5), rfx7Tiles(QSize(640, 480), 2, 9));
}

// A 128x128 picture of four colours, one in each quarter.
QImage quarters()
{
    QImage image(128, 128, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 64, 64, QColor("#2060c0"));
    painter.fillRect(64, 0, 64, 64, QColor("#20c060"));
    painter.fillRect(0, 64, 64, 64, QColor("#c06020"));
    painter.fillRect(64, 64, 64, 64, QColor("#c0c0c0"));
    return image;
}

// A GIF whose 128x128 frame is larger than its 64x64 logical screen: its
// headers reach 128x128, while the decoder makes a picture of the screen.
QString gifPastItsScreen()
{
    return QString::fromLatin1(Peer::writeGif(quarters())
                                   .replace(6, 4, TestSupport::littleEndian(64, 2) + TestSupport::littleEndian(64, 2))
                                   .toHex());
}

// A WebP whose extended header gives a 128x128 canvas around a 64x64
// picture: its headers say 128x128, and the decoder reads none of it.
QString webpSmallerThanItsCanvas()
{
    QByteArray simple;
    QBuffer buffer(&simple);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "webp").write(quarters().copy(0, 0, 64, 64));
    const QByteArray chunks = "VP8X" + TestSupport::littleEndian(10, 4) + QByteArray(4, '\0') +
                              TestSupport::littleEndian(127, 3) + TestSupport::littleEndian(127, 3) + simple.mid(12);
    return QString::fromLatin1(
        ("RIFF" + TestSupport::littleEndian(quint32(4 + chunks.size()), 4) + "WEBP" + chunks).toHex());
}

// Surface 1's update leaves its picture's memory to the pool, all of it
// `colour`; surface 2's update of the same size takes it again, with `tiles`
// of `codec`.
QString afterAPictureOfAnotherSurface(const char* codec, const QString& tiles)
{
    return QStringLiteral(R"({"step": "surface-create", "surface": 1, "width": 256, "height": 256},
        {"step": "surface-bits", "surface": 1, "codec": "png", "rects": [[0, 0, 128, 128]], "tiles": [
            {"x": 0, "y": 0, "width": 128, "height": 128, "pattern": "solid", "color": "#ff00ff"}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-create", "surface": 2, "width": 256, "height": 256},
        {"step": "surface-bits", "surface": 2, "codec": "%1", "rects": [[0, 0, 128, 128]], "tiles": %2},
        {"step": "frame-end", "frame": 2})")
        .arg(codec, tiles);
}

struct ModelCase {
    const char* name;
    std::function<QString()> steps;  // the steps of the scenario, without the brackets
};

void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << c.name;
}

QString updateOfSquares(const char* codec, int count)
{
    const QString tiles = QString(codec) == "png" ? QStringLiteral(R"([{"x": 0, "y": 0, "width": 1920, "height": 1080,
                                    "pattern": "checker", "color": "#80ff4000"}])")
                                                  : rfx7Tiles(QSize(1920, 1080));
    return greyDesktop() + QStringLiteral(R"({"step": "surface-bits", "surface": 0, "codec": "%1",
        "rects": %2, "tiles": %3}, {"step": "frame-end", "frame": 2})")
                               .arg(codec, separateSquares(count, 4, QSize(1920, 1080), unsigned(count)), tiles);
}

const ModelCase modelCases[] = {
    // Past the old bound of 512 rectangles the region became coarser, and
    // the pixels between the squares were overwritten.
    {"SixHundredSeparateSquaresOfRfx7Tiles", [] { return updateOfSquares("rfx7", 600); }},
    {"FiveHundredAndThirteenSquaresOfAPngPicture", [] { return updateOfSquares("png", 513); }},
    {"TwoThousandFourHundredSquaresOfRfx7Tiles", [] { return updateOfSquares("rfx7", 2400); }},
    {"ACopyOfSixHundredSeparateSquares",
     [] {
         return greyDesktop() +
                QStringLiteral(R"({"step": "surface-bits", "surface": 0, "codec": "rfx7",
             "rects": [[0, 0, 1920, 1080]], "tiles": %1}, {"step": "frame-end", "frame": 2},
             {"step": "surface-copy", "source": 0, "destination": 0, "offset": [3, 2], "rects": %2},
             {"step": "frame-end", "frame": 3})")
                    .arg(rfx7Tiles(QSize(1920, 1080), 3), separateSquares(600, 4, QSize(1900, 1070), 7));
     }},
    // A plain tile outside the message's rectangles is not drawn, but its
    // place in the cache is started all the same: the progressive pass
    // after it builds on it.
    {"APlainTileOutsideTheRectanglesThenAProgressivePass",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 512, "height": 512},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[400, 400, 8, 8]], "tiles": [
                 {"x": 64, "y": 64, "pattern": "solid", "color": "#00c000"},
                 {"x": 384, "y": 384, "pattern": "noise", "seed": 3}]},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "rects": [[0, 0, 512, 512]],
              "tiles": [{"x": 64, "y": 64, "pattern": "solid", "color": "#000000"}]},
             {"step": "frame-end", "frame": 2})");
     }},
    // Rootless tooltips and menus are surfaces smaller than a tile.
    {"PictureTilesOnASurfaceSmallerThanATile",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 5, "width": 200, "height": 30},
             {"step": "surface-bits", "surface": 5, "codec": "png", "rects": [[0, 0, 200, 30]], "tiles": [
                 {"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 64, "y": 0, "pattern": "gradient"},
                 {"x": 128, "y": 0, "pattern": "checker", "color": "#80102030"},
                 {"x": 192, "y": 0, "pattern": "noise", "seed": 2}]},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-create", "surface": 6, "width": 30, "height": 20},
             {"step": "surface-bits", "surface": 6, "codec": "webp", "rects": [[0, 0, 30, 20]], "tiles": [
                 {"x": 0, "y": 0, "width": 64, "height": 64, "pattern": "noise", "seed": 4}]},
             {"step": "frame-end", "frame": 2})");
     }},
    // A few tiles spread over a 4K surface, whose region also reaches
    // cells without a tile, one tile translucent: held as cells.
    {"TilesSpreadOverA4KSurface",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 3840, "height": 2160},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7",
              "rects": [[0, 0, 64, 64], [3776, 2096, 64, 64], [1900, 1000, 200, 130], [640, 64, 64, 64]],
              "tiles": [{"x": 0, "y": 0, "pattern": "noise", "seed": 1},
                        {"x": 3776, "y": 2096, "pattern": "checker", "color": "#80c08040"},
                        {"x": 1920, "y": 1024, "pattern": "noise", "seed": 2},
                        {"x": 640, "y": 64, "pattern": "gradient"}]},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive",
              "rects": [[0, 0, 64, 64], [3776, 2096, 64, 64]],
              "tiles": [{"x": 0, "y": 0, "pattern": "gradient", "color": "#ff0000"},
                        {"x": 3776, "y": 2096, "pattern": "noise", "seed": 9}]},
             {"step": "frame-end", "frame": 2})");
     }},
    // Side by side: one picture of their bounding rectangle, with the cells
    // of the region that no tile fills cleared.
    {"TilesSideBySideInPartOfTheirArea",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[70, 70, 300, 100], [0, 200, 10, 10]],
              "tiles": %1}, {"step": "frame-end", "frame": 1})")
             .arg(rfx7Tiles(QSize(384, 256)));
     }},
    // Off the grid and spread: cells that start transparent, tiles drawn in
    // message order, the later one winning where two overlap.
    {"TilesOffTheGridSpreadOverTheSurface",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 1920, "height": 1080},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7",
              "rects": [[0, 0, 300, 300], [1500, 700, 300, 300]],
              "tiles": [{"x": 10, "y": 20, "pattern": "noise", "seed": 1},
                        {"x": 40, "y": 50, "pattern": "checker", "color": "#8000ff00"},
                        {"x": 1530, "y": 733, "pattern": "noise", "seed": 2},
                        {"x": 1790, "y": 990, "pattern": "gradient"}]},
             {"step": "frame-end", "frame": 1})");
     }},
    // Pictures of several sizes spread over a surface, one reaching past
    // its edge, two overlapping.
    {"PictureTilesSpreadOverTheSurface",
     [] {
         return greyDesktop() + QStringLiteral(R"({"step": "surface-bits", "surface": 0, "codec": "png",
             "rects": [[0, 0, 200, 200], [1700, 900, 220, 180], [900, 500, 40, 40]],
             "tiles": [{"x": 0, "y": 0, "width": 120, "height": 90, "pattern": "noise", "seed": 5},
                       {"x": 60, "y": 40, "width": 100, "height": 100, "pattern": "checker", "color": "#40ffffff"},
                       {"x": 1800, "y": 1000, "width": 256, "height": 256, "pattern": "gradient"},
                       {"x": 905, "y": 505, "width": 20, "height": 20, "pattern": "solid", "color": "#ff0000"}]},
             {"step": "frame-end", "frame": 2})");
     }},
    // More tiles than are decoded at once over six places, each taken as
    // a progressive correction of what its place holds: every one is drawn
    // and cached in the message's order, across the turns.
    {"MoreProgressiveTilesThanAreDecodedAtOnce",
     [] {
         QStringList round;
         for (int y = 0; y < 128; y += 64) {
             for (int x = 0; x < 192; x += 64)
                 round << QStringLiteral(R"({"x": %1, "y": %2, "hex": "%3"})")
                              .arg(x)
                              .arg(y)
                              .arg(gradientTileHex(QColor::fromHsv(x + 3 * y, 200, 200)));
         }
         const int rounds = int(TilesAtOnce / 6) + 2;
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 192, "height": 128},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[0, 0, 192, 128]], "tiles": %1},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "rects": [[0, 0, 192, 128]],
              "tiles": [{"$repeat": %2, "each": [%3]}]},
             {"step": "frame-end", "frame": 2})")
             .arg(rfx7Tiles(QSize(192, 128)))
             .arg(rounds)
             .arg(round.join(", "));
     }},
    // Plain tiles again and again at their places, the last of each the
    // one that shows and that its place is cached from: on the grid (drawn
    // into the update's picture) and off it (drawn in message order,
    // overlapping), with alpha and without, damaged and empty ones last,
    // and tiles outside the rectangles that are only cached. A
    // progressive pass then builds on some places, the others showing the
    // plain tiles.
    {"PlainTilesAgainAndAgainOnTheGrid",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 256, "height": 192},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[0, 0, 256, 128]], "tiles": [
                 {"$repeat": 20, "each": [
                     {"x": 0, "y": 0, "pattern": "noise", "seed": "$i"},
                     {"x": 64, "y": 0, "pattern": "checker", "color": "#80ff0000"},
                     {"x": 64, "y": 0, "pattern": "noise", "seed": "$i"},
                     {"x": 128, "y": 0, "pattern": "gradient"},
                     {"x": 128, "y": 0, "pattern": "checker", "color": "#4000ff00"},
                     {"x": 192, "y": 128, "pattern": "noise", "seed": "$i"}]},
                 {"x": 0, "y": 0, "hex": "ff ff ff"}, {"x": 64, "y": 64, "pattern": "gradient"},
                 {"x": 64, "y": 64, "hex": "00"}, {"x": 192, "y": 128, "hex": "5a"}]},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive",
              "rects": [[0, 0, 64, 64], [64, 64, 64, 64], [192, 128, 64, 64]],
              "tiles": [{"x": 0, "y": 0, "pattern": "noise", "seed": 11},
                        {"x": 64, "y": 64, "pattern": "noise", "seed": 12},
                        {"x": 192, "y": 128, "pattern": "noise", "seed": 13}]},
             {"step": "frame-end", "frame": 2})");
     }},
    {"PlainTilesAgainAndAgainOffTheGrid",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 320, "height": 256},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[0, 0, 320, 200]], "tiles": [
                 {"$repeat": 30, "each": [
                     {"x": 10, "y": 20, "pattern": "noise", "seed": "$i"},
                     {"x": 40, "y": 50, "pattern": "checker", "color": "#8000ff00"},
                     {"x": 10, "y": 20, "hex": "ff 00 ff"},
                     {"x": 100, "y": 150, "pattern": "gradient"},
                     {"x": 100, "y": 150, "pattern": "noise", "seed": "$i"},
                     {"x": 200, "y": 210, "pattern": "noise", "seed": "$i"}]},
                 {"x": 40, "y": 50, "pattern": "noise", "seed": 99}, {"x": 10, "y": 20, "hex": "00"},
                 {"x": 250, "y": 100, "pattern": "gradient"}]},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive",
              "rects": [[0, 0, 64, 64], [64, 128, 64, 64], [192, 192, 64, 64]],
              "tiles": [{"x": 0, "y": 0, "pattern": "noise", "seed": 21},
                        {"x": 64, "y": 128, "pattern": "noise", "seed": 22},
                        {"x": 192, "y": 192, "pattern": "noise", "seed": 23}]},
             {"step": "frame-end", "frame": 2})");
     }},
    // More plain tiles at two places than are decoded at once: each turn's
    // last tile of a place wins, and the next turn starts from it; one
    // place shows it, the other is corrected.
    {"MorePlainTilesAtTwoPlacesThanAreDecodedAtOnce",
     [] {
         const int rounds = int(TilesAtOnce / 3) + 1;
         return QStringLiteral(R"({"step": "surface-create", "surface": 0, "width": 128, "height": 64},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[0, 0, 128, 64]],
              "tiles": [{"$repeat": %1, "each": [{"x": 0, "y": 0, "hex": "%2"}, {"x": 64, "y": 0, "hex": "%3"},
                                                  {"x": 0, "y": 0, "hex": "%4"}]}, {"x": 64, "y": 0, "hex": "00"}]},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "rects": [[64, 0, 64, 64]],
              "tiles": [{"x": 64, "y": 0, "hex": "%2"}]},
             {"step": "frame-end", "frame": 2})")
             .arg(rounds)
             .arg(gradientTileHex(QColor("#2060c0")), gradientTileHex(QColor("#c06020")),
                  gradientTileHex(QColor("#20c060")));
     }},
    // Updates between resizes and copies, within one frame and across
    // frames: nothing is dropped or reordered that shows.
    {"UpdatesResizesAndCopiesInTurn",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 1, "width": 640, "height": 480},
             {"step": "surface-bits", "surface": 1, "codec": "rfx7", "rects": [[0, 0, 640, 480]], "tiles": %1},
             {"step": "surface-copy", "source": 1, "destination": 1, "offset": [17, 9],
              "rects": [[0, 0, 100, 100], [200, 200, 50, 70]]},
             {"step": "surface-bits", "surface": 1, "codec": "rfx7", "rects": [[64, 64, 64, 64], [300, 10, 3, 3]],
              "tiles": [{"x": 64, "y": 64, "pattern": "checker", "color": "#80ff0000"}]},
             {"step": "surface-resize", "surface": 1, "width": 300, "height": 500},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-bits", "surface": 1, "codec": "rfx7-progressive", "rects": [[0, 0, 300, 500]],
              "tiles": %2},
             {"step": "surface-resize", "surface": 1, "width": 700, "height": 700},
             {"step": "frame-end", "frame": 2})")
             .arg(rfx7Tiles(QSize(640, 480)), rfx7Tiles(QSize(300, 500), 2, 7));
     }},
    // A create of a surface that exists is refused by the store, and so
    // changes nothing: the surface keeps its size, its pixels and its
    // tiles' cache, and what follows is drawn on it as it is.
    {"ARefusedCreateAtASmallerSizeThenUpdatesAndCopies", [] { return recreatedDesktop(100, 100, false); }},
    {"ARefusedCreateAtALargerSizeThenUpdatesAndCopies", [] { return recreatedDesktop(1280, 1024, false); }},
    {"ARefusedCreateInTheFrameThatCreatedTheSurface", [] { return recreatedDesktop(100, 100, true); }},
    // Commands of one frame are applied in order: a destroy lets the next
    // create make the surface anew, the create after that is refused, and
    // the resizes of a surface that does not exist, or to no pixels, are too.
    {"ADestroyThenTwoCreatesOfOneSurfaceInOneFrame",
     [] {
         return QStringLiteral(R"({"step": "surface-create", "surface": 4, "width": 640, "height": 480},
             {"step": "surface-bits", "surface": 4, "codec": "rfx7", "rects": [[0, 0, 640, 480]], "tiles": %1},
             {"step": "frame-end", "frame": 1},
             {"step": "surface-destroy", "surface": 4},
             {"step": "surface-create", "surface": 4, "width": 320, "height": 200},
             {"step": "surface-create", "surface": 4, "width": 64, "height": 64},
             {"step": "surface-resize", "surface": 4, "width": 0, "height": 90},
             {"step": "surface-resize", "surface": 9, "width": 16384, "height": 16384},
             {"step": "surface-bits", "surface": 4, "codec": "rfx7", "rects": [[0, 0, 640, 480]], "tiles": %2},
             {"step": "surface-copy", "source": 4, "destination": 4, "offset": [70, 5], "rects": [[0, 0, 250, 190]]},
             {"step": "surface-bits", "surface": 4, "codec": "rfx7-progressive", "rects": [[0, 0, 320, 200]],
              "tiles": %3},
             {"step": "frame-end", "frame": 2})")
             .arg(rfx7Tiles(QSize(640, 480)), rfx7Tiles(QSize(640, 480), 1, 3), rfx7Tiles(QSize(320, 200), 1, 4));
     }},
    // What a picture tile does not cover is transparent, or shows the
    // tiles drawn before it; never the memory of a picture before it, here
    // another surface's, whatever the picture's headers said its size was.
    {"AGifFramePastItsScreen",
     [] {
         return afterAPictureOfAnotherSurface(
             "gif",
             QStringLiteral(R"([{"x": 0, "y": 0, "width": 128, "height": 128, "hex": "%1"}])").arg(gifPastItsScreen()));
     }},
    {"AGifFramePastItsScreenOverAnEarlierTile",
     [] {
         return afterAPictureOfAnotherSurface(
             "gif", QStringLiteral(R"([{"x": 32, "y": 32, "width": 96, "height": 96, "pattern": "noise", "seed": 3},
                                    {"x": 0, "y": 0, "width": 128, "height": 128, "hex": "%1"}])")
                        .arg(gifPastItsScreen()));
     }},
    {"AWebpThatDoesNotDecodeOverAnEarlierTile",
     [] {
         return afterAPictureOfAnotherSurface(
             "webp", QStringLiteral(R"([{"x": 0, "y": 0, "width": 96, "height": 96, "pattern": "noise", "seed": 4},
                                     {"x": 0, "y": 0, "width": 128, "height": 128, "hex": "%1"}])")
                         .arg(webpSmallerThanItsCanvas()));
     }},
};

class PixelModel : public testing::TestWithParam<ModelCase> {};

TEST_P(PixelModel, TheDecodersSurfacesHoldWhatTheModelDraws)
{
    DecoderSession session;
    session.decoder.setRfx7TilesAtOnce(TilesAtOnce);
    ASSERT_TRUE(session.play(("[" + GetParam().steps() + "]").toUtf8()));
    ASSERT_EQ(session.endMessage(), QString());

    SurfaceModel model(session.codecs);
    model.play(session.frames());
    const std::vector<int> surfaces = model.surfaceIds();
    ASSERT_FALSE(surfaces.empty());
    ASSERT_EQ(session.store.surfaces.size(), surfaces.size());
    for (int surface : surfaces) {
        const PixelDifference difference = differingPixels(session.image(surface), model.image(surface));
        EXPECT_EQ(difference.count, 0) << "surface " << surface << ", first at " << difference.first.x() << ","
                                       << difference.first.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PixelModel, testing::ValuesIn(modelCases),
                         [](const testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

}  // namespace
