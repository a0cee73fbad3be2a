// Rfx7 tile decoding, per stage and per tile: every plane routine's entry
// point next to the scalar reference it must equal, so a faster entry point
// shows its gain in the same run.
#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "tests/support/rfx7_tile_builder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using Plane = std::array<std::int16_t, Codecs::TilePixels>;

const Rfx7Decoder::QuantValues typicalValues{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
const Rfx7Decoder::Quants typical{typicalValues, typicalValues, typicalValues};

// A screen-like tile's coefficients after entropy decoding and dequantisation.
struct Fixture {
    TestSupport::Rfx7Tile key = TestSupport::Rfx7TileBuilder(typical).build(TestSupport::sampleTileImage(0));
    TestSupport::Rfx7Tile keyWithAlpha =
        TestSupport::Rfx7TileBuilder(typical).build(TestSupport::sampleTileImage(1, true), true);
    TestSupport::Rfx7Tile correction =
        TestSupport::Rfx7TileBuilder(typical).buildCorrection(TestSupport::sampleTileImage(2), key);
    Plane coefficients;
    Plane samples;

    Fixture()
    {
        std::copy_n(key.coefficients.begin(), Codecs::TilePixels, coefficients.begin());
        samples = coefficients;
        Plane scratch;
        Codecs::reference::idwt(samples.data(), scratch.data());
        samples = scratch;
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void entropy(benchmark::State& state)
{
    const auto& data = fixture().key.data;
    const auto* first = reinterpret_cast<const unsigned char*>(data.data());
    std::vector<std::int16_t> out(Codecs::TileColourValues);
    for (auto _ : state) {
        Codecs::ReadBitStream<const unsigned char*> reader(first, first + data.size());
        Codecs::decode_rlgr3(reader, out.data(), Codecs::TileColourValues);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

template <void (*Dequant)(std::int16_t*, const unsigned char*)>
void dequant(benchmark::State& state)
{
    Plane plane;
    for (auto _ : state) {
        plane = fixture().coefficients;
        Dequant(plane.data(), typicalValues.data());
        benchmark::DoNotOptimize(plane.data());
    }
}

template <void (*Idwt)(std::int16_t*, std::int16_t*)>
void idwt(benchmark::State& state)
{
    Plane plane, scratch;
    for (auto _ : state) {
        plane = fixture().coefficients;
        Idwt(plane.data(), scratch.data());
        benchmark::DoNotOptimize(scratch.data());
    }
}

using ColourFunction = void (*)(const std::int16_t*, const std::int16_t*, const std::int16_t*, const unsigned char*,
                                unsigned char*, std::uint16_t, std::uint16_t, std::uint16_t);

template <ColourFunction Convert>
void colour(benchmark::State& state)
{
    const Plane& y = fixture().samples;
    std::array<unsigned char, Codecs::TilePixels> ralpha{};
    std::array<unsigned char, 4 * Codecs::TilePixels> pixels;
    for (auto _ : state) {
        Convert(y.data(), y.data(), y.data(), ralpha.data(), pixels.data(), 64, 64, 256);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void tile(benchmark::State& state, const TestSupport::Rfx7Tile& coded, bool correction)
{
    Rfx7Decoder decoder{};
    Rfx7Decoder::tilecache_t entry;
    decoder.decodeTile(fixture().key.data, typical.y, typical.cb, typical.cr, &entry);
    const Rfx7Decoder::tilecache_t keyEntry = entry;
    for (auto _ : state) {
        if (correction)
            entry = keyEntry;
        benchmark::DoNotOptimize(
            decoder.decodeTile(coded.data, typical.y, typical.cb, typical.cr, correction ? &entry : nullptr));
    }
}

BENCHMARK(entropy);
BENCHMARK_TEMPLATE(dequant, Codecs::reference::dequant);
BENCHMARK_TEMPLATE(dequant, Codecs::dequant_default);
BENCHMARK_TEMPLATE(idwt, Codecs::reference::idwt);
BENCHMARK_TEMPLATE(idwt, Codecs::idwt_default);
BENCHMARK_TEMPLATE(colour, Codecs::reference::ycca2bgra);
BENCHMARK_TEMPLATE(colour, Codecs::ycca2bgra_default);
BENCHMARK_CAPTURE(tile, key, fixture().key, false);
BENCHMARK_CAPTURE(tile, keyWithAlpha, fixture().keyWithAlpha, false);
BENCHMARK_CAPTURE(tile, correction, fixture().correction, true);

}  // namespace

BENCHMARK_MAIN();
