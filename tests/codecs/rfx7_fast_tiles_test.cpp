// Whole tiles decoded with every fast table against the reference, and the
// choice of the default table.
#include "tests/codecs/rfx7_fast_paths.h"

#include "codecs/Rfx7Decoder.h"

#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace Rfx7FastPathsTest;

class Rfx7FastTiles : public FastTable {};

// Decodes one tile with both tables and compares the picture and, if given, the cache entries.
// Pass either two entries or two null pointers. The entries must hold the same state beforehand,
// because the decoders are new on each call and a tile may build on what its entry holds.
void expectSameTile(const Rfx7Kernels& fast, const std::vector<char>& data, const Rfx7Decoder::Quants& quants,
                    Rfx7Decoder::tilecache_t* expectedEntry, Rfx7Decoder::tilecache_t* actualEntry)
{
    auto referenceDecoder = std::make_unique<Rfx7Decoder>();
    auto fastDecoder = std::make_unique<Rfx7Decoder>();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const QImage expected = referenceDecoder->decode_tile_data(bytes, data.size(), quants.y.data(), quants.cb.data(),
                                                               quants.cr.data(), expectedEntry, reference());
    const QImage actual = fastDecoder->decode_tile_data(bytes, data.size(), quants.y.data(), quants.cb.data(),
                                                        quants.cr.data(), actualEntry, fast);
    // Format and size come first, since equal bytes mean equal pixels only when both agree. A row
    // is 64 pixels of 4 bytes, hence the 256 below.
    ASSERT_EQ(actual.format(), expected.format());
    ASSERT_EQ(actual.size(), expected.size());
    for (int row = 0; row < 64; ++row)
        ASSERT_TRUE(std::equal(actual.constScanLine(row), actual.constScanLine(row) + 256, expected.constScanLine(row)))
            << "row " << row;
    if (expectedEntry != nullptr) {
        // The coefficients are compared even when the entry is not valid, so both tables must also
        // leave the same ones behind after data that fails to decode.
        ASSERT_EQ(actualEntry->valid, expectedEntry->valid);
        ASSERT_EQ(actualEntry->hasAlpha, expectedEntry->hasAlpha);
        ASSERT_EQ(actualEntry->coeffs, expectedEntry->coeffs);
        // The flags were found equal just above, so asking one entry is enough.
        if (expectedEntry->hasAlpha) {
            ASSERT_EQ(actualEntry->ralpha, expectedEntry->ralpha);
        }
    }
}

TEST_P(Rfx7FastTiles, TilesOfEveryContentKind)
{
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const Rfx7Decoder::QuantValues fine{1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    for (const Rfx7Decoder::Quants& quants :
         {Rfx7Decoder::Quants{typical, typical, typical}, Rfx7Decoder::Quants{fine, typical, fine}}) {
        const TestSupport::Rfx7TileBuilder builder(quants);
        for (TestSupport::Rfx7Content kind : TestSupport::allRfx7Contents) {
            SCOPED_TRACE(TestSupport::contentName(kind));
            const std::vector<QImage> images = TestSupport::contentTiles(kind, 8);
            // Image i makes the key tile and image i + 1 the correction on top of it, so 8 images
            // give 7 pairs and the last one is only ever a target.
            for (std::size_t i = 0; i + 1 < images.size(); ++i) {
                const TestSupport::Rfx7Tile key = builder.build(images[i], i % 2 == 0);
                // First without an entry, then with one below, so that both ways through the
                // decoder see the same data.
                expectSameTile(fast(), key.data, quants, nullptr, nullptr);
                // A place started by the key tile, then corrected.
                Rfx7Decoder::tilecache_t expectedEntry, actualEntry;
                expectSameTile(fast(), key.data, quants, &expectedEntry, &actualEntry);
                const TestSupport::Rfx7Tile correction = builder.buildCorrection(images[i + 1], key);
                expectSameTile(fast(), correction.data, quants, &expectedEntry, &actualEntry);
                // Checked once after the three decodes. A failed key tile leaves the entries
                // different, so a failure of the correction after it may be only a consequence.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST_P(Rfx7FastTiles, TilesOfAnyData)
{
    std::mt19937 random(73);
    const QImage image = TestSupport::contentTiles(TestSupport::Rfx7Content::DesktopMix, 20).back();
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7Tile tile = TestSupport::Rfx7TileBuilder({typical, typical, typical}).build(image, true);
    // The entries live across the rounds, so later data is decoded on top of coefficients left by
    // earlier rounds.
    Rfx7Decoder::tilecache_t expectedEntry, actualEntry;
    for (int round = 0; round < 200; ++round) {
        std::vector<char> data;
        if (round % 2 == 0) {
            // A valid tile cut off anywhere, from no bytes at all to the complete tile, because
            // the remainder can equal the size.
            data.assign(tile.data.begin(), tile.data.begin() + random() % (tile.data.size() + 1));
        } else {
            data.resize(random() % 3000);
            // Odd rounds that are multiples of 3 get mostly zeros, with about one byte in six
            // drawn at random; the other odd rounds are random throughout.
            for (auto& b : data)
                b = static_cast<char>(round % 3 ? random() : (random() % 6 ? 0 : random()));
        }
        Rfx7Decoder::Quants quants;
        // Values from 0 to 19 include 0 and 17 to 19, which clear a band in dequantisation.
        for (auto* values : {&quants.y, &quants.cb, &quants.cr})
            for (auto& q : *values)
                q = static_cast<unsigned char>(random() % 20);
        // Both entries are reset together. Changing only one would make the comparison fail
        // without any fault in the kernels.
        if (round % 5 == 0)
            expectedEntry.valid = actualEntry.valid = false;
        expectSameTile(fast(), data, quants, round % 3 == 0 ? nullptr : &expectedEntry,
                       round % 3 == 0 ? nullptr : &actualEntry);
        // Entries that differ once would carry the difference into later rounds, so the first
        // failure ends the test.
        if (HasFatalFailure())
            return;
    }
}

VARNO_RFX7_FOR_EVERY_FAST_TABLE(Rfx7FastTiles);

// ---------------------------------------------------------------------------
// The choice of table

TEST(Rfx7Kernels, TheDefaultIsTheChosenTableForEveryThread)
{
    // The order of this list matters: the reference table comes first and, as the next test relies
    // on, the fastest comes last. Tables are compared by address, not by content.
    const std::vector<const Rfx7Kernels*> tables = Codecs::supportedKernels();
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(tables.front(), &Codecs::referenceKernels());
    // The fastest table, unless this run forces one.
    const Rfx7Kernels* const chosen = &Codecs::chooseKernels(std::getenv(Codecs::KernelsVariable));
    EXPECT_EQ(&Codecs::defaultKernels(), chosen);

    std::vector<const Rfx7Kernels*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector does not grow meanwhile, so no lock
    // is needed. i is captured by value because the loop goes on changing it, and the results are
    // read only after all joins.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Codecs::defaultKernels(); });
    for (auto& t : threads)
        t.join();
    for (const Rfx7Kernels* table : seen)
        EXPECT_EQ(table, chosen);
}

TEST(Rfx7Kernels, ARequestPicksAnySupportedTableAndNothingElse)
{
    const std::vector<const Rfx7Kernels*> tables = Codecs::supportedKernels();
    const Rfx7Kernels* const fastest = tables.back();
    // This holds only while the names are unique: of two tables sharing a name, a request could
    // return just one.
    for (const Rfx7Kernels* table : tables)
        EXPECT_EQ(&Codecs::chooseKernels(table->name), table) << table->name;
    // An unknown name gives the fastest table, not the reference or an error. Names must match
    // exactly, including case and spaces. The cast gives the null pointer the same type as the
    // strings, without which the braced list has no common element type.
    for (const char* request : {static_cast<const char*>(nullptr), "", "bogus", "AVX2", "sse2 "})
        EXPECT_EQ(&Codecs::chooseKernels(request), fastest) << (request ? request : "(null)");
    const bool avx2 = std::any_of(tables.begin(), tables.end(),
                                  [](const Rfx7Kernels* table) { return std::string(table->name) == "avx2"; });
    // On a processor without AVX2 the name is spelled correctly but its table is not in the list,
    // so the request has to end at a table that can run there.
    if (!avx2) {
        EXPECT_EQ(&Codecs::chooseKernels("avx2"), fastest);
    }
}

TEST(Rfx7Kernels, EntryPointsUseTheDefaultTable)
{
    std::mt19937 random(79);
    // viaTable is copied before either call, so both start from the same plane.
    Plane plane = randomPlane(random), viaTable = plane;
    const std::array<unsigned char, 10> quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    Codecs::dequant_default(plane.data(), quant.data());
    Codecs::defaultKernels().dequant(viaTable.data(), quant.data());
    EXPECT_EQ(plane, viaTable);

    const std::vector<unsigned char> data{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
    // Both buffers start as zeros and are compared over all 300 elements, so values written beyond
    // the decoded ones would show too. The return values are compared first. The other side here
    // is the reference decoder itself, not the default table, so this also checks the chosen
    // table's result.
    std::vector<std::int16_t> a(300), b(300);
    EXPECT_EQ(Codecs::decode_rlgr3_default(data.data(), data.size(), 3, a.data(), 300),
              Codecs::reference::rlgr3(data.data(), data.size(), 3, b.data(), 300));
    EXPECT_EQ(a, b);
}

}  // namespace
