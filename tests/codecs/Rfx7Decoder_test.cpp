/*
 * Checks how Rfx7Decoder turns a tile's bytes into a 64 by 64 image, mostly on tiles that the test
 * encoder makes from known pictures or coefficients. A tile is a colour stream, optionally
 * followed by an alpha stream at a 64-bit boundary. Decoding with an entry whose valid flag is
 * false stores the coefficients and alpha there as a key tile; while the flag is true, the next
 * tile is taken as a correction and added to them. The tests therefore depend on the order of
 * their decode calls, and clear valid to start a place again. The remaining tests cover reuse of
 * one decoder, decoding into a larger picture and random input.
 */
#include "codecs/Rfx7Decoder.h"

#include "tests/support/rfx7_encoder.h"
#include "tests/support/rfx7_tile_builder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using TestSupport::Rfx7Tile;
using TestSupport::Rfx7TileBuilder;
using Entry = Rfx7Decoder::tilecache_t;
using ColourValues = std::vector<std::int16_t>;

// Gives the bands of all three planes the same value. With 1 the step is 1, so coefficients pass
// through unscaled and what loss remains comes from rounding in the colour conversion and the
// transform; larger values mean coarser steps.
Rfx7Decoder::Quants uniformQuants(unsigned char q)
{
    Rfx7Decoder::Quants quants;
    quants.y.fill(q);
    quants.cb.fill(q);
    quants.cr.fill(q);
    return quants;
}

// The quantisation commonly used by RemoteFX encoders.
Rfx7Decoder::Quants typicalQuants()
{
    const Rfx7Decoder::QuantValues values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    return {values, values, values};
}

// Keeps one decoder for as long as the object lives, so several calls on the same object also show
// whether state leaks between tiles. A null entry, the default, decodes the tile by itself with
// nothing stored.
struct Decoding {
    std::unique_ptr<Rfx7Decoder> decoder = std::make_unique<Rfx7Decoder>();

    QImage operator()(const std::vector<char>& data, const Rfx7Decoder::Quants& quants, Entry* entry = nullptr)
    {
        return decoder->decodeTile(data, quants.y, quants.cb, quants.cr, entry);
    }
};

// Reads the stored 32-bit word instead of calling QImage::pixel(), which reports alpha 255 for
// Format_RGB32 whatever the fourth byte holds. Only this way can the tests see that the decoder
// really wrote that byte.
std::uint32_t rawPixel(const QImage& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

std::vector<int> alphaOf(const QImage& image)
{
    std::vector<int> alpha;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            alpha.push_back(static_cast<int>(rawPixel(image, x, y) >> 24));
    return alpha;
}

// The decoder's alpha plane holds 255 minus alpha, so a plane of zeros means opaque: 0 becomes 255
// here and 3 becomes 252.
std::vector<int> alphaFromReversed(const unsigned char* ralpha)
{
    std::vector<int> alpha;
    for (int i = 0; i < Codecs::TilePixels; ++i)
        alpha.push_back(255 - ralpha[i]);
    return alpha;
}

// The ASSERT ends only this helper, not the test that calls it. For RGB32 the unused top byte must
// still be 255 in all 4096 pixels, so that the same memory can be read as an opaque ARGB32 image.
void expectTile(const QImage& image, QImage::Format format)
{
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.format(), format);
    if (format == QImage::Format_RGB32) {
        EXPECT_EQ(alphaOf(image), std::vector<int>(Codecs::TilePixels, 255));
    }
}

// The largest difference in a single channel, so one bad pixel is enough to fail a bound that an
// average such as psnr() would hide.
int maxColourError(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

double psnr(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += d * d;
        }
    }
    // Averages over 3 * 4096 channel values. Identical images would divide by zero below, hence
    // the fixed 99. The bound of 35 dB used later corresponds to a mean squared error of about
    // 20.6, or roughly 4.5 levels per channel.
    const double mse = sum / (3 * 64 * 64);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// 12,287 zeros and then `last`: the colour stream grows with the last value's size.
ColourValues coloursEndingIn(int last)
{
    ColourValues values(Codecs::TileColourValues, 0);
    values.back() = static_cast<std::int16_t>(last);
    return values;
}

// A colour stream of exactly `bits` bits.
Rfx7Tile colourStreamOf(std::uint64_t bits)
{
    // Searches for a fitting last value instead of computing one, and returns the first whose
    // encoded length matches. If none does, the failure is recorded and the caller goes on with an
    // empty tile.
    for (int last = 1; last < 1000; ++last) {
        const Rfx7Tile tile = TestSupport::assembleRfx7Tile(coloursEndingIn(last).data());
        if (tile.colourBits == bits)
            return tile;
    }
    ADD_FAILURE() << "no colour stream of " << bits << " bits";
    return {};
}

// The values climb in steps of 7 and wrap: index 36 gives 252 and index 37 gives 3. Neighbouring
// pixels always differ, so an alpha stream read from the wrong position can't pass by luck as it
// might with a flat plane.
std::vector<unsigned char> gradientReversedAlpha()
{
    std::vector<unsigned char> ralpha(Codecs::TilePixels);
    for (int i = 0; i < Codecs::TilePixels; ++i)
        ralpha[i] = static_cast<unsigned char>((i * 7) % 256);
    return ralpha;
}

// Widens the bytes to 16 bits first, because the encoder takes signed 16-bit values; 255 must stay
// 255 and not turn into -1.
std::vector<char> alphaStream(const std::vector<unsigned char>& ralpha)
{
    const std::vector<std::int16_t> values(ralpha.begin(), ralpha.end());
    return TestSupport::encodeRlgr3(values.data(), values.size()).bytes();
}

// The second argument is the final size, not the number of bytes to add, and must not be below the
// current size or the data would be cut.
std::vector<char> withZeroBytes(std::vector<char> data, std::size_t totalBytes)
{
    data.resize(totalBytes, 0);
    return data;
}

std::vector<char> concat(std::vector<char> a, const std::vector<char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------

TEST(Rfx7TileCache, TilesOfOneCellShareTheirKey)
{
    // The key clears the low six bits of both coordinates and puts y in the upper half: (70, 130)
    // becomes (64, 128), and 128 * 65536 + 64 = 8388672. The last corner, 65535, rounds down to
    // 0xFFC0 in each half.
    EXPECT_EQ(Codecs::tileKey(70, 130), 8388672u);
    EXPECT_EQ(Codecs::tileKey(64, 128), 128u * 65536 + 64);
    EXPECT_EQ(Codecs::tileKey(0, 0), 0u);
    EXPECT_EQ(Codecs::tileKey(63, 63), 0u);
    EXPECT_EQ(Codecs::tileKey(65535, 65535), 0xFFC0FFC0u);

    // Looking up a key that isn't there creates its entry, which must start out neither valid nor
    // with alpha. Both lookups fall in one cell, so a single entry exists afterwards.
    Codecs::TileCacheSurface<Entry> surface;
    EXPECT_FALSE(surface.tiles[Codecs::tileKey(70, 130)].valid);
    EXPECT_FALSE(surface.tiles[Codecs::tileKey(64, 128)].hasAlpha);
    EXPECT_EQ(surface.tiles.size(), 1u);
}

TEST(Rfx7Decoder, AnEmptyTileIsOpaque)
{
    Decoding decode;
    const QImage image = decode({}, uniformQuants(1));
    expectTile(image, QImage::Format_RGB32);

    // An empty tile still counts as a key tile: it marks the entry valid, so the next tile decoded
    // with that entry would be taken as a correction.
    Entry entry;
    const QImage stored = decode({}, uniformQuants(1), &entry);
    expectTile(stored, QImage::Format_RGB32);
    EXPECT_EQ(stored, image);
    EXPECT_TRUE(entry.valid);
    EXPECT_FALSE(entry.hasAlpha);
}

TEST(Rfx7Decoder, AVeryLongZeroTileIsFlatGrey)
{
    // Its single run counts more zeros than 32 bits hold.
    Decoding decode;
    const QImage image = decode(std::vector<char>(524291, 0), uniformQuants(6));
    expectTile(image, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(rawPixel(image, x, y), 0xFF808080u) << x << ", " << y;
}

struct AlignmentCase {
    std::uint64_t colourBits;
    std::size_t alphaByte;  // where the alpha stream starts
};

TEST(Rfx7Decoder, FindsTheAlphaStreamAtTheNextMultipleOf64Bits)
{
    // The alpha stream starts at byte 8 * (colourBits / 64 + 1), with integer division. 46 and 63
    // bits give byte 8 and 65 bits give byte 16. 64 bits also give byte 16, because a colour
    // stream ending exactly on a boundary still skips the whole next group.
    const AlignmentCase cases[] = {{64, 16}, {46, 8}, {63, 8}, {65, 16}};
    const auto ralpha = gradientReversedAlpha();
    for (const AlignmentCase& c : cases) {
        SCOPED_TRACE(c.colourBits);
        const Rfx7Tile colour = colourStreamOf(c.colourBits);
        const std::vector<char> data = concat(withZeroBytes(colour.data, c.alphaByte), alphaStream(ralpha));
        Decoding decode;
        const QImage image = decode(data, uniformQuants(1));
        expectTile(image, QImage::Format_ARGB32);
        EXPECT_EQ(alphaOf(image), alphaFromReversed(ralpha.data()));
    }
}

TEST(Rfx7Decoder, DataEndingBeforeTheAlignmentPointCarriesNoAlpha)
{
    const Rfx7Tile c46 = colourStreamOf(46);
    const Rfx7Tile c64 = colourStreamOf(64);
    // None of these has a byte beyond its alignment point, which is byte 8 for 46 colour bits and
    // byte 16 for 64. Data that ends precisely there counts as having no alpha, just like data
    // that ends earlier.
    const std::vector<char> tiles[] = {
        c46.data,                     // 48 bits
        withZeroBytes(c46.data, 8),   // padding up to the alignment point
        c64.data,                     // ends on a multiple of 64
        withZeroBytes(c64.data, 16),  // and its 64 bits of padding
    };
    for (const auto& data : tiles) {
        SCOPED_TRACE(data.size());
        Decoding decode;
        Entry entry;
        expectTile(decode(data, uniformQuants(1), &entry), QImage::Format_RGB32);
        EXPECT_FALSE(entry.hasAlpha);
    }
}

TEST(Rfx7Decoder, OneByteAfterTheAlignmentPointIsAnAlphaPlane)
{
    // Byte 8 is the alignment point for 46 bits, so this single byte is the entire alpha stream.
    const std::vector<char> data = concat(withZeroBytes(colourStreamOf(46).data, 8), {'\x80'});
    Decoding decode;
    Entry entry;
    const QImage image = decode(data, uniformQuants(1), &entry);
    expectTile(image, QImage::Format_ARGB32);

    // The byte and then the end-of-data rule.
    const unsigned char byte = 0x80;
    // The expected plane comes from the RLGR3 decoder run on that byte alone, which ties the tile
    // decoder to the same rule for running out of data. The first value is 1 and the second 0, so
    // the first two pixels have alpha 254 and 255.
    Codecs::ReadBitStream<const unsigned char*> reader(&byte, &byte + 1);
    std::vector<unsigned char> expected(Codecs::TilePixels);
    Codecs::decode_rlgr3(reader, expected.data(), Codecs::TilePixels);
    EXPECT_EQ(expected[0], 1);
    EXPECT_EQ(expected[1], 0);
    EXPECT_EQ(alphaOf(image), alphaFromReversed(expected.data()));
    EXPECT_TRUE(entry.hasAlpha);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), entry.ralpha.begin()));
}

TEST(Rfx7Decoder, RoundTripsWithinTheCodecsLoss)
{
    // With all steps at 1 a channel may be off by up to 3 levels. The coarser values are held to a
    // PSNR bound instead, and their tile must be smaller, which shows that the quantisation really
    // took effect.
    const Rfx7TileBuilder lossless(uniformQuants(1));
    const Rfx7TileBuilder typical(typicalQuants());
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        const QImage image = TestSupport::sampleTileImage(variant);
        Decoding decode;
        const QImage fine = decode(lossless.build(image).data, uniformQuants(1));
        expectTile(fine, QImage::Format_RGB32);
        EXPECT_LE(maxColourError(fine, image), 3);

        const Rfx7Tile coarseTile = typical.build(image);
        EXPECT_LT(coarseTile.data.size(), lossless.build(image).data.size());
        const QImage coarse = decode(coarseTile.data, typicalQuants());
        EXPECT_GE(psnr(coarse, image), 35.0);
    }
}

TEST(Rfx7Decoder, CarriesAlphaExactly)
{
    const QImage image = TestSupport::sampleTileImage(1, true);
    // Uses the coarse values on purpose: quantisation applies to the colour planes only, so alpha
    // has to come back bit for bit even where the colours don't.
    const Rfx7Tile tile = Rfx7TileBuilder(typicalQuants()).build(image, true);
    Decoding decode;
    const QImage decoded = decode(tile.data, typicalQuants());
    expectTile(decoded, QImage::Format_ARGB32);
    std::vector<int> expected;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            expected.push_back(qAlpha(image.pixel(x, y)));
    EXPECT_EQ(alphaOf(decoded), expected);
}

TEST(Rfx7Decoder, StartsAnEntryAndRefinesItWithCorrections)
{
    const Rfx7Decoder::Quants coarse = uniformQuants(10);
    const Rfx7Decoder::Quants fine = uniformQuants(1);
    const QImage first = TestSupport::sampleTileImage(0, true);
    const QImage second = TestSupport::sampleTileImage(2);

    Decoding decode;
    Entry entry;
    const Rfx7Tile key = Rfx7TileBuilder(coarse).build(first, true);
    const QImage keyImage = decode(key.data, coarse, &entry);
    expectTile(keyImage, QImage::Format_ARGB32);
    EXPECT_EQ(keyImage, decode(key.data, coarse));  // the same image as without an entry
    EXPECT_TRUE(entry.valid);
    EXPECT_TRUE(entry.hasAlpha);
    // The entry must hold the dequantised coefficients that the builder predicts from. If the two
    // sides differed here, the difference would carry over into the corrections that follow.
    EXPECT_EQ(entry.coeffs, key.coefficients);
    const auto keyAlpha = entry.ralpha;
    EXPECT_EQ(alphaOf(keyImage), alphaFromReversed(keyAlpha.data()));

    // A correction of zeros changes nothing.
    const std::vector<char> zeros = TestSupport::assembleRfx7Tile(ColourValues(12288, 0).data()).data;
    // The step size differs from the key tile's, but zero times any step is zero, so neither the
    // image nor the coefficients may move.
    EXPECT_EQ(decode(zeros, fine, &entry), keyImage);
    EXPECT_EQ(entry.coeffs, key.coefficients);

    // A correction at other quantisation values, towards another image.
    const Rfx7Tile correction = Rfx7TileBuilder(fine).buildCorrection(second, key);
    const QImage corrected = decode(correction.data, fine, &entry);
    expectTile(corrected, QImage::Format_ARGB32);
    EXPECT_EQ(entry.coeffs, correction.coefficients);
    EXPECT_TRUE(entry.hasAlpha);
    EXPECT_EQ(entry.ralpha, keyAlpha);
    EXPECT_EQ(alphaOf(corrected), alphaOf(keyImage));  // the place keeps its alpha
    EXPECT_LE(maxColourError(corrected, second), 3);
    EXPECT_GT(maxColourError(keyImage, second), 40);
}

TEST(Rfx7Decoder, IgnoresAnAlphaStreamAfterACorrection)
{
    const QImage image = TestSupport::sampleTileImage(1);
    const Rfx7TileBuilder builder(typicalQuants());
    const Rfx7Tile key = builder.build(image);
    // The 16 zero bytes used below reach past the alignment point, which lies at most 8 bytes
    // after the colour data. The padded tile thus has bytes where a key tile's alpha would be
    // looked for.
    const Rfx7Tile correction = builder.buildCorrection(TestSupport::sampleTileImage(2), key);
    const std::vector<char> extra =
        concat(withZeroBytes(correction.data, correction.data.size() + 16), alphaStream(gradientReversedAlpha()));

    for (bool keyHasAlpha : {false, true}) {
        SCOPED_TRACE(keyHasAlpha);
        Decoding decode;
        Entry plain, padded;
        decode(builder.build(image, keyHasAlpha).data, typicalQuants(), &plain);
        // Copied after the key tile, so both corrections start from identical coefficients and
        // alpha and only the trailing bytes differ.
        padded = plain;
        const QImage a = decode(correction.data, typicalQuants(), &plain);
        const QImage b = decode(extra, typicalQuants(), &padded);
        expectTile(a, keyHasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        EXPECT_EQ(a, b);
        EXPECT_EQ(plain.coeffs, padded.coeffs);
        EXPECT_EQ(padded.hasAlpha, keyHasAlpha);
    }
}

TEST(Rfx7Decoder, CorrectionsAreDequantisedAndAddedModulo65536)
{
    // Filled by hand instead of by a key tile, to place coefficients at both ends of the 16-bit
    // range. The planes follow one another with 4096 values each, and the last 64 of a plane are
    // LL3.
    Entry entry;
    entry.valid = true;
    entry.coeffs.fill(100);
    entry.coeffs[0] = 32767;  // HL1
    entry.coeffs[1] = -32768;
    entry.coeffs[4096 + 4032] = -5;  // Cb's LL3

    ColourValues values(Codecs::TileColourValues, 0);
    values[0] = 1;
    values[1] = -1;
    values[4096 + 4032] = 2;  // differentially coded: 2, 2 + 3, then 0 again
    values[4096 + 4033] = 3;
    values[4096 + 4034] = -5;
    Rfx7Decoder::Quants quants = uniformQuants(1);
    quants.y[8] = 3;  // HL1 in steps of 4

    Decoding decode;
    const Entry before = entry;
    const QImage image = decode(TestSupport::assembleRfx7Tile(values.data()).data, quants, &entry);
    expectTile(image, QImage::Format_RGB32);
    // The value 1 becomes 4 at this step size, and 32767 + 4 = 32771 wraps to -32765. Likewise
    // -32768 - 4 wraps to 32764. Saturating arithmetic would fail both checks.
    EXPECT_EQ(entry.coeffs[0], -32765);
    EXPECT_EQ(entry.coeffs[1], 32764);
    // LL3 is summed up before it is added: the differences 2, 3, -5 stand for 2, 5, 0. That gives
    // -5 + 2 = -3 and 100 + 5 = 105, while the third coefficient and those after it stay put,
    // leaving four changes in total.
    EXPECT_EQ(entry.coeffs[4096 + 4032], -3);
    EXPECT_EQ(entry.coeffs[4096 + 4033], 105);
    int changed = 0;
    for (int i = 0; i < Codecs::TileColourValues; ++i)
        changed += entry.coeffs[i] != before.coeffs[i];
    EXPECT_EQ(changed, 4);
}

TEST(Rfx7Decoder, ANewKeyTileWithoutAlphaClearsThePlacesAlpha)
{
    const Rfx7TileBuilder builder(typicalQuants());
    Decoding decode;
    Entry entry;
    decode(builder.build(TestSupport::sampleTileImage(0, true), true).data, typicalQuants(), &entry);
    ASSERT_TRUE(entry.hasAlpha);

    entry.valid = false;  // what the caller does before a non-progressive tile
    const Rfx7Tile key = builder.build(TestSupport::sampleTileImage(1));
    expectTile(decode(key.data, typicalQuants(), &entry), QImage::Format_RGB32);
    EXPECT_TRUE(entry.valid);
    EXPECT_FALSE(entry.hasAlpha);

    // The old alpha must not come back with a later correction either, since a correction takes
    // its alpha from the entry.
    const Rfx7Tile correction = builder.buildCorrection(TestSupport::sampleTileImage(2), key);
    expectTile(decode(correction.data, typicalQuants(), &entry), QImage::Format_RGB32);
    EXPECT_FALSE(entry.hasAlpha);
}

TEST(Rfx7Decoder, KeepsNothingFromOneTileToTheNext)
{
    const Rfx7TileBuilder builder(typicalQuants());
    const Rfx7Tile tile = builder.build(TestSupport::sampleTileImage(1));
    const QImage expected = Decoding()(tile.data, typicalQuants());

    // The seed is fixed, so a failure can be repeated. Random bytes and quantisation values leave
    // the decoder's working planes in disorder, and the good tile decoded next must still equal
    // the one from a fresh decoder.
    std::mt19937 random(17);
    Decoding reused;
    for (int round = 0; round < 5; ++round) {
        std::vector<char> junk(200 + random() % 2000);
        for (auto& b : junk)
            b = static_cast<char>(random());
        Entry entry;
        reused(junk, uniformQuants(static_cast<unsigned char>(random() % 20)), &entry);
        EXPECT_EQ(reused(tile.data, typicalQuants()), expected);
    }
    const Rfx7Decoder::Quants quants = typicalQuants();
    // Goes through the overload that takes the three tables as one struct, which has to give the
    // same image as passing them separately.
    EXPECT_EQ(reused.decoder->decodeTile(tile.data, quants), expected);
}

// Into a larger picture, at an offset: the bytes of the tile's own image,
// along key tiles with and without alpha and the corrections of each; the
// pixels around the tile stay as they were.
TEST(Rfx7Decoder, DecodesIntoAPictureTheBytesOfItsOwnImage)
{
    const Rfx7TileBuilder builder(typicalQuants());
    const Rfx7Tile plainKey = builder.build(TestSupport::sampleTileImage(1));
    const Rfx7Tile alphaKey = builder.build(TestSupport::sampleTileImage(0, true), true);
    const Rfx7Tile plainCorrection = builder.buildCorrection(TestSupport::sampleTileImage(2), plainKey);
    const Rfx7Tile alphaCorrection = builder.buildCorrection(TestSupport::sampleTileImage(3), alphaKey);
    // The order matters: the second step corrects the first, and the last two build on the alpha
    // key tile. Applying one correction twice adds its differences again, which both ways of
    // decoding must do alike. The tiles are held by reference, so they have to outlive the array.
    const struct {
        const Rfx7Tile& tile;
        bool startsThePlace;
        bool alpha;
    } steps[] = {{plainKey, true, false},
                 {plainCorrection, false, false},
                 {alphaKey, true, true},
                 {alphaCorrection, false, true},
                 {alphaCorrection, false, true}};

    // Two decoders with an entry each, because a correction changes the entry it is given; a
    // shared one would receive every correction twice per step.
    Decoding own, inPlace;
    Entry ownEntry, inPlaceEntry;
    const QPoint at(70, 3);
    for (const auto& step : steps) {
        if (step.startsThePlace)
            ownEntry.valid = inPlaceEntry.valid = false;
        const QImage expected = own(step.tile.data, typicalQuants(), &ownEntry);
        QImage picture(200, 80, QImage::Format_ARGB32);
        // A pattern that isn't opaque, so that a plain tile must write alpha 255 itself and can't
        // rely on what the picture held before.
        picture.fill(0x12345678u);
        const QImage before = picture.copy();
        EXPECT_EQ(inPlace.decoder->decodeTileInto(step.tile.data, typicalQuants(), &inPlaceEntry,
                                                  picture.scanLine(at.y()) + 4 * at.x(),
                                                  std::uint16_t(picture.bytesPerLine())),
                  step.alpha);
        const QImage written = picture.copy(QRect(at, QSize(64, 64)));
        EXPECT_EQ(written, expected.convertToFormat(QImage::Format_ARGB32));
        // QImage shares its data until written to. The non-const scanLine() below detaches these
        // copies, so clearing the tile's area in them leaves picture and before unchanged. What
        // remains to compare is the surroundings.
        QImage outside = picture;
        QImage outsideBefore = before;
        for (QImage* image : {&outside, &outsideBefore}) {
            for (int y = 0; y < 64; ++y)
                std::fill_n(reinterpret_cast<QRgb*>(image->scanLine(at.y() + y)) + at.x(), 64, 0u);
        }
        EXPECT_EQ(outside, outsideBefore);
        EXPECT_EQ(inPlaceEntry.coeffs, ownEntry.coeffs);
    }
}

TEST(Rfx7Decoder, DecodesAnyDataToATile)
{
    std::mt19937 random(23);
    Decoding decode;
    Entry entry;
    // The periods 3, 4 and 5 have no common factor, so the 300 rounds meet each combination of
    // data style, restart and missing entry five times. The entry outlives the rounds, so
    // corrections also pile up on coefficients left by earlier noise.
    for (int round = 0; round < 300; ++round) {
        std::vector<char> data(random() % 700);
        const int style = round % 3;  // runs of zeros, runs of ones, noise
        for (auto& b : data)
            b = static_cast<char>(style == 0 ? (random() % 8 == 0 ? random() : 0)
                                             : (style == 1 ? (random() % 8 == 0 ? random() : 0xFF) : random()));
        Rfx7Decoder::Quants quants;
        // Covers the full byte range, far beyond the values used elsewhere in these tests, so no
        // quantisation value may keep the decoder from returning an image.
        for (auto* q : {&quants.y, &quants.cb, &quants.cr})
            for (auto& v : *q)
                v = static_cast<unsigned char>(random());
        if (round % 4 == 0)
            entry.valid = false;
        const QImage image = decode(data, quants, round % 5 == 0 ? nullptr : &entry);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(64, 64));
    }
}

}  // namespace
