// Rfx7 tile decoding, per stage and per whole tile, on a deterministic corpus
// of four kinds of content made by the tile builder. Every benchmark runs
// each implementation table this CPU supports (the scalar reference among
// them) and, when the build found it, FreeRDP's RemoteFX decoder on the same
// coefficients, all in the same run; the summary at the end gives tiles per
// second and the ratios. See bench/README.md.
#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "codecs/rfx7_kernels.h"
#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_encoder.h"
#include "tests/support/rfx7_tile_builder.h"

#include <benchmark/benchmark.h>

#if VARNO_BENCH_FREERDP
#include <freerdp/codec/color.h>
#include <freerdp/codec/rfx.h>
#include <freerdp/primitives.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using TestSupport::Rfx7Content;
using Plane = std::array<std::int16_t, Codecs::TilePixels>;

constexpr int TilesPerKind = 64;  // an 8 x 8 grid: a 512 x 512 update
constexpr int GridWidth = 8;
// Each value must fit in four bits, as remoteFxMessage packs them in pairs into five bytes. One
// set serves all three planes, which is why that message needs just one quantisation array.
const Rfx7Decoder::QuantValues typicalValues{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
const Rfx7Decoder::Quants typical{typicalValues, typicalValues, typicalValues};

// The vectors run in parallel: index t means the same tile in tiles, values and components, and
// its place in the RemoteFX grid follows from t as well. makeCorpus fills them together; a tile
// missing from one would shift the comparison for those after it.
struct KindCorpus {
    Rfx7Content kind;
    std::vector<TestSupport::Rfx7Tile> tiles;
    // Per tile: the 12,288 values of the colour stream, and the same values
    // as three RemoteFX component streams of 4,096 each.
    std::vector<std::vector<std::int16_t>> values;
    std::vector<std::array<std::vector<char>, 3>> components;
    std::vector<unsigned char> remoteFxMessage;  // all tiles in one frame
};

// ---------------------------------------------------------------------------
// A RemoteFX (MS-RDPRFX) message: the header blocks, then one frame of one
// region and one tile set holding every tile, all little-endian.

class MessageWriter {
public:
    void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
    // Low byte first: 0xCCC0 becomes C0 CC. u8 keeps the low eight bits, so anything above 16 bits
    // is dropped without notice; callers must pass values that fit.
    void u16(unsigned v)
    {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void data(const std::vector<char>& d) { bytes.insert(bytes.end(), d.begin(), d.end()); }
    std::vector<unsigned char> bytes;
};

// Writes the blocks by hand: sync, context, versions and channels, then frame begin, region, tile
// set and frame end. Each block starts with a 16-bit type and a 32-bit length, and the length
// counts those six bytes too; sync is 2 + 4 + 4 + 2 = 12. Adding a field means raising the length
// of its block by hand.
std::vector<unsigned char> remoteFxMessage(const KindCorpus& corpus)
{
    constexpr unsigned rlgr3 = 4, ict = 1, dwt53 = 1, scalar = 1;
    const unsigned width = 64 * GridWidth;
    const unsigned height = 64 * ((TilesPerKind + GridWidth - 1) / GridWidth);
    MessageWriter m;
    m.u16(0xCCC0);  // sync
    m.u32(12);
    m.u32(0xCACCACCA);
    m.u16(0x0100);
    m.u16(0xCCC3);  // context
    m.u32(13);
    m.u8(1);
    m.u8(0xFF);
    m.u8(0);
    m.u16(64);
    // With these constants the field is 8 + 32 + 2048 + 8192 = 0x2828. The tile set below repeats
    // the same choices one bit higher, since bit 0 is taken there; the two must agree.
    m.u16((ict << 3) | (dwt53 << 5) | (rlgr3 << 9) | (scalar << 13));
    m.u16(0xCCC1);  // codec versions
    m.u32(10);
    m.u8(1);
    m.u8(1);
    m.u16(0x0100);
    m.u16(0xCCC2);  // channels
    m.u32(12);
    m.u8(1);
    m.u8(0);
    m.u16(width);
    m.u16(height);

    m.u16(0xCCC4);  // frame begin
    m.u32(14);
    m.u8(1);
    m.u8(0);
    m.u32(0);
    m.u16(1);
    m.u16(0xCCC6);  // region: one rectangle over the whole grid
    m.u32(23);
    m.u8(1);
    m.u8(0);
    m.u8(1);
    m.u16(1);
    m.u16(0);
    m.u16(0);
    m.u16(width);
    m.u16(height);
    m.u16(0xCAC1);
    m.u16(1);

    // The tile set states its size ahead of the tiles, so the sum is taken first. 19 is a tile
    // block without its streams: 6 for type and length, 3 single bytes, 4 for column and row, 6
    // for the three stream lengths.
    std::uint32_t tilesSize = 0;
    for (const auto& streams : corpus.components)
        tilesSize += 19 + static_cast<std::uint32_t>(streams[0].size() + streams[1].size() + streams[2].size());
    m.u16(0xCCC7);  // tile set
    // 6 bytes of type and length, 2 single bytes, 14 of fields from 0xCAC2 to tilesSize, 5 of
    // packed quantisation values, then the tiles.
    m.u32(6 + 2 + 14 + 5 + tilesSize);
    m.u8(1);
    m.u8(0);
    m.u16(0xCAC2);
    m.u16(0);
    m.u16(1 | (ict << 4) | (dwt53 << 6) | (rlgr3 << 10) | (scalar << 14));
    m.u8(1);  // one quantisation array, four bits a value
    m.u8(64);
    m.u16(static_cast<unsigned>(corpus.components.size()));
    m.u32(tilesSize);
    // The first of a pair goes into the low half byte, so the last pair, 8 and 9, becomes 0x98.
    for (int i = 0; i < 10; i += 2)
        m.u8((typicalValues[i] & 0x0F) | (typicalValues[i + 1] << 4));
    for (std::size_t t = 0; t < corpus.components.size(); ++t) {
        const auto& streams = corpus.components[t];
        m.u16(0xCAC3);
        m.u32(19 + static_cast<std::uint32_t>(streams[0].size() + streams[1].size() + streams[2].size()));
        m.u8(0);
        m.u8(0);
        m.u8(0);
        // Column and row count tiles, not pixels: tile 10 is at column 2, row 1.
        // largestDifferenceFromFreeRdp finds it again by the same sum.
        m.u16(static_cast<unsigned>(t % GridWidth));
        m.u16(static_cast<unsigned>(t / GridWidth));
        for (const auto& s : streams)
            m.u16(static_cast<unsigned>(s.size()));
        for (const auto& s : streams)
            m.data(s);
    }
    m.u16(0xCCC5);  // frame end
    m.u32(8);
    m.u8(1);
    m.u8(0);
    return m.bytes;
}

// Makes one set of coefficients and stores it in both codings. The builder's Rfx7 stream is
// decoded with the reference rlgr3, and the 12,288 values are cut into three runs of 4,096, each
// coded again as a stream of its own. Both decoders therefore work on equal values, and a
// difference in speed cannot come from different content.
KindCorpus makeCorpus(Rfx7Content kind)
{
    KindCorpus corpus{kind, {}, {}, {}, {}};
    const TestSupport::Rfx7TileBuilder builder(typical);
    for (const QImage& image : TestSupport::contentTiles(kind, TilesPerKind)) {
        corpus.tiles.push_back(builder.build(image));
        const auto& data = corpus.tiles.back().data;
        std::vector<std::int16_t> values(Codecs::TileColourValues);
        Codecs::reference::rlgr3(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0, values.data(),
                                 Codecs::TileColourValues);
        std::array<std::vector<char>, 3> streams;
        for (int c = 0; c < 3; ++c)
            streams[c] = TestSupport::encodeRlgr3(values.data() + c * Codecs::TilePixels, Codecs::TilePixels).bytes();
        corpus.values.push_back(std::move(values));
        corpus.components.push_back(std::move(streams));
    }
    corpus.remoteFxMessage = remoteFxMessage(corpus);
    return corpus;
}

// Built at the first call and kept until the program ends. registerAll hands out references to the
// elements, so the vector must not change after that.
const std::vector<KindCorpus>& corpora()
{
    static const std::vector<KindCorpus> all = [] {
        std::vector<KindCorpus> c;
        for (Rfx7Content kind : TestSupport::allRfx7Contents)
            c.push_back(makeCorpus(kind));
        return c;
    }();
    return all;
}

// Depends on the desktop kind being first in allRfx7Contents. Another order would put other
// content behind the stage benchmarks named desktop, with no error to show it.
const KindCorpus& desktopCorpus()
{
    return corpora().front();
}

// The planes each stage starts from, for every desktop tile: dequantised
// coefficients (before the inverse wavelet) and samples (after it).
struct StageInputs {
    // All three have one entry per desktop tile, with the three planes one after another.
    // quantised is taken after undiff and before dequant, so that each stage can be timed without
    // the one before it.
    std::vector<std::array<std::int16_t, Codecs::TileColourValues>> quantised, coefficients, samples;
};

const StageInputs& stageInputs()
{
    static const StageInputs inputs = [] {
        StageInputs in;
        for (std::size_t t = 0; t < desktopCorpus().tiles.size(); ++t) {
            std::array<std::int16_t, Codecs::TileColourValues> values;
            std::copy(desktopCorpus().values[t].begin(), desktopCorpus().values[t].end(), values.begin());
            for (int c = 0; c < 3; ++c)
                Codecs::reference::undiff(values.data() + c * Codecs::TilePixels);
            in.quantised.push_back(values);
            in.coefficients.push_back(desktopCorpus().tiles[t].coefficients);
            // A copy, so that in.coefficients keeps the values from before the inverse wavelet.
            // idwt writes to a second buffer, hence scratch and the copy back.
            auto samples = desktopCorpus().tiles[t].coefficients;
            Plane scratch;
            for (int c = 0; c < 3; ++c) {
                Codecs::reference::idwt(samples.data() + c * Codecs::TilePixels, scratch.data());
                std::copy(scratch.begin(), scratch.end(), samples.begin() + c * Codecs::TilePixels);
            }
            in.samples.push_back(samples);
        }
        return in;
    }();
    return inputs;
}

// state.iterations() counts passes over the whole corpus, so 100 passes over 64 tiles are 6,400
// items. The library turns this into items_per_second, which SummaryReporter looks for; a
// benchmark without it would be missing from the summary.
void countTiles(benchmark::State& state, std::size_t tiles)
{
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tiles));
}

// ---------------------------------------------------------------------------
// The project's implementations

void entropyStage(benchmark::State& state, const KindCorpus& corpus, const Codecs::Rfx7Kernels& kernels)
{
    std::vector<std::int16_t> out(Codecs::TileColourValues);
    for (auto _ : state) {
        for (const auto& tile : corpus.tiles) {
            kernels.rlgr3(reinterpret_cast<const unsigned char*>(tile.data.data()), tile.data.size(), 0, out.data(),
                          Codecs::TileColourValues);
            benchmark::DoNotOptimize(out.data());
        }
    }
    countTiles(state, corpus.tiles.size());
}

void dequantStage(benchmark::State& state, const Codecs::Rfx7Kernels& kernels)
{
    const auto& inputs = stageInputs().quantised;
    Plane plane;
    for (auto _ : state) {
        for (const auto& tile : inputs) {
            for (int c = 0; c < 3; ++c) {
                // dequant works in place, so each pass needs a fresh copy; without it the second
                // pass would scale values already scaled. The copy is timed too, as it is in
                // dequantFreeRdp, so both sides bear it.
                std::copy_n(tile.begin() + c * Codecs::TilePixels, Codecs::TilePixels, plane.begin());
                kernels.dequant(plane.data(), typicalValues.data());
                benchmark::DoNotOptimize(plane.data());
            }
        }
    }
    countTiles(state, inputs.size());
}

void idwtStage(benchmark::State& state, const Codecs::Rfx7Kernels& kernels)
{
    const auto& inputs = stageInputs().coefficients;
    Plane coefficients, samples;
    for (auto _ : state) {
        for (const auto& tile : inputs) {
            for (int c = 0; c < 3; ++c) {
                std::copy_n(tile.begin() + c * Codecs::TilePixels, Codecs::TilePixels, coefficients.begin());
                kernels.idwt(coefficients.data(), samples.data());
                benchmark::DoNotOptimize(samples.data());
            }
        }
    }
    countTiles(state, inputs.size());
}

void colourStage(benchmark::State& state, const Codecs::Rfx7Kernels& kernels)
{
    const auto& inputs = stageInputs().samples;
    const std::array<unsigned char, Codecs::TilePixels> ralpha{};
    std::vector<unsigned char> pixels(4 * Codecs::TilePixels);
    for (auto _ : state) {
        for (const auto& tile : inputs) {
            // The three planes lie one after another in the tile, 4,096 values apart. 256 is the
            // length of an output row: 64 pixels of 4 bytes, which makes pixels 64 * 256 = 16,384
            // bytes.
            kernels.ycca2bgra(tile.data(), tile.data() + Codecs::TilePixels, tile.data() + 2 * Codecs::TilePixels,
                              ralpha.data(), pixels.data(), 64, 64, 256);
            benchmark::DoNotOptimize(pixels.data());
        }
    }
    countTiles(state, inputs.size());
}

// Times the stages together through the decoder. The nullptr stands where correctionTile passes a
// cache entry, so these tiles are decoded without one. Making and freeing the QImage is part of
// the measured time.
void wholeTile(benchmark::State& state, const KindCorpus& corpus, const Codecs::Rfx7Kernels& kernels)
{
    auto decoder = std::make_unique<Rfx7Decoder>();
    for (auto _ : state) {
        for (const auto& tile : corpus.tiles) {
            QImage image =
                decoder->decode_tile_data(reinterpret_cast<const unsigned char*>(tile.data.data()), tile.data.size(),
                                          typical.y.data(), typical.cb.data(), typical.cr.data(), nullptr, kernels);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    countTiles(state, corpus.tiles.size());
}

// The codec's own additions, on desktop pictures (FreeRDP has neither): tiles
// with an alpha gradient, and progressive corrections, each decoded against
// the entry its coarse key tile started. Decoding a correction again adds it
// again, which changes the values but not the work.
struct ExtensionCorpus {
    std::vector<TestSupport::Rfx7Tile> withAlpha;
    std::vector<TestSupport::Rfx7Tile> corrections;
    // corrections[t] belongs to entries[t] and to no other. Decoding writes to the entries, which
    // is why extensionCorpus returns a reference that is not const.
    std::vector<std::unique_ptr<Rfx7Decoder::tilecache_t>> entries;
};

ExtensionCorpus& extensionCorpus()
{
    static ExtensionCorpus corpus = [] {
        ExtensionCorpus c;
        const TestSupport::Rfx7TileBuilder builder(typical);
        // Each value is four above its typical one, 10 against 6 and 13 against 9, so the key tile
        // loses detail that the correction can bring back.
        const Rfx7Decoder::QuantValues coarseValues{10, 10, 10, 10, 11, 11, 12, 12, 12, 13};
        const Rfx7Decoder::Quants coarse{coarseValues, coarseValues, coarseValues};
        const TestSupport::Rfx7TileBuilder keyBuilder(coarse);
        Rfx7Decoder decoder;
        for (QImage image : TestSupport::contentTiles(Rfx7Content::DesktopMix, TilesPerKind)) {
            const TestSupport::Rfx7Tile key = keyBuilder.build(image);
            c.corrections.push_back(builder.buildCorrection(image, key));
            c.entries.push_back(std::make_unique<Rfx7Decoder::tilecache_t>());
            // Decoded for its effect on the entry; the picture is dropped. Without this step the
            // corrections would have no key tile to build on.
            decoder.decodeTile(key.data, coarse.y, coarse.cb, coarse.cr, c.entries.back().get());
            // Alpha rises by 4 a column and 1 a row and wraps at 256: the pixel at 63, 63 gets 315
            // - 256 = 59. The cast comes before the shift so that values from 128 up are shifted
            // as unsigned. Key and correction are already built by now, so they do not see this
            // alpha.
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    image.setPixel(x, y, (image.pixel(x, y) & 0xFFFFFFu) | static_cast<QRgb>((x * 4 + y) % 256) << 24);
            c.withAlpha.push_back(builder.build(image, true));
        }
        return c;
    }();
    return corpus;
}

void alphaTile(benchmark::State& state, const Codecs::Rfx7Kernels& kernels)
{
    auto decoder = std::make_unique<Rfx7Decoder>();
    const auto& tiles = extensionCorpus().withAlpha;
    for (auto _ : state) {
        for (const auto& tile : tiles) {
            QImage image =
                decoder->decode_tile_data(reinterpret_cast<const unsigned char*>(tile.data.data()), tile.data.size(),
                                          typical.y.data(), typical.cb.data(), typical.cr.data(), nullptr, kernels);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    countTiles(state, tiles.size());
}

// The entries belong to the static corpus, so each run carries on with the sums the last one left,
// whichever kernel table it used.
void correctionTile(benchmark::State& state, const Codecs::Rfx7Kernels& kernels)
{
    auto decoder = std::make_unique<Rfx7Decoder>();
    ExtensionCorpus& corpus = extensionCorpus();
    for (auto _ : state) {
        for (std::size_t t = 0; t < corpus.corrections.size(); ++t) {
            const auto& data = corpus.corrections[t].data;
            QImage image = decoder->decode_tile_data(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                                     typical.y.data(), typical.cb.data(), typical.cr.data(),
                                                     corpus.entries[t].get(), kernels);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    countTiles(state, corpus.corrections.size());
}

// Tiles that carry almost nothing, as a hostile server may send millions of
// them: what such a tile costs is what a message of them costs per byte.
// Each kind is 64 tiles of data: none at all, three bytes (one a
// component), and the first 16 bytes of each desktop tile.
struct ShortKind {
    std::string name;
    std::vector<std::vector<char>> tiles;
};

const std::vector<ShortKind>& shortKinds()
{
    static const std::vector<ShortKind> kinds = [] {
        std::vector<ShortKind> k{{"empty", {}}, {"3-bytes", {}}, {"cut-16", {}}};
        std::uint32_t seed = 7;
        for (int t = 0; t < TilesPerKind; ++t) {
            k[0].tiles.emplace_back();
            std::vector<char> three(3);
            for (char& b : three) {
                // A small generator with a fixed seed gives the same bytes in every run. Unsigned
                // arithmetic wraps by definition, and the top byte is used because the low bits of
                // such a generator repeat quickly.
                seed = seed * 1103515245u + 12345u;
                b = static_cast<char>(seed >> 24);
            }
            k[1].tiles.push_back(three);
            const auto& desktop = desktopCorpus().tiles[static_cast<std::size_t>(t)].data;
            // min keeps a tile shorter than 16 bytes from being read past its end.
            k[2].tiles.emplace_back(desktop.begin(), desktop.begin() + std::min<std::ptrdiff_t>(16, desktop.size()));
        }
        return k;
    }();
    return kinds;
}

// For the empty kind, size is 0 and data() may be null, so a kernel must not read before it has
// looked at the length. It is still asked for all TileColourValues outputs.
void shortEntropy(benchmark::State& state, const ShortKind& kind, const Codecs::Rfx7Kernels& kernels)
{
    std::vector<std::int16_t> out(Codecs::TileColourValues);
    for (auto _ : state) {
        for (const auto& tile : kind.tiles) {
            kernels.rlgr3(reinterpret_cast<const unsigned char*>(tile.data()), tile.size(), 0, out.data(),
                          Codecs::TileColourValues);
            benchmark::DoNotOptimize(out.data());
        }
    }
    countTiles(state, kind.tiles.size());
}

void shortTile(benchmark::State& state, const ShortKind& kind, const Codecs::Rfx7Kernels& kernels)
{
    auto decoder = std::make_unique<Rfx7Decoder>();
    for (auto _ : state) {
        for (const auto& tile : kind.tiles) {
            QImage image =
                decoder->decode_tile_data(reinterpret_cast<const unsigned char*>(tile.data()), tile.size(),
                                          typical.y.data(), typical.cb.data(), typical.cr.data(), nullptr, kernels);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    countTiles(state, kind.tiles.size());
}

// The same data as corrections of one place, one after another.
void shortCorrection(benchmark::State& state, const ShortKind& kind, const Codecs::Rfx7Kernels& kernels)
{
    auto decoder = std::make_unique<Rfx7Decoder>();
    // One new entry for each call, shared by all tiles of the kind. No key tile is decoded into it
    // first, so the corrections start from a value-initialised entry, unlike those of
    // extensionCorpus.
    auto entry = std::make_unique<Rfx7Decoder::tilecache_t>();
    for (auto _ : state) {
        for (const auto& tile : kind.tiles) {
            QImage image =
                decoder->decode_tile_data(reinterpret_cast<const unsigned char*>(tile.data()), tile.size(),
                                          typical.y.data(), typical.cb.data(), typical.cr.data(), entry.get(), kernels);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    countTiles(state, kind.tiles.size());
}

#if VARNO_BENCH_FREERDP
// ---------------------------------------------------------------------------
// FreeRDP's RemoteFX decoder, single-threaded.
//
// FreeRDP 2 exports no way to create its context without its thread pool
// (the threading flags are not exported, and the switch is a value in its
// registry file under /etc). Its private part starts with two pointers and
// then the BOOL that turns the pool on for each tile set; turned off, every
// tile decodes on the calling thread. It is turned back on before the
// context is freed, so that the pool it made is closed.
struct FreeRdpPrivateHead {
    void* log;
    void* tilePool;
    // Must stay the third member, after two pointers: its offset is all that links this struct to
    // the library's own.
    BOOL useThreads;
};

// Owns one RemoteFX context for the whole program. It is set up so that decoding stays on the
// calling thread, which keeps the comparison at one core against one core. The stage benchmarks go
// past decode() and call the context's function pointers and the primitives directly, hence the
// public members.
class FreeRdp {
public:
    FreeRdp() : context(rfx_context_new(FALSE))
    {
        if (context == nullptr || context->priv == nullptr) {
            std::fprintf(stderr, "rfx_context_new failed\n");
            std::abort();
        }
        auto* head = reinterpret_cast<FreeRdpPrivateHead*>(context->priv);
        // A new context is expected to have its pool turned on. Anything but TRUE here means the
        // flag is not where it was expected, and the program stops before it writes to a field it
        // does not know.
        if (head->useThreads != TRUE) {
            std::fprintf(stderr, "FreeRDP's RemoteFX context is not laid out as expected\n");
            std::abort();
        }
        head->useThreads = FALSE;
        rfx_context_set_pixel_format(context, PIXEL_FORMAT_BGRA32);
        primitives = primitives_get();
    }
    ~FreeRdp()
    {
        reinterpret_cast<FreeRdpPrivateHead*>(context->priv)->useThreads = TRUE;
        rfx_context_free(context);
    }
    FreeRdp(const FreeRdp&) = delete;
    FreeRdp& operator=(const FreeRdp&) = delete;

    // Decodes a message into a 512-pixel-wide BGRA frame.
    bool decode(const std::vector<unsigned char>& message, std::vector<unsigned char>& frame)
    {
        // 4 bytes * 64 pixels * 8 tiles = 2,048 bytes a row. The height passed on follows from the
        // size of frame: 1,048,576 / 2,048 = 512 rows. frame must already have its full size, see
        // frameFor.
        const UINT32 stride = 4 * 64 * GridWidth;
        return rfx_process_message(context, message.data(), static_cast<UINT32>(message.size()), 0, 0, frame.data(),
                                   PIXEL_FORMAT_BGRA32, stride, static_cast<UINT32>(frame.size() / stride), nullptr);
    }

    RFX_CONTEXT* context;
    primitives_t* primitives;
};

FreeRdp& freeRdp()
{
    static FreeRdp instance;
    return instance;
}

// Sized for whole rows of tiles: 64 tiles make 8 rows, or 2,048 bytes * 512 lines = 1,048,576
// bytes. Must round up like the height in remoteFxMessage.
std::vector<unsigned char> frameFor(const KindCorpus& corpus)
{
    const std::size_t rows = (corpus.tiles.size() + GridWidth - 1) / GridWidth;
    return std::vector<unsigned char>(4 * 64 * GridWidth * 64 * rows);
}

// FreeRDP's buffers must be 16-byte aligned.
struct alignas(32) FreeRdpPlanes {
    // Each plane takes 4,096 * 2 = 8,192 bytes, a multiple of 32, so the second and third plane
    // and scratch are aligned as well as the first.
    std::int16_t plane[3][Codecs::TilePixels];
    std::int16_t scratch[Codecs::TilePixels];
};

void entropyFreeRdp(benchmark::State& state, const KindCorpus& corpus)
{
    auto planes = std::make_unique<FreeRdpPlanes>();
    for (auto _ : state) {
        for (const auto& streams : corpus.components) {
            for (int c = 0; c < 3; ++c)
                freeRdp().context->rlgr_decode(RLGR3, reinterpret_cast<const BYTE*>(streams[c].data()),
                                               static_cast<UINT32>(streams[c].size()), planes->plane[c],
                                               Codecs::TilePixels);
            benchmark::DoNotOptimize(planes->plane);
        }
    }
    countTiles(state, corpus.tiles.size());
}

void dequantFreeRdp(benchmark::State& state)
{
    std::array<UINT32, 10> values;
    std::copy(typicalValues.begin(), typicalValues.end(), values.begin());
    auto planes = std::make_unique<FreeRdpPlanes>();
    const auto& inputs = stageInputs().quantised;
    for (auto _ : state) {
        for (const auto& tile : inputs) {
            for (int c = 0; c < 3; ++c) {
                // The components go through plane[0] in turn. The function works in place, so each
                // pass has to start from a new copy.
                std::copy_n(tile.begin() + c * Codecs::TilePixels, Codecs::TilePixels, planes->plane[0]);
                freeRdp().context->quantization_decode(planes->plane[0], values.data());
                benchmark::DoNotOptimize(planes->plane);
            }
        }
    }
    countTiles(state, inputs.size());
}

void idwtFreeRdp(benchmark::State& state)
{
    auto planes = std::make_unique<FreeRdpPlanes>();
    const auto& inputs = stageInputs().coefficients;
    for (auto _ : state) {
        for (const auto& tile : inputs) {
            for (int c = 0; c < 3; ++c) {
                std::copy_n(tile.begin() + c * Codecs::TilePixels, Codecs::TilePixels, planes->plane[0]);
                freeRdp().context->dwt_2d_decode(planes->plane[0], planes->scratch);
                benchmark::DoNotOptimize(planes->plane);
            }
        }
    }
    countTiles(state, inputs.size());
}

void colourFreeRdp(benchmark::State& state)
{
    auto planes = std::make_unique<FreeRdpPlanes>();
    std::vector<unsigned char> pixels(4 * Codecs::TilePixels);
    const auto& inputs = stageInputs().samples;
    const prim_size_t roi{64, 64};
    for (auto _ : state) {
        for (const auto& tile : inputs) {
            for (int c = 0; c < 3; ++c)
                std::copy_n(tile.begin() + c * Codecs::TilePixels, Codecs::TilePixels, planes->plane[c]);
            const INT16* const source[3] = {planes->plane[0], planes->plane[1], planes->plane[2]};
            freeRdp().primitives->yCbCrToRGB_16s8u_P3AC4R(source, 64 * sizeof(INT16), pixels.data(), 256,
                                                          PIXEL_FORMAT_BGRA32, &roi);
            benchmark::DoNotOptimize(pixels.data());
        }
    }
    countTiles(state, inputs.size());
}

// One iteration decodes the whole message, 64 tiles and the header blocks around them, where
// wholeTile makes 64 calls; both count 64 tiles.
void wholeTileFreeRdp(benchmark::State& state, const KindCorpus& corpus)
{
    std::vector<unsigned char> frame = frameFor(corpus);
    for (auto _ : state) {
        if (!freeRdp().decode(corpus.remoteFxMessage, frame)) {
            // SkipWithError does not leave the loop by itself, hence the break. ReportRuns drops
            // such a run, so it does not enter the medians.
            state.SkipWithError("rfx_process_message failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    countTiles(state, corpus.tiles.size());
}

// FreeRDP must decode the same pictures, up to its own rounding of the
// colour conversion; otherwise the comparison would be meaningless.
int largestDifferenceFromFreeRdp(const KindCorpus& corpus)
{
    std::vector<unsigned char> frame = frameFor(corpus);
    // 256 is more than two bytes can differ, so a failed decode is sure to exceed the limit in
    // main.
    if (!freeRdp().decode(corpus.remoteFxMessage, frame))
        return 256;
    Rfx7Decoder decoder;
    int worst = 0;
    for (std::size_t t = 0; t < corpus.tiles.size(); ++t) {
        const QImage ours = decoder.decodeTile(corpus.tiles[t].data, typical);
        const std::size_t x0 = 64 * (t % GridWidth), y0 = 64 * (t / GridWidth);
        for (int y = 0; y < 64; ++y) {
            // Tile 10 starts at x0 = 128, y0 = 64, so its first line is at 64 * 2,048 + 4 * 128 =
            // 131,584 in the frame. Our tiles are pictures of their own and need no offset.
            const unsigned char* theirs = frame.data() + (y0 + y) * 4 * 64 * GridWidth + 4 * x0;
            const unsigned char* mine = ours.constScanLine(y);
            // Goes through bytes, not pixels, and leaves out every fourth one, the alpha.
            for (int i = 0; i < 4 * 64; ++i)
                if (i % 4 != 3)
                    worst = std::max(worst, std::abs(int{theirs[i]} - int{mine[i]}));
        }
    }
    return worst;
}
#endif

// ---------------------------------------------------------------------------
// Registration and the summary

std::string kindName(const KindCorpus& corpus)
{
    return TestSupport::contentName(corpus.kind);
}

// Names have the form stage/content/implementation, and printSummary relies on it: the last part
// becomes the column, the rest the row. Implementations of one stage and content therefore need
// the same text before the last slash, or the ratios are lost. std::cref hands over references
// rather than copies, so the corpora and kernel tables must outlive the benchmark run.
void registerAll()
{
    for (const KindCorpus& corpus : corpora()) {
        for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
            benchmark::RegisterBenchmark(("tile/" + kindName(corpus) + "/" + kernels->name).c_str(), wholeTile,
                                         std::cref(corpus), std::cref(*kernels));
        }
#if VARNO_BENCH_FREERDP
        benchmark::RegisterBenchmark(("tile/" + kindName(corpus) + "/freerdp").c_str(), wholeTileFreeRdp,
                                     std::cref(corpus));
#endif
    }
    for (const KindCorpus& corpus : corpora()) {
        for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels())
            benchmark::RegisterBenchmark(("entropy/" + kindName(corpus) + "/" + kernels->name).c_str(), entropyStage,
                                         std::cref(corpus), std::cref(*kernels));
#if VARNO_BENCH_FREERDP
        benchmark::RegisterBenchmark(("entropy/" + kindName(corpus) + "/freerdp").c_str(), entropyFreeRdp,
                                     std::cref(corpus));
#endif
    }
    for (const ShortKind& kind : shortKinds()) {
        for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
            benchmark::RegisterBenchmark(("tile/" + kind.name + "/" + kernels->name).c_str(), shortTile,
                                         std::cref(kind), std::cref(*kernels));
            benchmark::RegisterBenchmark(("tile/" + kind.name + "-correction/" + kernels->name).c_str(),
                                         shortCorrection, std::cref(kind), std::cref(*kernels));
            benchmark::RegisterBenchmark(("entropy/" + kind.name + "/" + kernels->name).c_str(), shortEntropy,
                                         std::cref(kind), std::cref(*kernels));
        }
    }
    for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
        const std::string name = kernels->name;
        benchmark::RegisterBenchmark(("tile/desktop-alpha/" + name).c_str(), alphaTile, std::cref(*kernels));
        benchmark::RegisterBenchmark(("tile/desktop-correction/" + name).c_str(), correctionTile, std::cref(*kernels));
        benchmark::RegisterBenchmark(("dequant/desktop/" + name).c_str(), dequantStage, std::cref(*kernels));
        benchmark::RegisterBenchmark(("idwt/desktop/" + name).c_str(), idwtStage, std::cref(*kernels));
        benchmark::RegisterBenchmark(("colour/desktop/" + name).c_str(), colourStage, std::cref(*kernels));
    }
#if VARNO_BENCH_FREERDP
    benchmark::RegisterBenchmark("dequant/desktop/freerdp", dequantFreeRdp);
    benchmark::RegisterBenchmark("idwt/desktop/freerdp", idwtFreeRdp);
    benchmark::RegisterBenchmark("colour/desktop/freerdp", colourFreeRdp);
#endif
}

// Keeps every run's tiles per second and prints, per stage and kind, the
// median of each implementation and its ratios to the reference and FreeRDP.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end())
                continue;
            // With repetitions the median aggregate stands for the runs.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = rate->second.value;
            else if (run.run_type == Run::RT_Iteration)
                rates[run.run_name.function_name].push_back(rate->second.value);
        }
    }

    void printSummary() const
    {
        // Fills a table of rows and columns from the collected rates, then prints a line for each
        // row. A median from the library is preferred; the raw rates serve for names that have
        // none, as in a run with a single repetition.
        const std::string fast = Codecs::defaultKernels().name;
        std::printf("\nTiles per second on one core (median); %s is the table the decoder uses here.\n", fast.c_str());
        std::printf("%-24s %12s %12s %12s %10s %10s\n", "stage/content", fast.c_str(), "reference", "freerdp", "x ref",
                    "x freerdp");
        std::map<std::string, std::map<std::string, double>> table;
        std::vector<std::string> order;
        std::vector<std::pair<std::string, double>> results(medians.begin(), medians.end());
        for (const auto& [name, values] : rates)
            if (medians.find(name) == medians.end())
                results.emplace_back(name, median(values));
        // dequant/desktop/freerdp is split at its last slash into row dequant/desktop and column
        // freerdp.
        for (const auto& [name, value] : results) {
            const auto slash = name.rfind('/');
            const std::string row = name.substr(0, slash);
            // Has to come before table[row], which would create the row and hide that it is new.
            if (table.find(row) == table.end())
                order.push_back(row);
            table[row][name.substr(slash + 1)] = value;
        }
        for (const std::string& row : order) {
            auto& cells = table[row];
            // operator[] yields 0 for a column that is missing; number prints that as a dash, and
            // the tests for > 0 below keep it out of the divisions. 3000 against a reference of
            // 1000 shows 3.00, so above 1 our decoder is faster.
            const double mine = cells[fast], ref = cells["reference"], other = cells["freerdp"];
            std::printf("%-24s %12s %12s %12s %10s %10s\n", row.c_str(), number(mine, "%.0f").c_str(),
                        number(ref, "%.0f").c_str(), number(other, "%.0f").c_str(),
                        number(ref > 0 ? mine / ref : 0, "%.2f").c_str(),
                        number(other > 0 ? mine / other : 0, "%.2f").c_str());
        }
    }

private:
    // "-" where an implementation has no such benchmark.
    static std::string number(double value, const char* format)
    {
        if (value <= 0)
            return "-";
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }

    // Takes a copy because it sorts. With five values it picks the third; with an even number, the
    // upper of the middle two, so 4 values give index 2. The vector must not be empty, which holds
    // for rates: an entry is created only when a value is pushed.
    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, double> medians;
};

}  // namespace

// Without options of its own the program runs every benchmark five times in
// random order, so that a slow moment of the machine does not fall on one
// implementation only; the summary takes the medians.
std::vector<char*> withDefaultOptions(int argc, char** argv)
{
    // static, because the returned vector points at them after this function has ended; arrays
    // rather than literals, because argv needs char* and not const char*.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    // Starts after the program name. Either of the two options, matched by prefix, turns off all
    // three defaults; other options, such as a filter, leave them on.
    const bool ownOptions = std::any_of(args.begin() + 1, args.end(), [](const char* arg) {
        const std::string a = arg;
        return a.rfind("--benchmark_repetitions", 0) == 0 || a.rfind("--benchmark_enable_random_interleaving", 0) == 0;
    });
    // Inserted ahead of the caller's options, so that those are read later and win, for instance a
    // different setting for the aggregates.
    if (!ownOptions)
        args.insert(args.begin() + 1, {repetitions, interleaving, aggregatesOnly});
    args.push_back(nullptr);
    return args;
}

int main(int argc, char** argv)
{
    std::vector<char*> args = withDefaultOptions(argc, argv);
    // The closing null pointer is not an argument, hence the - 1. argv points into args from here
    // on, so args must not be resized while argv is in use.
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the options it knows, so whatever is left besides the program name is
    // an error. This comes before registerAll, which builds the corpora, so a mistyped option ends
    // the program at once.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
#if VARNO_BENCH_FREERDP
    for (const KindCorpus& corpus : corpora()) {
        const int difference = largestDifferenceFromFreeRdp(corpus);
        std::printf(
            "%s: %zu tiles, %zu bytes as Rfx7 tiles, %zu as a RemoteFX message; FreeRDP's pixels within %d "
            "of ours\n",
            kindName(corpus).c_str(), corpus.tiles.size(),
            static_cast<std::size_t>(
                std::accumulate(corpus.tiles.begin(), corpus.tiles.end(), std::size_t{0},
                                [](std::size_t sum, const TestSupport::Rfx7Tile& t) { return sum + t.data.size(); })),
            corpus.remoteFxMessage.size(), difference);
        // Up to 4 steps in a colour byte pass as rounding. The 256 of a failed decode ends up here
        // too, and no benchmark runs after that.
        if (difference > 4) {
            std::fprintf(stderr, "FreeRDP decodes the %s corpus differently\n", kindName(corpus).c_str());
            return 1;
        }
    }
#endif
    // The reporter prints while the benchmarks run and keeps their rates, so printSummary has to
    // follow RunSpecifiedBenchmarks on the same object.
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
