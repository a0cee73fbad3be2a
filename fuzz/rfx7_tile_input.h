#pragma once

// Layout of one input of the Rfx7 tile fuzzer, shared with its seed generator:
// [cache entry mode][Y, Cb, Cr quantisation values, ten bytes each][tile data]

#include <cstddef>

namespace Rfx7Fuzz {

enum EntryMode : unsigned char {
    NoEntry = 0,
    NewEntry = 1,
    Correction = 2,           // decoded once to fill the entry, then again as a correction
    CorrectionWithAlpha = 3,  // the same against an entry that claims alpha
};

constexpr std::size_t HeaderBytes = 1 + 30;

}  // namespace Rfx7Fuzz
