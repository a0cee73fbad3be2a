// The entropy decoders read 8 bytes at a time; none may touch a byte past
// the end of the tile data. The data is placed so that it ends exactly where
// a page without any access begins: one byte too far and the test crashes.
#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "codecs/rfx7_kernels.h"

#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Two pages, the second inaccessible; place() copies bytes to the end of
// the first.
class GuardedBytes {
public:
    GuardedBytes() : pageSize(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        // One mapping for both pages makes them neighbours, so the byte after the first page is
        // the first inaccessible one. Two separate mappings would not promise that.
        void* pages = mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return;
        memory = static_cast<unsigned char*>(pages);
        // Without the protection an overrun would go unnoticed, so a failure here gives the memory
        // up and leaves ready() false.
        if (mprotect(memory + pageSize, pageSize, PROT_NONE) != 0) {
            munmap(memory, 2 * pageSize);
            memory = nullptr;
        }
    }
    ~GuardedBytes()
    {
        if (memory != nullptr)
            munmap(memory, 2 * pageSize);
    }
    // A copy would hold the same address and unmap it a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ready() const { return memory != nullptr; }
    std::size_t capacity() const { return pageSize; }

    // The caller needs ready() and at most capacity() bytes. With 4096-byte pages, 7 bytes go to
    // offset 4089; for no bytes the result is the start of the inaccessible page, so that even one
    // read faults. Each call reuses the end of the same page, which overwrites what an earlier
    // result pointed at.
    const unsigned char* place(const std::vector<unsigned char>& bytes)
    {
        unsigned char* start = memory + pageSize - bytes.size();
        // data() of an empty vector may be null, which memcpy does not accept even for a length of
        // 0.
        if (!bytes.empty())
            std::memcpy(start, bytes.data(), bytes.size());
        return start;
    }

private:
    std::size_t pageSize;
    unsigned char* memory = nullptr;
};

// Cuts of one real tile break off in the middle of its coded values, while the uniform and random
// tiles bring bit patterns that the builder need not produce.
std::vector<std::vector<unsigned char>> tilesOfEveryLength()
{
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7TileBuilder builder({typical, typical, typical});
    const QImage text = TestSupport::contentTiles(TestSupport::Rfx7Content::DenseText, 1).front();
    const TestSupport::Rfx7Tile tile = builder.build(text, true);
    std::vector<std::vector<unsigned char>> tiles;
    // The 0-, 1- and 7-byte tiles and every other short length, then longer cuts.
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 100})
        if (length <= tile.data.size())
            tiles.emplace_back(tile.data.begin(), tile.data.begin() + length);
    tiles.emplace_back(tile.data.begin(), tile.data.end());
    // Runs of zeros and of ones to the very last bit.
    tiles.emplace_back(7, 0x00);
    tiles.emplace_back(7, 0xFF);
    tiles.emplace_back(300, 0x00);
    tiles.emplace_back(300, 0xFF);
    // The fixed seed gives the same 16 tiles, of 0 to 63 bytes, on each run, so a failure can be
    // repeated.
    std::mt19937 random(83);
    for (int i = 0; i < 16; ++i) {
        std::vector<unsigned char> noise(random() % 64);
        for (auto& b : noise)
            b = static_cast<unsigned char>(random());
        tiles.push_back(noise);
    }
    return tiles;
}

TEST(Rfx7PageEnd, EntropyDecodersStopAtTheLastByte)
{
    GuardedBytes guarded;
    ASSERT_TRUE(guarded.ready());
    for (const auto& bytes : tilesOfEveryLength()) {
        ASSERT_LE(bytes.size(), guarded.capacity());
        const unsigned char* data = guarded.place(bytes);
        for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
            SCOPED_TRACE(std::string(kernels->name) + ", " + std::to_string(bytes.size()) + " bytes");
            // Both starts are also used with the empty tile, where 5 already lies behind the end
            // of the data.
            for (std::uint64_t start : {0u, 5u}) {
                std::vector<std::int16_t> values(Codecs::TileColourValues), expected(Codecs::TileColourValues);
                const std::uint64_t end =
                    kernels->rlgr3(data, bytes.size(), start, values.data(), Codecs::TileColourValues);
                // The reference reads the vector's own bytes, away from the guard page. Equal
                // values and end positions show that a kernel did not avoid the fault by stopping
                // too early.
                EXPECT_EQ(end, Codecs::reference::rlgr3(bytes.data(), bytes.size(), start, expected.data(),
                                                        Codecs::TileColourValues));
                EXPECT_EQ(values, expected);

                std::vector<unsigned char> alpha(Codecs::TilePixels), expectedAlpha(Codecs::TilePixels);
                kernels->rlgr3Bytes(data, bytes.size(), start, alpha.data(), Codecs::TilePixels);
                Codecs::reference::rlgr3Bytes(bytes.data(), bytes.size(), start, expectedAlpha.data(),
                                              Codecs::TilePixels);
                EXPECT_EQ(alpha, expectedAlpha);
            }
        }
    }
}

TEST(Rfx7PageEnd, TheTileDecoderStopsAtTheLastByte)
{
    GuardedBytes guarded;
    ASSERT_TRUE(guarded.ready());
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    Rfx7Decoder decoder;
    for (const auto& bytes : tilesOfEveryLength()) {
        const unsigned char* data = guarded.place(bytes);
        // The expected picture comes from the reference kernels, the ordinary copy of the bytes
        // and no cache entry.
        const QImage expected = decoder.decode_tile_data(bytes.data(), bytes.size(), typical.data(), typical.data(),
                                                         typical.data(), nullptr, Codecs::referenceKernels());
        for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
            SCOPED_TRACE(std::string(kernels->name) + ", " + std::to_string(bytes.size()) + " bytes");
            // A new entry for each kernel keeps the first decode from finding what another kernel
            // left. The second decode gets the entry after the first has used it; its picture is
            // dropped, as what counts there is which bytes it reads.
            Rfx7Decoder::tilecache_t entry;
            const QImage image = decoder.decode_tile_data(data, bytes.size(), typical.data(), typical.data(),
                                                          typical.data(), &entry, *kernels);
            EXPECT_EQ(image, expected);
            // And as a correction of the place it started.
            decoder.decode_tile_data(data, bytes.size(), typical.data(), typical.data(), typical.data(), &entry,
                                     *kernels);
        }
    }
}

}  // namespace
