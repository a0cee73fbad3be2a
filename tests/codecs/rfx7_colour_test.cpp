/*
 * Checks the conversions between 8-bit RGBA or BGRA pixels and the 16-bit Y, Cb and Cr planes, in
 * both directions, along with the reversed alpha plane. Single colours go through the small
 * helpers, which convert a one by one image, so expected values can be listed by hand; larger
 * inputs are compared by checksum or against the other byte order. Luma is scaled by 32 and
 * centred on zero, so grey level v becomes 32 * v - 4096. The last test covers empty areas and the
 * gaps between rows.
 */
#include "codecs/rfx7.h"

#include "tests/codecs/checksums.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Rgb {
    int r;
    int g;
    int b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// GoogleTest finds this operator because it shares the namespace of its type; without it a failed
// comparison would print raw bytes.
std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

struct Ycc {
    int y;
    int cb;
    int cr;
    bool operator==(const Ycc& o) const { return y == o.y && cb == o.cb && cr == o.cr; }
};

std::ostream& operator<<(std::ostream& out, const Ycc& c)
{
    return out << "(" << c.y << ", " << c.cb << ", " << c.cr << ")";
}

// One pixel through the inverse conversion, in R, G, B, A byte order.
std::array<unsigned char, 4> toRgba(Ycc samples, unsigned char ralpha = 0)
{
    const auto y = static_cast<std::int16_t>(samples.y);
    const auto cb = static_cast<std::int16_t>(samples.cb);
    const auto cr = static_cast<std::int16_t>(samples.cr);
    std::array<unsigned char, 4> pixel{};
    Codecs::ycca2rgba_default(&y, &cb, &cr, &ralpha, pixel.data(), 1, 1, 4);
    return pixel;
}

// Alpha is a parameter only so that a test can show that it has no influence on the result.
Ycc toYcc(Rgb colour, unsigned char alpha = 255)
{
    const unsigned char pixel[4] = {static_cast<unsigned char>(colour.r), static_cast<unsigned char>(colour.g),
                                    static_cast<unsigned char>(colour.b), alpha};
    std::int16_t y = 0, cb = 0, cr = 0;
    Codecs::rgba2ycc_default(pixel, 1, 1, 4, &y, &cb, &cr);
    return {y, cb, cr};
}

// Drops the alpha byte, so it suits pixels in R, G, B order only.
Rgb rgbOf(const std::array<unsigned char, 4>& pixel)
{
    return {pixel[0], pixel[1], pixel[2]};
}

struct InverseCase {
    Ycc samples;
    Rgb expected;
};

TEST(Rfx7Colour, InverseConversionTruncatesAndLimits)
{
    // Luma turns into a level as (y + 4096) / 32, rounded down: 4095 gives 255.97 and so 255, 4096
    // gives 256 and is limited to 255, -4065 gives 0 and -4064 is the first to reach 1. For y =
    // 32767 the exact result would be limited to white, so the expected black pins the wrapping.
    const InverseCase cases[] = {
        {{4064, 0, 0}, {255, 255, 255}},
        {{4095, 0, 0}, {255, 255, 255}},
        {{4096, 0, 0}, {255, 255, 255}},
        {{-4096, 0, 0}, {0, 0, 0}},
        {{-4065, 0, 0}, {0, 0, 0}},
        {{-4064, 0, 0}, {1, 1, 1}},
        {{0, 100, 0}, {128, 126, 133}},
        {{0, 0, 100}, {132, 125, 128}},
        {{0, 0, 0}, {128, 128, 128}},
        // Far outside the forward range the 32-bit intermediates wrap.
        {{32767, 0, 0}, {0, 0, 0}},
        {{32767, 32767, 32767}, {255, 68, 255}},
        {{-32768, -32768, 32767}, {255, 255, 0}},
    };
    for (const InverseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples);
        EXPECT_EQ(rgbOf(toRgba(c.samples)), c.expected);
    }
}

TEST(Rfx7Colour, ByteOrdersAndAlpha)
{
    const std::int16_t y[3] = {0, 0, 0};
    const std::int16_t cb[3] = {100, 100, 100};
    const std::int16_t cr[3] = {0, 0, 0};
    const unsigned char ralpha[3] = {0, 1, 255};

    // The opaque buffers start out as 7, so the expected 255 in each fourth byte proves that the
    // conversions without an alpha plane write it too.
    std::vector<unsigned char> rgba(12), bgra(12), opaqueRgba(12, 7), opaqueBgra(12, 7);
    Codecs::ycca2rgba_default(y, cb, cr, ralpha, rgba.data(), 3, 1, 12);
    Codecs::ycca2bgra_default(y, cb, cr, ralpha, bgra.data(), 3, 1, 12);
    // The same colour in both orders, with bytes 0 and 2 exchanged. Reversed alpha 0, 1 and 255
    // comes out as 255, 254 and 0.
    EXPECT_EQ(rgba, (std::vector<unsigned char>{128, 126, 133, 255, 128, 126, 133, 254, 128, 126, 133, 0}));
    EXPECT_EQ(bgra, (std::vector<unsigned char>{133, 126, 128, 255, 133, 126, 128, 254, 133, 126, 128, 0}));

    Codecs::ycc2rgba_default(y, cb, cr, opaqueRgba.data(), 3, 1, 12);
    Codecs::ycc2bgra_default(y, cb, cr, opaqueBgra.data(), 3, 1, 12);
    EXPECT_EQ(opaqueRgba, (std::vector<unsigned char>{128, 126, 133, 255, 128, 126, 133, 255, 128, 126, 133, 255}));
    EXPECT_EQ(opaqueBgra, (std::vector<unsigned char>{133, 126, 128, 255, 133, 126, 128, 255, 133, 126, 128, 255}));
}

TEST(Rfx7Colour, InverseMatchesAnIndependentModelOnPseudoRandomSamples)
{
    // Full-range samples take the 32-bit intermediates out of range; the
    // shifted ones stay near the forward conversion's range.
    struct Case {
        std::uint32_t seed;
        int shift;
        std::uint32_t hash;
    };
    // A shift of 0 keeps samples from -32768 to 32767, a shift of 3 limits them to -4096 to 4095.
    const Case cases[] = {{1, 0, 0xff02f101u}, {5, 3, 0xaf81c5bdu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        // One generator feeds the three planes in turn, so the order Y, Cb, Cr is part of the
        // expected hash; drawing them in another order would change it.
        CodecChecksums::Lcg random{c.seed};
        const auto y = CodecChecksums::plane(random, c.shift);
        const auto cb = CodecChecksums::plane(random, c.shift);
        const auto cr = CodecChecksums::plane(random, c.shift);
        std::array<unsigned char, 4096> ralpha;
        // 37 is odd, so its multiples run through all 256 byte values before repeating, and the
        // 4096 pixels use each reversed alpha 16 times.
        for (int i = 0; i < 4096; ++i)
            ralpha[i] = static_cast<unsigned char>(i * 37);
        std::array<unsigned char, 4 * 4096> pixels;
        Codecs::ycca2bgra_default(y.data(), cb.data(), cr.data(), ralpha.data(), pixels.data(), 64, 64, 256);
        // The hash covers the B, G, R, A bytes as stored. A mismatch shows that some byte differs
        // but not which one; the listed cases above are better for finding the cause.
        EXPECT_EQ(CodecChecksums::fnv1a(pixels), c.hash);
    }
}

struct ForwardCase {
    const char* name;
    Rgb colour;
    Ycc expected;
};

TEST(Rfx7Colour, ForwardConversionRoundsDownAndLimitsTheTop)
{
    // Only the top is limited, to 4064, while the negative side may go lower, as -4085 for yellow
    // shows. Rounding goes down and not toward zero: a red of 1 adds about 9.57 to -4096, and
    // -4086.43 becomes -4087.
    const ForwardCase cases[] = {
        {"black", {0, 0, 0}, {-4096, 0, 0}},
        {"mid grey", {128, 128, 128}, {0, 0, 0}},
        {"white", {255, 255, 255}, {4064, 0, 0}},
        {"red: Cr limited from 4078", {255, 0, 0}, {-1657, -1379, 4064}},
        {"blue: Cb limited from 4084", {0, 0, 255}, {-3166, 4064, -664}},
        {"yellow: Cb below -4064, not limited", {255, 255, 0}, {3133, -4085, 663}},
        {"cyan: Cr below -4064, not limited", {0, 255, 255}, {1624, 1378, -4079}},
        {"rounding toward minus infinity", {1, 0, 0}, {-4087, -6, 15}},
        {"rounding, blue", {0, 0, 1}, {-4093, 16, -3}},
    };
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toYcc(c.colour), c.expected);
    }
}

TEST(Rfx7Colour, ForwardThenInverse)
{
    // Fully saturated colours don't survive the trip exactly: red comes back one level lower and
    // blue two.
    EXPECT_EQ(rgbOf(toRgba(toYcc({255, 0, 0}))), (Rgb{254, 0, 0}));
    EXPECT_EQ(rgbOf(toRgba(toYcc({0, 0, 255}))), (Rgb{0, 0, 253}));
    // Greys do survive, all 256 of them: chroma is zero and luma a multiple of 32, so the inverse
    // has nothing to round. For example 200 becomes 2304, and (2304 + 4096) / 32 is 200 again.
    for (int v = 0; v < 256; ++v) {
        const Ycc grey = toYcc({v, v, v});
        ASSERT_EQ(grey, (Ycc{32 * v - 4096, 0, 0})) << v;
        ASSERT_EQ(rgbOf(toRgba(grey)), (Rgb{v, v, v})) << v;
    }
}

TEST(Rfx7Colour, ForwardConversionIgnoresAlphaAndFollowsTheByteOrder)
{
    EXPECT_EQ(toYcc({10, 200, 30}, 0), toYcc({10, 200, 30}, 255));

    std::mt19937 random(3);
    std::vector<unsigned char> rgba(4 * 64), bgra(4 * 64);
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 4; ++j)
            rgba[4 * i + j] = static_cast<unsigned char>(random());
        // Swaps only red and blue, so both buffers describe the same 64 colours and must give
        // identical planes through their own conversion. Alpha is random as well, and must not
        // matter.
        bgra[4 * i] = rgba[4 * i + 2];
        bgra[4 * i + 1] = rgba[4 * i + 1];
        bgra[4 * i + 2] = rgba[4 * i];
        bgra[4 * i + 3] = rgba[4 * i + 3];
    }
    std::array<std::int16_t, 64> y1, cb1, cr1, y2, cb2, cr2;
    Codecs::rgba2ycc_default(rgba.data(), 8, 8, 32, y1.data(), cb1.data(), cr1.data());
    Codecs::bgra2ycc_default(bgra.data(), 8, 8, 32, y2.data(), cb2.data(), cr2.data());
    EXPECT_EQ(y1, y2);
    EXPECT_EQ(cb1, cb2);
    EXPECT_EQ(cr1, cr2);
}

TEST(Rfx7Colour, ReversedAlphaIsTwoHundredFiftyFiveMinusAlpha)
{
    // Only each fourth byte may count, so the colour bytes hold other values: 255, 0 and 100
    // become 0, 255 and 155.
    const unsigned char pixels[12] = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 100};
    unsigned char ralpha[3] = {};
    Codecs::xxxa2ralpha_default(pixels, 3, 1, 12, ralpha);
    EXPECT_EQ(ralpha[0], 0);
    EXPECT_EQ(ralpha[1], 255);
    EXPECT_EQ(ralpha[2], 155);
}

TEST(Rfx7Colour, EmptyAreasAndRowGapsAreLeftAlone)
{
    // A row uses 3 * 4 = 12 of its 16 bytes, which leaves a gap of 4 that must keep its 0xEE
    // filling.
    constexpr int width = 3, height = 2, stride = 16;
    std::array<std::int16_t, 6> y{}, cb{}, cr{};
    std::array<unsigned char, 6> ralpha{};
    std::vector<unsigned char> pixels(stride * height, 0xEE);

    // One call has no columns and the other no rows; either must return without writing a byte.
    Codecs::ycca2bgra_default(y.data(), cb.data(), cr.data(), ralpha.data(), pixels.data(), 0, height, stride);
    Codecs::ycca2rgba_default(y.data(), cb.data(), cr.data(), ralpha.data(), pixels.data(), width, 0, stride);
    EXPECT_EQ(pixels, std::vector<unsigned char>(stride * height, 0xEE));

    std::array<std::int16_t, 6> untouched;
    untouched.fill(77);
    std::array<std::int16_t, 6> y2 = untouched, cb2 = untouched, cr2 = untouched;
    Codecs::bgra2ycc_default(pixels.data(), 0, height, stride, y2.data(), cb2.data(), cr2.data());
    Codecs::rgba2ycc_default(pixels.data(), width, 0, stride, y2.data(), cb2.data(), cr2.data());
    EXPECT_EQ(y2, untouched);

    Codecs::ycca2bgra_default(y.data(), cb.data(), cr.data(), ralpha.data(), pixels.data(), width, height, stride);
    for (int row = 0; row < height; ++row) {
        for (int i = 0; i < stride; ++i) {
            // Zero samples give mid grey, 128, and zero reversed alpha gives 255. In a row, byte 3
            // is therefore 255, byte 4 is 128, and bytes 12 to 15 are the gap.
            const unsigned char expected = i >= 4 * width ? 0xEE : (i % 4 == 3 ? 255 : 128);
            EXPECT_EQ(pixels[row * stride + i], expected) << "row " << row << " byte " << i;
        }
    }
}

}  // namespace
