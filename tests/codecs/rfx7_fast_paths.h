#pragma once

// Shared by the tests that hold every implementation table this CPU runs
// against the scalar reference: the tables, a parameterised fixture over
// them, and random planes of the kinds where a fast path goes wrong.

#include "codecs/rfx7.h"
#include "codecs/rfx7_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace Rfx7FastPathsTest {

using Codecs::Rfx7Kernels;
using Plane = std::array<std::int16_t, Codecs::TilePixels>;

inline const Rfx7Kernels& reference()
{
    return Codecs::referenceKernels();
}

inline std::vector<const Rfx7Kernels*> fastKernels()
{
    std::vector<const Rfx7Kernels*> tables = Codecs::supportedKernels();
    tables.erase(tables.begin());  // the reference itself
    return tables;
}

class FastTable : public ::testing::TestWithParam<const Rfx7Kernels*> {
protected:
    const Rfx7Kernels& fast() const { return *GetParam(); }
};

inline std::string tableName(const ::testing::TestParamInfo<const Rfx7Kernels*>& info)
{
    return info.param->name;
}

inline std::int16_t anyValue(std::mt19937& random)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(random()));
}

inline Plane randomPlane(std::mt19937& random)
{
    Plane plane;
    const int style = static_cast<int>(random() % 6);
    if (style >= 4) {
        // A flat plane (LL3 alone, all equal), or one that is flat but for one value.
        plane.fill(0);
        std::fill(plane.begin() + 4032, plane.end(), anyValue(random));
        if (style == 5)
            plane[random() % Codecs::TilePixels] = anyValue(random);
        return plane;
    }
    for (auto& v : plane) {
        switch (style) {
            case 0:  // the whole 16-bit range
                v = anyValue(random);
                break;
            case 1:  // the ends of the range only
                v = static_cast<std::int16_t>(random() % 2 ? 32767 - random() % 4 : -32768 + random() % 4);
                break;
            case 2:  // mostly zero, like coefficients
                v = random() % 8 == 0 ? anyValue(random) : 0;
                break;
            default:  // small values
                v = static_cast<std::int16_t>(static_cast<int>(random() % 512) - 256);
        }
    }
    return plane;
}

inline std::vector<unsigned char> bytesOf(const std::vector<char>& data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

}  // namespace Rfx7FastPathsTest

// Each test file instantiates the fixture for every fast table.
#define VARNO_RFX7_FOR_EVERY_FAST_TABLE(Fixture)                                                         \
    INSTANTIATE_TEST_SUITE_P(EveryTable, Fixture, ::testing::ValuesIn(Rfx7FastPathsTest::fastKernels()), \
                             Rfx7FastPathsTest::tableName);                                              \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Fixture)
