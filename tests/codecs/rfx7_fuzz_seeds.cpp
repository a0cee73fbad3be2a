// Writes the seed corpus of the Rfx7 tile fuzzer into the folder given as its
// argument (fuzz/corpus/fuzz_rfx7_tile is committed): well-formed tiles for
// each cache entry mode, so that fuzzing starts from the decoder's real paths.
#include "fuzz/rfx7_tile_input.h"
#include "tests/support/rfx7_tile_builder.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using TestSupport::Rfx7TileBuilder;

bool writeSeed(const std::string& folder, const std::string& name, Rfx7Fuzz::EntryMode mode,
               const Rfx7Decoder::Quants& quants, const std::vector<char>& tile)
{
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(static_cast<char>(mode));
    for (const auto* values : {&quants.y, &quants.cb, &quants.cr})
        out.write(reinterpret_cast<const char*>(values->data()), static_cast<std::streamsize>(values->size()));
    out.write(tile.data(), static_cast<std::streamsize>(tile.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: rfx7_fuzz_seeds <folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const Rfx7Decoder::QuantValues typicalValues{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const Rfx7Decoder::Quants typical{typicalValues, typicalValues, typicalValues};

    const Rfx7TileBuilder coarse(typical);
    const auto key = coarse.build(TestSupport::sampleTileImage(0));
    const auto keyWithAlpha = coarse.build(TestSupport::sampleTileImage(1, true), true);
    const auto correction = coarse.buildCorrection(TestSupport::sampleTileImage(2), key);

    bool ok = writeSeed(folder, "key", Rfx7Fuzz::NoEntry, typical, key.data);
    ok = writeSeed(folder, "key-with-alpha", Rfx7Fuzz::NewEntry, typical, keyWithAlpha.data) && ok;
    ok = writeSeed(folder, "correction", Rfx7Fuzz::Correction, typical, correction.data) && ok;
    ok = writeSeed(folder, "correction-of-alpha", Rfx7Fuzz::CorrectionWithAlpha, typical, keyWithAlpha.data) && ok;
    ok = writeSeed(folder, "empty", Rfx7Fuzz::NoEntry, typical, {}) && ok;
    // Data that ends long before its values do, as a tile and as a correction.
    const std::vector<char> cut(key.data.begin(), key.data.begin() + std::min<std::ptrdiff_t>(3, key.data.size()));
    ok = writeSeed(folder, "cut", Rfx7Fuzz::NewEntry, typical, cut) && ok;
    ok = writeSeed(folder, "cut-correction", Rfx7Fuzz::Correction, typical, cut) && ok;
    if (!ok)
        std::cerr << "could not write the seeds into " << folder << "\n";
    return ok ? 0 : 1;
}
