// The fast entropy decoder's work follows the bits of its data: while bits
// are left every step consumes at least one, and once none is left the
// values that follow are one fill. The steps are counted through the
// decoder's own loop, built here for the baseline instruction set.
#include "codecs/rfx7.h"
#include "codecs/rfx7_rlgr3_fast.h"

#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Called by the decoder's loop once per step. It holds a pointer, so a copy of it still counts
// into the caller's variable.
struct CountedSteps {
    std::uint64_t* steps;
    void operator()() const { ++*steps; }
};

// Collects streams that run dry early: hand-picked ones, noise of 1 to 40 bytes, and encoded tiles
// both cut short and whole.
std::vector<std::vector<unsigned char>> shortAndCutData()
{
    std::vector<std::vector<unsigned char>> all{{}, {0x00}, {0xFF}, {0x20, 0x8D}, std::vector<unsigned char>(7, 0)};
    std::mt19937 random(53);
    for (std::size_t length = 1; length <= 40; ++length) {
        std::vector<unsigned char> noise(length);
        for (auto& b : noise)
            b = static_cast<unsigned char>(random());
        all.push_back(noise);
    }
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7TileBuilder builder({typical, typical, typical});
    for (TestSupport::Rfx7Content kind : TestSupport::allRfx7Contents) {
        const TestSupport::Rfx7Tile tile = builder.build(TestSupport::contentTiles(kind, 1).front(), true);
        // Strictly shorter lengths only, because the whole tile is added after the loop.
        for (std::size_t length : {1, 2, 3, 8, 9, 16, 64})
            if (length < tile.data.size())
                all.emplace_back(tile.data.begin(), tile.data.begin() + std::ptrdiff_t(length));
        all.emplace_back(tile.data.begin(), tile.data.end());
    }
    return all;
}

template <class T>
void expectStepsWithinTheBits(const std::vector<unsigned char>& data, std::uint64_t startBit, std::uint32_t count)
{
    std::vector<T> values(count), expected(count);
    std::uint64_t steps = 0;
    const std::uint64_t end =
        Codecs::decodeRlgr3Steps(data.data(), data.size(), startBit, values.data(), count, CountedSteps{&steps});
    std::uint64_t expectedEnd;
    if constexpr (sizeof(T) == 2)
        expectedEnd = Codecs::reference::rlgr3(data.data(), data.size(), startBit, expected.data(), count);
    else
        expectedEnd = Codecs::reference::rlgr3Bytes(data.data(), data.size(), startBit, expected.data(), count);
    // The step count means something only if the counted loop decodes correctly, so values and end
    // position are checked first.
    ASSERT_EQ(values, expected);
    ASSERT_EQ(end, expectedEnd);
    // A start at or past the end leaves no bits; without the comparison the unsigned subtraction
    // would wrap to a huge bound that no count could exceed.
    const std::uint64_t bits = 8 * data.size() > startBit ? 8 * data.size() - startBit : 0;
    // One step for each bit at most, plus one for the final fill. Two bytes read from bit 3 have
    // 13 bits left and so allow 14 steps.
    EXPECT_LE(steps, bits + 1) << count << " values from bit " << startBit;
}

TEST(Rfx7EntropyWork, StepsFollowTheBitsOfTheData)
{
    for (const auto& data : shortAndCutData()) {
        SCOPED_TRACE(std::to_string(data.size()) + " bytes");
        // Bit 64 lies at or past the end of streams of up to 8 bytes, which leaves the fill alone
        // to produce the values.
        for (std::uint64_t start : {0u, 3u, 64u}) {
            expectStepsWithinTheBits<std::int16_t>(data, start, Codecs::TileColourValues);
            expectStepsWithinTheBits<unsigned char>(data, start, Codecs::TilePixels);
        }
    }
}

}  // namespace
