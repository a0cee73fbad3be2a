// The surface decoder's own logic, with no socket: the test peer's scenarios
// are decoded by a client machine that hands its surface messages to the
// decoder, and each frame end applies the queue to a store of the test's.

#include "tests/connection/DecoderSession.h"
#include "tests/connection/SurfaceModel.h"

#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "protocol/surface_bits_message.h"
#include "surface/copy_command.h"
#include "surface/resize_command.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/StepArguments.h"
#include "tests/support/locked_message_log.h"
#include "tests/support/resident_memory.h"

#include <QBuffer>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace ConnectionTest;

namespace {

// What the peer sent, as the plain model of the surface messages draws it:
// what the store must show.
QImage modelImage(const DecoderSession& session, int surface)
{
    SurfaceModel model(session.codecs);
    model.play(session.frames());
    return model.image(surface);
}

void expectSameImage(const QImage& actual, const QImage& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != e.pixel(x, y)) {
                if (differing++ == 0)
                    first = QPoint(x, y);
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex
                            << a.pixel(first.x(), first.y()) << " instead of " << e.pixel(first.x(), first.y());
}

TEST(ImageTiles, PngTilesGiveExactPixelsAndWhatNoTileCoversIsCleared)
{
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([
        {"step": "surface-create", "surface": 3, "width": 200, "height": 150},
        {"step": "surface-bits", "surface": 3, "codec": "png", "rects": [[0, 0, 200, 120]], "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 3},
            {"x": 100, "y": 40, "width": 90, "height": 70, "pattern": "checker", "color": "#80ff2000"},
            {"x": -20, "y": 100, "width": 50, "height": 40, "pattern": "gradient", "color": "#2040ff"}]},
        {"step": "frame-end", "frame": 1}])"));

    expectSameImage(session.image(3), modelImage(session, 3));
    // The corner that no tile covers, inside the update: cleared, not old memory.
    EXPECT_EQ(session.image(3).pixel(150, 10), 0u);
    // Below the update: still the black of a new surface.
    EXPECT_EQ(session.image(3).pixel(150, 130), 0xFF000000u);
}

TEST(ImageTiles, JpegTilesComeCloseToThePicture)
{
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "jpeg", "tiles": [
            {"x": 0, "y": 0, "width": 128, "height": 64, "pattern": "gradient", "color": "#3366cc", "quality": 95}]},
        {"step": "frame-end", "frame": 7}])"));

    const QJsonObject tile =
        QJsonDocument::fromJson(R"({"width": 128, "height": 64, "pattern": "gradient", "color": "#3366cc"})").object();
    ::Peer::StepArguments arguments(tile);
    const QImage picture = ::Peer::readPicture(arguments);
    const QImage stored = session.image(0);
    ASSERT_EQ(stored.size(), picture.size());
    int worst = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            const QRgb a = stored.pixel(x, y);
            const QRgb b = picture.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            ASSERT_EQ(qAlpha(a), 255);
        }
    }
    EXPECT_LE(worst, 12);
}

// ---------------------------------------------------------------------------
// Rfx7

TEST(Rfx7Tiles, PlainAndProgressiveTilesMatchTheDecoderAcrossFrames)
{
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([
        {"step": "surface-create", "surface": 1, "width": 192, "height": 160},
        {"step": "surface-bits", "surface": 1, "codec": "rfx7", "rects": [[0, 0, 192, 160]], "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 1},
            {"x": 64, "y": 0, "pattern": "gradient", "color": "#204060"},
            {"x": 128, "y": 64, "pattern": "checker", "color": "#80c08040"},
            {"x": 0, "y": 128, "pattern": "noise", "seed": 9}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-bits", "surface": 1, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 2},
            {"x": 128, "y": 64, "pattern": "solid", "color": "#40ffffff"}]},
        {"step": "frame-end", "frame": 2},
        {"step": "surface-bits", "surface": 1, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "gradient", "color": "#ff0000"},
            {"x": 64, "y": 0, "pattern": "solid", "color": "#00ff00"}]},
        {"step": "frame-end", "frame": 3}])"));

    expectSameImage(session.image(1), modelImage(session, 1));
    EXPECT_EQ(session.applications(), 3);
}

TEST(Rfx7Tiles, UpdatesOfSurfacesThatDoNotExistLeaveNothingBehind)
{
    // A few dozen bytes each on the wire, for another surface id each time,
    // frame after frame: none is decoded, and nothing of them stays with the
    // decoder (a tile's cache place alone is 28 KB).
    if (TestSupport::UnderThreadSanitizer)
        GTEST_SKIP() << "resident memory is not measured under ThreadSanitizer";
    constexpr int updates = 4000;
    DecoderSession session;
    const Protocol::Rfx7UpdateMessage::Quantisation quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const long before = TestSupport::residentKb();
    for (int surface = 1; surface <= updates; ++surface) {
        std::list<Protocol::Tile> tiles{Protocol::Tile{{0, 0}, std::vector<char>(16, '\x11')}};
        session.decoder.gotRfx7SurfaceBits(session.codecs, Protocol::Word(surface), quant, quant, quant,
                                           {Protocol::Rect{0, 0, 64, 64}}, std::move(tiles), surface % 2 == 0);
        if (surface % 100 == 0)
            session.decoder.applyCommands(session.store, session.applied);
    }
    const long grown = TestSupport::residentKb() - before;
    EXPECT_EQ(session.endMessage(), QString());
    EXPECT_TRUE(session.applied.empty());
    // The sanitizer's quarantine of freed memory holds 16 MiB.
    EXPECT_LT(grown, 24 * 1024) << "resident memory grew by " << grown / 1024 << " MiB";
}

TEST(Rfx7Tiles, TwoTilesInOneCellDecodeInMessageOrderAndTheLastWins)
{
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([
        {"step": "surface-create", "surface": 0, "width": 256, "height": 192},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[0, 0, 256, 192]], "tiles": [
            {"x": 64, "y": 64, "pattern": "noise", "seed": 4},
            {"x": 0, "y": 0, "pattern": "noise", "seed": 5},
            {"x": 96, "y": 80, "pattern": "gradient", "color": "#808000"},
            {"x": 70, "y": 100, "pattern": "checker", "color": "#0000ff"}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 64, "y": 64, "pattern": "noise", "seed": 6},
            {"x": 100, "y": 90, "pattern": "noise", "seed": 7}]},
        {"step": "frame-end", "frame": 2}])"));

    expectSameImage(session.image(0), modelImage(session, 0));
}

// Tiles on the 64-pixel grid are decoded straight into the update's
// picture where they lie wholly in it, and aside where its edges cut them;
// the store shows the same as decoding them one by one.
struct GridUpdate {
    const char* name;
    const char* grants;  // JSON array of grants; nullptr: what the client offers
    QSize surface;
    const char* bits;  // the surface-bits step's rectangles and tiles
};

void PrintTo(const GridUpdate& update, std::ostream* out)
{
    *out << update.name;
}

const GridUpdate gridUpdates[] = {
    // The area starts off the grid and the surface's edge cuts the right
    // column; one cell of the area has no tile, one tile carries alpha.
    {"InAnAreaOffTheGridCutByTheSurface", nullptr, {300, 200}, R"("rects": [[10, 20, 250, 150], [280, 180, 20, 20]],
        "tiles": [{"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 64, "y": 0, "pattern": "gradient"},
                  {"x": 128, "y": 0, "pattern": "noise", "seed": 2}, {"x": 192, "y": 0, "pattern": "checker"},
                  {"x": 256, "y": 0, "pattern": "noise", "seed": 3}, {"x": 0, "y": 64, "pattern": "gradient"},
                  {"x": 64, "y": 64, "pattern": "checker", "color": "#80c08040"},
                  {"x": 128, "y": 64, "pattern": "noise", "seed": 4}, {"x": 192, "y": 64, "pattern": "noise", "seed": 5},
                  {"x": 256, "y": 64, "pattern": "gradient", "color": "#40ff8000"},
                  {"x": 0, "y": 128, "pattern": "noise", "seed": 6}, {"x": 64, "y": 128, "pattern": "solid"},
                  {"x": 128, "y": 128, "pattern": "noise", "seed": 7}, {"x": 256, "y": 128, "pattern": "checker"}])"},
    // Two tiles of one cell in one message: the later one wins, with or
    // without the progressive cache.
    {"TwoTilesOfACellWithTheCache", nullptr, {128, 128}, R"("rects": [[0, 0, 128, 128]],
        "tiles": [{"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 64, "y": 0, "pattern": "noise", "seed": 2},
                  {"x": 0, "y": 0, "pattern": "gradient", "color": "#80ff0000"},
                  {"x": 64, "y": 64, "pattern": "checker"}, {"x": 0, "y": 64, "pattern": "noise", "seed": 3},
                  {"x": 64, "y": 0, "pattern": "solid", "color": "#00ff00"}])"},
    {"TwoTilesOfACellWithoutACache", R"(["02"])", {128, 128}, R"("rects": [[0, 0, 128, 128]],
        "tiles": [{"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 64, "y": 0, "pattern": "noise", "seed": 2},
                  {"x": 0, "y": 0, "pattern": "gradient", "color": "#80ff0000"},
                  {"x": 64, "y": 64, "pattern": "checker"}, {"x": 0, "y": 64, "pattern": "noise", "seed": 3},
                  {"x": 64, "y": 0, "pattern": "solid", "color": "#00ff00"}])"},
    // Rows longer than a decoder can address (65535 bytes; the widest
    // surface has rows of 65536): every tile goes aside first.
    {"RowsTooLongToDecodeInPlace", nullptr, {16384, 64}, R"("rects": [[0, 0, 16384, 64]],
        "tiles": [{"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 8192, "y": 0, "pattern": "gradient"},
                  {"x": 16320, "y": 0, "pattern": "checker", "color": "#80c08040"}])"},
};

class GridUpdates : public testing::TestWithParam<GridUpdate> {};

TEST_P(GridUpdates, MatchTheDecoder)
{
    const GridUpdate& update = GetParam();
    const QString json = QStringLiteral(R"({%1"steps": [
        {"step": "surface-create", "surface": 2, "width": %2, "height": %3},
        {"step": "surface-bits", "surface": 2, "codec": "rfx7", %4},
        {"step": "frame-end", "frame": 1}]})")
                             .arg(update.grants ? QStringLiteral(R"("grants": %1, )").arg(update.grants) : QString())
                             .arg(update.surface.width())
                             .arg(update.surface.height())
                             .arg(update.bits);
    DecoderSession session;
    ASSERT_TRUE(session.play(json.toUtf8()));

    expectSameImage(session.image(2), modelImage(session, 2));
}

INSTANTIATE_TEST_SUITE_P(Table, GridUpdates, testing::ValuesIn(gridUpdates),
                         [](const testing::TestParamInfo<GridUpdate>& info) { return info.param.name; });

struct CacheTrim {
    const char* name;
    int width;
    int height;
    int invalidEntries;  // of the four places (0,0) (64,64) (128,0) (0,128)
};

void PrintTo(const CacheTrim& trim, std::ostream* out)
{
    *out << trim.name;
}

const CacheTrim cacheTrims[] = {
    // Kept: x and y below 128.
    {"To100x70", 100, 70, 2},
    // The widest surface keeps every column.
    {"To16384x70", 16384, 70, 1},
    {"Unchanged", 256, 256, 0},
};

class TileCacheOnResize : public testing::TestWithParam<CacheTrim> {};

TEST_P(TileCacheOnResize, DropsTheEntriesBeyondTheNewSize)
{
    TestSupport::LockedMessageLog log({QStringLiteral("varno.connection")});
    const QString steps = QStringLiteral(R"([
        {"step": "surface-create", "surface": 0, "width": 256, "height": 256},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 64, "y": 64, "pattern": "noise", "seed": 2},
            {"x": 128, "y": 0, "pattern": "noise", "seed": 3}, {"x": 0, "y": 128, "pattern": "noise", "seed": 4}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-resize", "surface": 0, "width": %1, "height": %2},
        {"step": "surface-resize", "surface": 0, "width": 256, "height": 256},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 5}, {"x": 64, "y": 64, "pattern": "noise", "seed": 6},
            {"x": 128, "y": 0, "pattern": "noise", "seed": 7}, {"x": 0, "y": 128, "pattern": "noise", "seed": 8}]},
        {"step": "frame-end", "frame": 2}])")
                              .arg(GetParam().width)
                              .arg(GetParam().height);
    DecoderSession session;
    ASSERT_TRUE(session.play(steps.toUtf8()));
    EXPECT_EQ(log.lines().count("invalid tile cache"), GetParam().invalidEntries);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TileCacheOnResize, testing::ValuesIn(cacheTrims),
                         [](const testing::TestParamInfo<CacheTrim>& info) { return info.param.name; });

struct CacheDrop {
    const char* name;
    const char* steps;   // JSON array of steps
    int invalidEntries;  // corrections that find no valid entry
};

void PrintTo(const CacheDrop& drop, std::ostream* out)
{
    *out << drop.name;
}

const CacheDrop cacheDrops[] = {
    // Frame 2 corrects a valid entry, and so does frame 3: the create before
    // it is refused, as the surface exists, and keeps the cache. Frame 4,
    // after a destroy and a create, finds its entry gone.
    {"OtherPlacesInTurn", R"([
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 64, "y": 0, "pattern": "noise", "seed": 2}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 3}]},
        {"step": "frame-end", "frame": 2},
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 64, "y": 0, "pattern": "noise", "seed": 4}]},
        {"step": "frame-end", "frame": 3},
        {"step": "surface-destroy", "surface": 0},
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 5}]},
        {"step": "frame-end", "frame": 4}])",
     1},
    // The same places every frame: the entries an earlier update found are
    // gone with the old surface. Frame 2 corrects valid entries; frame 3
    // finds theirs gone; frame 4, after a create that is refused, finds
    // those of frame 3.
    {"TheSamePlacesEachTime", R"([
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 64, "y": 0, "pattern": "noise", "seed": 2}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 3}, {"x": 64, "y": 0, "pattern": "noise", "seed": 4}]},
        {"step": "frame-end", "frame": 2},
        {"step": "surface-destroy", "surface": 0},
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 5}, {"x": 64, "y": 0, "pattern": "noise", "seed": 6}]},
        {"step": "frame-end", "frame": 3},
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 7}, {"x": 64, "y": 0, "pattern": "noise", "seed": 8}]},
        {"step": "frame-end", "frame": 4}])",
     2},
};

class TileCacheOnRemaking : public testing::TestWithParam<CacheDrop> {};

TEST_P(TileCacheOnRemaking, CreatingOrDestroyingASurfaceDropsItsCacheARefusedCreateDoesNot)
{
    TestSupport::LockedMessageLog log({QStringLiteral("varno.connection")});
    DecoderSession session;
    ASSERT_TRUE(session.play(GetParam().steps));
    EXPECT_EQ(log.lines().count("invalid tile cache"), GetParam().invalidEntries);
}

INSTANTIATE_TEST_SUITE_P(Table, TileCacheOnRemaking, testing::ValuesIn(cacheDrops),
                         [](const testing::TestParamInfo<CacheDrop>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Codecs that were not negotiated

struct CodecRefusal {
    const char* name;
    const char* grants;   // JSON array of grants
    const char* bits;     // the surface-bits step's codec and tiles
    const char* message;  // nullptr: dropped without a report
};

void PrintTo(const CodecRefusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

const CodecRefusal codecRefusals[] = {
    {"ProgressiveWithoutCodec7IsDropped", R"(["02"])",
     R"("codec": "rfx7-progressive", "tiles": [{"x": 0, "y": 0, "pattern": "solid"}])", nullptr},
    {"Rfx7WithoutCodec2", R"(["03", {"multi-codec": ["rfx7-progressive"]}])",
     R"("codec": "rfx7", "tiles": [{"x": 0, "y": 0, "pattern": "solid"}])", "invalid codec 2"},
    {"PngWithoutPng", R"(["02", "03"])", R"("codec": "png", "tiles": [{"x": 0, "y": 0, "pattern": "solid"}])",
     "invalid codec 4"},
    {"WebPWithoutWebP", R"(["02", {"multi-codec": ["png"]}])",
     R"("codec": "webp", "tiles": [{"x": 0, "y": 0, "pattern": "solid"}])", "invalid codec 6"},
};

class CodecRefusals : public testing::TestWithParam<CodecRefusal> {};

TEST_P(CodecRefusals, EndTheSessionOrDropTheMessage)
{
    const CodecRefusal& refusal = GetParam();
    const QString json = QStringLiteral(R"({"grants": %1, "steps": [
        {"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 0, %2},
        {"step": "frame-end", "frame": 1}]})")
                             .arg(refusal.grants, refusal.bits);
    DecoderSession session;
    ASSERT_TRUE(session.play(json.toUtf8()));
    if (!refusal.message) {
        EXPECT_EQ(session.endMessage(), "");
        // The surface was made; nothing was drawn into it.
        EXPECT_EQ(session.image(0).pixel(10, 10), 0xFF000000u);
        return;
    }
    EXPECT_EQ(session.endMessage(), refusal.message);
    EXPECT_EQ(session.endLevel(), 4);
}

INSTANTIATE_TEST_SUITE_P(Table, CodecRefusals, testing::ValuesIn(codecRefusals),
                         [](const testing::TestParamInfo<CodecRefusal>& info) { return info.param.name; });

TEST(CodecRefusals, AnImageUpdateWithTheRfx7CodecIdEndsTheSession)
{
    DecoderSession session;
    // The machine never routes codec 2 here; the decoder refuses it all the
    // same, as it has no image format.
    session.decoder.gotImageCodecSurfaceBits({}, Protocol::Rfx7Codec, 0, {}, {});
    EXPECT_EQ(session.endMessage(), "invalid codec 2");
    EXPECT_EQ(session.endLevel(), 4);
}

TEST(Copy, CopiesWithinASurfaceAtTheFrameEnd)
{
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "png", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 11}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-copy", "source": 0, "rects": [[0, 0, 32, 64], [32, 0, 32, 64]], "destination": 0,
         "offset": [64, 0]},
        {"step": "frame-end", "frame": 2}])"));
    const QImage surface = session.image(0);
    expectSameImage(surface.copy(64, 0, 64, 64), surface.copy(0, 0, 64, 64));
}

// ---------------------------------------------------------------------------
// Surface sizes

struct SurfaceLimit {
    const char* name;
    const char* steps;
    const char* message;            // the end of the session; nullptr: none
    std::map<int, QSize> surfaces;  // what the store holds then
};

void PrintTo(const SurfaceLimit& limit, std::ostream* out)
{
    *out << limit.name;
}

const SurfaceLimit surfaceLimits[] = {
    {"TheLongestSidesAreKept",
     R"({"step": "surface-create", "surface": 0, "width": 16384, "height": 1},
        {"step": "surface-create", "surface": 1, "width": 1, "height": 16384},
        {"step": "frame-end", "frame": 1})",
     nullptr,
     {{0, {16384, 1}}, {1, {1, 16384}}}},
    {"OnePixelTooWide",
     R"({"step": "surface-create", "surface": 0, "width": 16385, "height": 1},
        {"step": "frame-end", "frame": 1})",
     "Surface 0 of 16385x1 pixels is past the client's limits (16384 pixels a side, 134217728 in all)",
     {}},
    {"OnePixelTooTall",
     R"({"step": "surface-create", "surface": 3, "width": 1, "height": 16385},
        {"step": "frame-end", "frame": 1})",
     "Surface 3 of 1x16385 pixels is past the client's limits (16384 pixels a side, 134217728 in all)",
     {}},
    {"ResizedPastTheSide",
     R"({"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-resize", "surface": 0, "width": 64, "height": 16385},
        {"step": "frame-end", "frame": 2})",
     "Surface 0 of 64x16385 pixels is past the client's limits (16384 pixels a side, 134217728 in all)",
     {{0, {64, 64}}}},
    // The largest the wire can say would take 17 GB: no frame end here, so
    // that nothing could ever be allocated for it.
    {"LargestOnTheWire",
     R"({"step": "surface-create", "surface": 0, "width": 65535, "height": 65535})",
     "Surface 0 of 65535x65535 pixels is past the client's limits (16384 pixels a side, 134217728 in all)",
     {}},
    // Two surfaces take all there is; without frame ends nothing is
    // allocated for them.
    {"AllSurfacesTogether",
     R"({"step": "surface-create", "surface": 0, "width": 16384, "height": 4096},
        {"step": "surface-create", "surface": 1, "width": 16384, "height": 4096},
        {"step": "surface-create", "surface": 2, "width": 1, "height": 1})",
     "Surface 2 of 1x1 pixels is past the client's limits (16384 pixels a side, 134217728 in all)",
     {}},
    {"AResizePastWhatIsLeft",
     R"({"step": "surface-create", "surface": 0, "width": 16384, "height": 4096},
        {"step": "surface-create", "surface": 1, "width": 16384, "height": 4096},
        {"step": "surface-resize", "surface": 1, "width": 16384, "height": 4097})",
     "Surface 1 of 16384x4097 pixels is past the client's limits (16384 pixels a side, 134217728 in all)",
     {}},
    // A surface made again, or resized, counts once; a destroyed one not at all.
    {"EachSurfaceCountsOnceWhileItLives",
     R"({"step": "surface-create", "surface": 0, "width": 16384, "height": 8192},
        {"step": "surface-create", "surface": 0, "width": 16384, "height": 8192},
        {"step": "surface-resize", "surface": 0, "width": 8192, "height": 16384},
        {"step": "surface-destroy", "surface": 0},
        {"step": "surface-create", "surface": 1, "width": 16384, "height": 8192})",
     nullptr,
     {}},
    // What the store refuses, for a surface that exists or one that does
    // not, counts nothing against the limits and ends nothing.
    {"ARefusedCreateCountsNoPixels",
     R"({"step": "surface-create", "surface": 0, "width": 640, "height": 480},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-create", "surface": 0, "width": 16384, "height": 8192},
        {"step": "frame-end", "frame": 2},
        {"step": "surface-create", "surface": 1, "width": 64, "height": 64},
        {"step": "frame-end", "frame": 3})",
     nullptr,
     {{0, {640, 480}}, {1, {64, 64}}}},
    {"ACreateOfASurfaceThatExistsIsRefusedWhateverItsSize",
     R"({"step": "surface-create", "surface": 2, "width": 64, "height": 32},
        {"step": "surface-create", "surface": 2, "width": 65535, "height": 65535},
        {"step": "frame-end", "frame": 1})",
     nullptr,
     {{2, {64, 32}}}},
    {"AResizeTheStoreRefusesIsRefusedWhateverItsSize",
     R"({"step": "surface-create", "surface": 0, "width": 64, "height": 32},
        {"step": "surface-resize", "surface": 3, "width": 65535, "height": 65535},
        {"step": "surface-resize", "surface": 0, "width": 20000, "height": 0},
        {"step": "frame-end", "frame": 1})",
     nullptr,
     {{0, {64, 32}}}},
};

class SurfaceLimits : public testing::TestWithParam<SurfaceLimit> {};

TEST_P(SurfaceLimits, RefuseWhatADesktopCannotUseBeforeAnythingIsAllocated)
{
    const SurfaceLimit& limit = GetParam();
    DecoderSession session;
    ASSERT_TRUE(session.play(QByteArray("[") + limit.steps + "]"));
    if (limit.message) {
        EXPECT_EQ(session.endMessage(), QLatin1String(limit.message));
        EXPECT_EQ(session.endLevel(), 4);
    } else {
        EXPECT_EQ(session.endMessage(), "");
    }
    for (int surface = 0; surface < 4; ++surface) {
        const auto kept = limit.surfaces.find(surface);
        EXPECT_EQ(session.image(surface).size(), kept == limit.surfaces.end() ? QSize(0, 0) : kept->second)
            << "surface " << surface;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SurfaceLimits, testing::ValuesIn(surfaceLimits),
                         [](const testing::TestParamInfo<SurfaceLimit>& info) { return info.param.name; });

// `count` updates of all of a surface in one frame, each but the last in one
// colour and the last in another; with `copies`, each followed by a copy
// that reads the surface (so that every update must be kept until the
// frame's end); then the frame's end.
std::string fullUpdatesInOneFrame(int width, int height, int count, bool copies)
{
    const auto update = [&](const char* colour) {
        QJsonArray tiles;
        for (int y = 0; y < height; y += 64)
            for (int x = 0; x < width; x += 64)
                tiles.append(QJsonObject{{"x", x}, {"y", y}, {"color", colour}});
        return QJsonObject{{"step", "surface-bits"}, {"surface", 0}, {"codec", "rfx7"}, {"tiles", tiles}};
    };
    const QJsonObject copy{{"step", "surface-copy"},
                           {"source", 0},
                           // One rectangle: braces around a single QJsonArray would copy it.
                           {"rects", QJsonArray() << QJsonArray{0, 0, 64, 64}},
                           {"destination", 0},
                           {"offset", QJsonArray{64, 0}}};
    QJsonArray first{update("#3366cc")};
    QJsonArray last{update("#cc6633")};
    if (copies) {
        first.append(copy);
        last.append(copy);
    }
    QJsonArray steps{QJsonObject{{"step", "surface-create"}, {"surface", 0}, {"width", width}, {"height", height}}};
    if (count > 1)
        steps.append(QJsonObject{{"$repeat", count - 1}, {"each", first}});
    for (const QJsonValue& step : last)
        steps.append(step);
    steps.append(QJsonObject{{"step", "frame-end"}, {"frame", 1}});
    return QJsonDocument(steps).toJson(QJsonDocument::Compact).toStdString();
}

struct FrameBoundCase {
    const char* name;
    int width;
    int height;
    int updates;
    bool copies;
    bool ends;
};

// An update that a later one covers is not kept: a frame may update all of
// a surface any number of times. Updates that a copy reads must all be kept,
// up to four times the surfaces' pixels (16 MB for surfaces this small: 64
// pictures of 256 KB of a 256x256 surface, 4 of 8 MB of a full-HD one).
const FrameBoundCase frameBoundCases[] = {
    {"ManyUpdatesOfAllOfASmallSurface", 256, 256, 80, false, false},
    {"SixteenUpdatesOfAllOfAFullHdSurface", 1920, 1080, 16, false, false},
    {"UpdatesThatCopiesReadWellWithinTheBound", 256, 256, 40, true, false},
    {"UpdatesThatCopiesReadPastTheBound", 256, 256, 80, true, true},
    {"FourFullHdUpdatesThatCopiesReadAtTheBound", 1920, 1080, 4, true, false},
    {"FiveFullHdUpdatesThatCopiesReadPastTheBound", 1920, 1080, 5, true, true},
};

void PrintTo(const FrameBoundCase& c, std::ostream* out)
{
    *out << c.name;
}

// Near the colour, as the lossy codec gives it back.
bool near(QRgb pixel, QRgb colour)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= 2 && std::abs(qGreen(pixel) - qGreen(colour)) <= 2 &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= 2;
}

class FrameBound : public testing::TestWithParam<FrameBoundCase> {};

}  // namespace

TEST_P(FrameBound, EndsTheSessionWithACodecErrorOnlyPastIt)
{
    const FrameBoundCase& c = GetParam();
    const std::string steps = fullUpdatesInOneFrame(c.width, c.height, c.updates, c.copies);
    DecoderSession session;
    ASSERT_TRUE(session.play(QByteArray::fromStdString(steps)));
    if (!c.ends) {
        ASSERT_EQ(session.endMessage(), "");
        ASSERT_EQ(session.applications(), 1);
        // The last update is what shows.
        const QRgb corner = session.image(0).pixel(c.width - 1, c.height - 1);
        EXPECT_TRUE(near(corner, qRgb(0xcc, 0x66, 0x33))) << std::hex << corner;
        return;
    }
    EXPECT_EQ(session.endLevel(), 4);
    EXPECT_TRUE(session.endMessage().startsWith("frame too large")) << session.endMessage().toStdString();
    EXPECT_TRUE(session.image(0).isNull());  // nothing of the frame was applied
}

INSTANTIATE_TEST_SUITE_P(Table, FrameBound, testing::ValuesIn(frameBoundCases),
                         [](const testing::TestParamInfo<FrameBoundCase>& info) { return info.param.name; });

// A translucent update that covers an opaque one replaces it, alpha and all,
// whether or not the opaque one is kept until the frame's end; and the
// surface is opaque again only after an opaque update covers the
// translucent one.
TEST(FrameBound, ACoveredUpdateLeavesNoTraceInThePixelsOrTheOpacity)
{
    struct Case {
        const char* first;
        const char* second;
        bool opaque;
    };
    for (const Case c : {Case{"#ff3366cc", "#80cc6633", false}, Case{"#80cc6633", "#ff3366cc", true}}) {
        SCOPED_TRACE(c.second);
        const auto update = [](const char* colour) {
            QJsonArray tiles;
            for (int y = 0; y < 128; y += 64)
                for (int x = 0; x < 128; x += 64)
                    tiles.append(QJsonObject{{"x", x}, {"y", y}, {"color", colour}});
            return QJsonObject{{"step", "surface-bits"}, {"surface", 0}, {"codec", "rfx7"}, {"tiles", tiles}};
        };
        const QJsonArray steps{QJsonObject{{"step", "surface-create"}, {"surface", 0}, {"width", 128}, {"height", 128}},
                               update(c.first), update(c.second), QJsonObject{{"step", "frame-end"}, {"frame", 1}}};
        DecoderSession session;
        ASSERT_TRUE(session.play(QJsonDocument(steps).toJson(QJsonDocument::Compact)));
        const QRgb pixel = session.image(0).pixel(100, 100);
        const QColor expected(QString::fromLatin1(c.second));
        EXPECT_TRUE(near(pixel, expected.rgb())) << std::hex << pixel;
        EXPECT_NEAR(qAlpha(pixel), expected.alpha(), 2);
        EXPECT_EQ(session.decoder.surfaceIsOpaque(0), c.opaque);
    }
}

// ---------------------------------------------------------------------------
// What a message may cost

namespace {

template <class Command>
int recordsOf(const Surface::CommandList& applied)
{
    return int(std::count_if(applied.begin(), applied.end(), [](const std::shared_ptr<Surface::CommandBase>& record) {
        return dynamic_cast<const Command*>(record.get()) != nullptr;
    }));
}

QByteArray createSteps(int from, int count)
{
    return QStringLiteral(R"({"$repeat": %1, "from": %2, "each": {"step": "surface-create", "surface": "$i",
                             "width": 1, "height": 1}})")
        .arg(count)
        .arg(from)
        .toUtf8();
}

}  // namespace

TEST(SurfaceCount, FurtherSurfacesAreNotCreatedUntilOneGoes)
{
    constexpr int Most = VnSurfaceDecoder::MostSurfaces;
    DecoderSession session;
    ASSERT_TRUE(session.play("[" + createSteps(1, Most + 10) + R"(, {"step": "frame-end", "frame": 1},
        {"step": "surface-destroy", "surface": 1},
        {"step": "surface-create", "surface": 100000, "width": 2, "height": 2},
        {"step": "surface-create", "surface": 100001, "width": 2, "height": 2},
        {"step": "frame-end", "frame": 2}])"));
    EXPECT_EQ(session.endMessage(), "");
    EXPECT_EQ(int(session.store.surfaces.size()), Most);
    EXPECT_FALSE(session.image(Most).isNull());
    EXPECT_TRUE(session.image(Most + 1).isNull());
    EXPECT_FALSE(session.image(100000).isNull());  // in the place of the one that went
    EXPECT_TRUE(session.image(100001).isNull());
}

TEST(SurfaceCount, ASurfaceMadeAgainIsNoFurtherSurface)
{
    constexpr int Most = VnSurfaceDecoder::MostSurfaces;
    DecoderSession session;
    ASSERT_TRUE(session.play("[" + createSteps(1, Most) + ", " + createSteps(1, Most) +
                             R"(, {"step": "surface-resize", "surface": 3, "width": 5, "height": 5},
                                {"step": "frame-end", "frame": 1}])"));
    EXPECT_EQ(session.endMessage(), "");
    EXPECT_EQ(int(session.store.surfaces.size()), Most);
    EXPECT_EQ(session.image(3).size(), QSize(5, 5));
}

// Resizes one after another are drawn as at most two, and leave the same
// pixels as each one drawn in turn.
struct ResizeRunCase {
    const char* name;
    std::vector<QSize> sizes;
    int drawn;  // resizes applied
};

void PrintTo(const ResizeRunCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResizeRuns : public testing::TestWithParam<ResizeRunCase> {};

TEST_P(ResizeRuns, LeaveThePixelsOfEachResizeInTurn)
{
    const ResizeRunCase& c = GetParam();
    QByteArray resizes;
    for (const QSize& size : c.sizes)
        resizes += QStringLiteral(R"({"step": "surface-resize", "surface": 1, "width": %1, "height": %2}, )")
                       .arg(size.width())
                       .arg(size.height())
                       .toUtf8();
    // A surface of noise, in the first frame.
    const QByteArray noise = R"({"step": "surface-create", "surface": 1, "width": 128, "height": 96},
        {"step": "surface-bits", "surface": 1, "codec": "png", "tiles": [
            {"x": 0, "y": 0, "width": 128, "height": 96, "pattern": "noise", "seed": 3}]},
        {"step": "frame-end", "frame": 1})";
    DecoderSession session;
    ASSERT_TRUE(session.play("[" + noise + ", " + resizes + R"({"step": "frame-end", "frame": 2}])"));
    ASSERT_EQ(session.endMessage(), "");

    Surface::PixelDataStore reference;
    ASSERT_TRUE(reference.create(1, QSize(128, 96), QImage::Format_ARGB32));
    // The first frame's picture, resized in turn.
    DecoderSession first;
    ASSERT_TRUE(first.play("[" + noise + "]"));
    *reference.surfaces[1] = first.image(1).copy();
    // A size the store refuses changes nothing.
    for (const QSize& size : c.sizes)
        reference.resize(1, size);
    expectSameImage(session.image(1), *reference.surfaces[1]);
    EXPECT_EQ(recordsOf<Surface::ResizeCommand>(session.applied), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResizeRuns,
    testing::Values(ResizeRunCase{"One", {{100, 50}}, 1},
                    ResizeRunCase{"GrowingAndShrinkingBackAgainAndAgain",
                                  {{200, 200}, {128, 96}, {200, 200}, {128, 96}, {200, 200}, {128, 96}},
                                  1},
                    ResizeRunCase{"ShrinkingBelowTheLast", {{200, 200}, {20, 90}, {64, 64}, {300, 80}}, 2},
                    // A size of no pixels is refused, as the store refuses it.
                    ResizeRunCase{"ToNothingAndBack", {{0, 0}, {128, 96}}, 1},
                    ResizeRunCase{"ShrinkingPastNothing", {{40, 40}, {0, 90}, {200, 200}, {128, 96}}, 2},
                    ResizeRunCase{"EachSmallerThanTheOneBefore", {{120, 90}, {100, 80}, {50, 40}}, 1}),
    [](const testing::TestParamInfo<ResizeRunCase>& info) { return info.param.name; });

TEST(TileCacheOnResize, AResizeThatIsNotDrawnKeepsTheCache)
{
    // 127 copies of all of the surface (2 x 65536 pixels and a drawing
    // each) and 12 of a corner (2 x 4096 and a drawing) leave less than the
    // resize's 14000 pixels of the frame's 2^24: it is not drawn, and the
    // surface keeps its size and every place of its cache.
    TestSupport::LockedMessageLog log({QStringLiteral("varno.connection")});
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([
        {"step": "surface-create", "surface": 0, "width": 256, "height": 256},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 1}, {"x": 128, "y": 0, "pattern": "noise", "seed": 3},
            {"x": 0, "y": 128, "pattern": "noise", "seed": 4}]},
        {"step": "frame-end", "frame": 1},
        {"$repeat": 127, "each": [{"step": "surface-copy", "source": 0, "destination": 0, "offset": [0, 0],
                                   "rects": [[0, 0, 256, 256]]}]},
        {"$repeat": 12, "each": [{"step": "surface-copy", "source": 0, "destination": 0, "offset": [0, 0],
                                  "rects": [[0, 0, 64, 64]]}]},
        {"step": "surface-resize", "surface": 0, "width": 100, "height": 70},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "noise", "seed": 5}, {"x": 128, "y": 0, "pattern": "noise", "seed": 7},
            {"x": 0, "y": 128, "pattern": "noise", "seed": 8}]},
        {"step": "frame-end", "frame": 2}])"));
    EXPECT_EQ(session.endMessage(), "");
    EXPECT_EQ(session.image(0).size(), QSize(256, 256));
    EXPECT_EQ(log.lines().count("invalid tile cache"), 0);
}

TEST(ResizeRuns, AnUpdateBetweenTwoResizesIsDrawnAtTheSizeBetween)
{
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([{"step": "surface-create", "surface": 1, "width": 64, "height": 64},
        {"step": "surface-resize", "surface": 1, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 1, "codec": "png", "tiles": [
            {"x": 64, "y": 0, "pattern": "solid", "color": "#123456"}]},
        {"step": "surface-resize", "surface": 1, "width": 100, "height": 64},
        {"step": "frame-end", "frame": 1}])"));
    EXPECT_EQ(session.image(1).size(), QSize(100, 64));
    EXPECT_EQ(session.image(1).pixel(80, 10), 0xFF123456u);
    EXPECT_EQ(recordsOf<Surface::ResizeCommand>(session.applied), 2);
}

TEST(FrameWork, CopiesPastTheFramesBoundAreNotDrawnAndTheNextFrameDrawsAgain)
{
    TestSupport::LockedMessageLog log;
    // Each copy reads and writes all of a 2048x2048 surface (2 x 4 Mi
    // pixels); a frame draws at most 16 times the surface's pixels.
    QByteArray copies;
    for (int i = 0; i < 10; ++i)
        copies += R"({"step": "surface-copy", "source": 1, "destination": 1, "offset": [1, 0],
                      "rects": [[0, 0, 2047, 2048]]}, )";
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([{"step": "surface-create", "surface": 1, "width": 2048, "height": 2048},
        {"step": "frame-end", "frame": 1}, )" +
                             copies + R"({"step": "frame-end", "frame": 2},
        {"step": "surface-copy", "source": 1, "destination": 1, "offset": [1, 0], "rects": [[0, 0, 2047, 2048]]},
        {"step": "frame-end", "frame": 3}])"));
    EXPECT_EQ(session.endMessage(), "");
    EXPECT_EQ(recordsOf<Surface::CopyCommand>(session.applied), 8 + 1);
    EXPECT_EQ(log.lines().filter("nor any other of the frame's that does not fit").size(), 1);
}

// Only what would pass the bound is left out: a smaller copy after it, which
// still fits, is drawn.
TEST(FrameWork, ACopyThatStillFitsIsDrawnAfterOneThatDidNot)
{
    QByteArray copies;
    const auto copy = [&copies](int rows) {
        copies += QStringLiteral(R"({"step": "surface-copy", "source": 1, "destination": 1, "offset": [1, 0],
                                     "rects": [[0, 0, 2047, %1]]}, )")
                      .arg(rows)
                      .toUtf8();
    };
    // Seven of all the surface and one of half: 60 Mi of the 64 Mi pixels
    // the frame may draw; then one of all, past the bound, and one of 64
    // rows, within it.
    for (int i = 0; i < 7; ++i)
        copy(2048);
    copy(1024);
    copy(2048);
    copy(64);
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([{"step": "surface-create", "surface": 1, "width": 2048, "height": 2048},
        {"step": "frame-end", "frame": 1}, )" +
                             copies + R"({"step": "frame-end", "frame": 2}])"));
    EXPECT_EQ(session.endMessage(), "");
    ASSERT_EQ(recordsOf<Surface::CopyCommand>(session.applied), 9);
    EXPECT_TRUE(std::any_of(session.applied.begin(), session.applied.end(),
                            [](const std::shared_ptr<Surface::CommandBase>& record) {
                                const auto* copy = dynamic_cast<const Surface::CopyCommand*>(record.get());
                                return copy && copy->region.boundingRect().height() == 64;
                            }));
}

TEST(FrameWork, ACopyWithARectangleOutsideItsSurfacesIsRefusedWholeAtOnce)
{
    TestSupport::LockedMessageLog log;
    // Far outside, the grid's union would hold 144 million rectangles.
    QByteArray rects = "[[0, 0, 32, 32]";
    for (int i = 0; i < 12000; ++i)
        rects += QStringLiteral(", [%1, 8000, 1, 24000], [8000, %1, 24000, 1]").arg(8000 + 2 * i).toUtf8();
    rects += "]";
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([{"step": "surface-create", "surface": 1, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 1, "codec": "png", "tiles": [
            {"x": 0, "y": 0, "width": 32, "height": 32, "pattern": "solid", "color": "#123456"}]},
        {"step": "surface-copy", "source": 1, "destination": 1, "offset": [32, 32], "rects": )" +
                             rects + R"(}, {"step": "frame-end", "frame": 1}])"));
    EXPECT_EQ(session.endMessage(), "");
    EXPECT_EQ(session.image(1).pixel(40, 40), 0xFF000000u);  // nothing copied
    EXPECT_EQ(log.lines().filter("outside of source image rect").size(), 1);
}

TEST(Regions, LinesWithSquaresInsideThemAreDrawnAndCopiedExactly)
{
    // 8192 one-pixel lines the height of the surface and 2111 squares in
    // them, one row below the other: 2112 bands that each cross every line,
    // a union of 8192 rectangles. Drawn with one picture in the corner, and
    // copied one pixel to the right.
    constexpr int lines = 8192;
    constexpr int height = 2112;
    QStringList rects;
    for (int i = 0; i < lines; ++i)
        rects << QStringLiteral("[%1, 0, 1, %2]").arg(2 * i).arg(height);
    for (int k = 0; k < height - 1; ++k)
        rects << QStringLiteral("[%1, %2, 1, 1]").arg(2 * (k % lines)).arg(k);
    const QString shape = "[" + rects.join(", ") + "]";
    TestSupport::LockedMessageLog log;
    DecoderSession session;
    ASSERT_TRUE(session.play(QStringLiteral(R"([
        {"step": "surface-create", "surface": 0, "width": 16384, "height": %1},
        {"step": "surface-bits", "surface": 0, "codec": "png", "rects": %2, "tiles": [
            {"x": 0, "y": 0, "pattern": "solid", "color": "#ff0000"}]},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-copy", "source": 0, "destination": 0, "offset": [1, 0], "rects": %2},
        {"step": "frame-end", "frame": 2}])")
                                 .arg(height)
                                 .arg(shape)
                                 .toUtf8()));
    EXPECT_EQ(session.endMessage(), "");
    EXPECT_TRUE(log.lines().filter("not drawn").isEmpty()) << log.lines().join("\n").toStdString();
    // The lines hold the picture in the corner and are transparent beyond
    // it; the copy draws the picture one pixel to the right (a transparent
    // pixel drawn over another changes nothing).
    const QImage image = session.image(0);
    ASSERT_EQ(image.size(), QSize(16384, height));
    qint64 wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const bool corner = x < 64 && y < 64;
            const QRgb expected = corner ? 0xFFFF0000u : x % 2 == 0 ? 0u : 0xFF000000u;
            wrong += row[x] != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(StopApplying, LeavesWhatIsQueuedUndrawn)
{
    DecoderSession session;
    ASSERT_TRUE(session.play(R"([{"step": "surface-create", "surface": 1, "width": 64, "height": 64},
        {"step": "frame-end", "frame": 1},
        {"step": "surface-bits", "surface": 1, "codec": "png", "tiles": [
            {"x": 0, "y": 0, "pattern": "solid", "color": "#123456"}]}])"));
    session.decoder.stopApplying();
    EXPECT_TRUE(session.decoder.applyCommands(session.store, session.applied));
    EXPECT_EQ(session.image(1).pixel(10, 10), 0xFF000000u);
    // And the queue is gone with it.
    EXPECT_FALSE(session.decoder.applyCommands(session.store, session.applied));
}

// ---------------------------------------------------------------------------
// What decoding holds at once

// A lossless WebP of a flat picture of `size`: a kilobyte or so, however
// large the picture.
QByteArray flatWebp(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// Pictures as large as their surface, many in one small message: they are
// decoded in turn as the budget of pixels in flight allows, so the message
// holds about its update's picture and one picture being decoded, not a
// dozen at once. Slower, never different.
TEST(DecodeBudget, PicturesAsLargeAsTheSurfaceAreDecodedInTurn)
{
    if (TestSupport::UnderThreadSanitizer)
        GTEST_SKIP() << "resident memory is not measured under ThreadSanitizer";
    const QSize size(8192, 4096);
    const qint64 pictureKb = qint64(size.width()) * size.height() * 4 / 1024;
    const QString tile = QStringLiteral(R"({"x": 0, "y": 0, "hex": "%1"})")
                             .arg(QString::fromLatin1(flatWebp(size, QColor(10, 200, 30)).toHex()));
    DecoderSession session;
    ASSERT_TRUE(session.play(QStringLiteral(R"([
        {"step": "surface-create", "surface": 0, "width": %1, "height": %2}, {"step": "frame-end", "frame": 1}])")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .toUtf8()));

    const TestSupport::PeakResidentGrowth growth;
    ASSERT_TRUE(session.play(QStringLiteral(R"([{"step": "surface-bits", "surface": 0, "codec": "webp",
        "rects": [[0, 0, %1, %2]], "tiles": [{"$repeat": 24, "each": %3}]}, {"step": "frame-end", "frame": 2}])")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(tile)
                                 .toUtf8()));
    ASSERT_EQ(session.endMessage(), QString());
    EXPECT_EQ(session.image(0).pixel(0, 0), qRgb(10, 200, 30));
    EXPECT_EQ(session.image(0).pixel(size.width() - 1, size.height() - 1), qRgb(10, 200, 30));
    if (growth.measures()) {
        // The update's picture, one picture decoding and its decoder's own
        // buffers: about two and a half pictures.
        EXPECT_LT(growth.kb(), 3 * pictureKb) << "peak resident memory grew by " << growth.kb() / 1024 << " MiB";
    }
}
