// The frame path of the protocol machine: one SurfaceBits frame of Rfx7
// tiles decoded into the callback's rectangles and tiles. The reference is
// the least any decoder must do with the same frame: copy each tile's bytes
// once into a list of its own.
#include "protocol/client_machine.h"
#include "protocol/frame.h"
#include "protocol/surface_bits_message.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <list>
#include <vector>

namespace {

using namespace Protocol;

constexpr int tileBytes = 1500;  // a typical coded 64x64 tile

std::vector<char> surfaceBitsFrame(int tileCount)
{
    Rfx7UpdateMessage message(0, 0, Rfx7Codec);
    for (int i = 0; i < tileCount; ++i) {
        const auto x = static_cast<std::int16_t>((i % 30) * 64);
        const auto y = static_cast<std::int16_t>((i / 30) * 64);
        message.rects.push_back({x, y, 64, 64});
        message.tiles.push_back({{x, y}, Blob(tileBytes, static_cast<char>(i))});
    }
    return encodeFrame(message);
}

class SinkMachine : public ClientMachine {
public:
    SinkMachine() : ClientMachine("Varno") { state = Established; }
    void gotRfx7SurfaceBits(Word, Rfx7UpdateMessage::Quantisation, Rfx7UpdateMessage::Quantisation,
                            Rfx7UpdateMessage::Quantisation, std::vector<Rect> rects, PackedList<Tile> tiles,
                            bool) override
    {
        benchmark::DoNotOptimize(rects.data());
        benchmark::DoNotOptimize(tiles.size());
    }
};

void BM_MachineSurfaceBits(benchmark::State& state)
{
    const auto frame = surfaceBitsFrame(static_cast<int>(state.range(0)));
    SinkMachine machine;
    for (auto _ : state)
        machine.handleInput(makeReader(frame.data(), frame.data() + frame.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// Reference: copy each tile's bytes into a list, knowing where they are.
void BM_ReferenceTileCopy(benchmark::State& state)
{
    const int tileCount = static_cast<int>(state.range(0));
    const auto frame = surfaceBitsFrame(tileCount);
    const std::size_t tileStart = frame.size() - static_cast<std::size_t>(tileCount) * (4 + 2 + tileBytes);
    for (auto _ : state) {
        std::list<Blob> tiles;
        const char* at = frame.data() + tileStart;
        for (int i = 0; i < tileCount; ++i) {
            at += 4 + 2;  // position and length
            tiles.emplace_back(at, at + tileBytes);
            at += tileBytes;
        }
        benchmark::DoNotOptimize(tiles.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

BENCHMARK(BM_MachineSurfaceBits)->Arg(1)->Arg(64)->Arg(510);
BENCHMARK(BM_ReferenceTileCopy)->Arg(1)->Arg(64)->Arg(510);

}  // namespace

BENCHMARK_MAIN();
