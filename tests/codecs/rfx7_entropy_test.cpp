/*
 * Tests the bit reader, the adaptive Golomb-Rice code and RLGR3 decoding from the bottom up, so a
 * failure in an upper layer can be told from one below it. Hex strings or encoder output become
 * byte vectors, a reader is laid over them, and the tests compare the decoded values and usually
 * the bits consumed too. The reader holds pointers into the vector, so the bytes must outlive it.
 * Expected results come from cases worked by hand, from an encoder run on random values and from
 * recorded hashes; the random generators have fixed seeds, so a failure repeats.
 */
#include "codecs/rfx7.h"

#include "tests/codecs/checksums.h"
#include "tests/support/bytes.h"
#include "tests/support/rfx7_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace {

using Reader = Codecs::ReadBitStream<const unsigned char*>;

std::vector<unsigned char> data(const std::string& hexText)
{
    const std::vector<char> bytes = TestSupport::hex(hexText);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

Reader readerOver(const std::vector<unsigned char>& bytes)
{
    return Reader(bytes.data(), bytes.data() + bytes.size());
}

// Views plain char bytes as unsigned without copying them, so a byte such as 0x80 reaches the
// reader as 128 and not as a negative number.
Reader readerOver(const std::vector<char>& bytes)
{
    const auto* first = reinterpret_cast<const unsigned char*>(bytes.data());
    return Reader(first, first + bytes.size());
}

// Checks the reader's invariants from its fields alone, so it can be called after any read. A
// failed ASSERT leaves only this function; the calling test goes on.
void expectConsistent(const Reader& reader)
{
    // bitsInByte counts the unread bits of the byte at pos. It never rests at 0: when a byte is
    // used up, pos moves on and the count is 8 again.
    ASSERT_GE(reader.bitsInByte, 1u);
    ASSERT_LE(reader.bitsInByte, 8u);
    const auto bytesLeft = static_cast<std::uint64_t>(reader.end - reader.pos);
    if (reader.bitsLeft == 0) {
        EXPECT_EQ(reader.pos, reader.end);
        EXPECT_EQ(reader.bitsInByte, 8u);
    } else {
        // Example: after 3 bits of a 2-byte stream, pos is still on the first byte and bitsInByte
        // is 5, so 8 * 2 - (8 - 5) = 13 bits are left.
        EXPECT_EQ(reader.bitsLeft, 8 * bytesLeft - (8 - reader.bitsInByte));
    }
    EXPECT_EQ(reader.bitsRead() + reader.bitsLeft, 8 * static_cast<std::uint64_t>(reader.end - reader.begin));
}

// ---------------------------------------------------------------------------
// Bit reader

struct ReadCase {
    const char* bytes;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint64_t> values;
    std::uint32_t bitsLeftAfter;
};

TEST(Rfx7BitReader, ReadsMostSignificantBitFirstAndClampsToTheBitsLeft)
{
    // In the AB CD row the bits split as 101, 0101111001 and 101, which gives 5, 0x179 and 5. A
    // count above 64 is cut to 64, so the read of 70 from nine bytes leaves 8 bits for the next
    // one.
    const ReadCase cases[] = {
        {"A0", {3}, {5}, 5},                      // 1, 0, 1 read as 5
        {"05", {5, 5}, {0, 5}, 0},                // only 1, 0, 1 left: 5, not padded
        {"FF", {0, 0}, {0, 0}, 8},                // a read of 0 bits consumes nothing
        {"AB CD", {3, 10, 3}, {5, 0x179, 5}, 0},  // across a byte boundary
        {"12 34 56 78 9A BC DE F0 11", {4, 64, 4}, {1, 0x23456789ABCDEF01ull, 1}, 0},  // at most 64
        {"FF FF FF FF FF FF FF FF FF", {70, 8}, {0xFFFFFFFFFFFFFFFFull, 0xFF}, 0},
        {"", {1, 64}, {0, 0}, 0},  // an empty reader yields 0
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto bytes = data(c.bytes);
        Reader reader = readerOver(bytes);
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            EXPECT_EQ(reader.read<true>(c.counts[i]), c.values[i]) << "read " << i;
            // Checked after each read, not just at the end, so the trace names the read that first
            // breaks the counts.
            expectConsistent(reader);
        }
        EXPECT_EQ(reader.bitsLeft, c.bitsLeftAfter);
    }
}

TEST(Rfx7BitReader, ReadOnceYieldsTheBitsInOrderThenZero)
{
    const auto bytes = data("A5");
    Reader reader = readerOver(bytes);
    std::vector<std::uint32_t> bits;
    // Two reads more than the byte has bits: they must return 0 without moving the reader, which
    // is why bitsRead stays at 8 below.
    for (int i = 0; i < 10; ++i)
        bits.push_back(reader.readOnce());
    EXPECT_EQ(bits, (std::vector<std::uint32_t>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0}));
    expectConsistent(reader);
    EXPECT_EQ(reader.bitsRead(), 8u);
}

struct RepeatedCase {
    const char* bytes;
    std::uint32_t skipFirst;  // bits read before counting
    bool bit;
    std::uint32_t count;
    std::uint32_t bitsLeftAfter;
};

TEST(Rfx7BitReader, ReadRepeatedCountsEqualBitsAndLeavesTheFirstDifferentOne)
{
    const RepeatedCase cases[] = {
        {"00 00 20", 0, false, 18, 6},  // stops before the one bit
        {"", 0, true, 0, 0},           {"FF F0", 0, true, 12, 4}, {"FF FF", 0, true, 16, 0},  // the data ends first
        {"00", 0, false, 8, 0},        {"F0", 2, true, 2, 4},                                 // starting inside a byte
        {"F0", 4, false, 4, 0},        {"80", 0, false, 0, 8},                                // the first bit differs
    };
    for (const RepeatedCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto bytes = data(c.bytes);
        Reader reader = readerOver(bytes);
        // A skip of 0 is a read of 0 bits, which leaves the reader at the start.
        reader.read<true>(c.skipFirst);
        EXPECT_EQ(reader.readRepeated(c.bit), c.count);
        EXPECT_EQ(reader.bitsLeft, c.bitsLeftAfter);
        expectConsistent(reader);
    }
    // The run must stop in front of the differing bit and not swallow it, so the next single read
    // returns that 1.
    const auto bytes = data("00 00 20");
    Reader reader = readerOver(bytes);
    reader.readRepeated(false);
    EXPECT_EQ(reader.readOnce(), 1u);
}

// Mixes the three kinds of read at random and compares the reader's own total with one kept here.
// A read of 0 bits or a run of length 0 makes no progress; the loop still ends because other draws
// consume bits.
TEST(Rfx7BitReader, KeepsItsCountsConsistentThroughAnyMixOfReads)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> bytes(random() % 24);
        // About a third of the bytes are 0x00 or 0xFF, so that runs often cross byte boundaries;
        // pure noise would seldom give long ones.
        for (auto& b : bytes)
            b = static_cast<unsigned char>((random() % 3 == 0) ? 0xFF * (random() % 2) : random());
        Reader reader = readerOver(bytes);
        std::uint64_t consumed = 0;
        while (reader.bitsLeft > 0) {
            const std::uint32_t before = reader.bitsLeft;
            switch (random() % 3) {
                case 0:
                    reader.read<true>(random() % 70);
                    break;
                case 1:
                    reader.readOnce();
                    break;
                default:
                    reader.readRepeated(random() % 2 != 0);
                    break;
            }
            // Summed from the drop in bitsLeft, so bitsRead is held against a count it did not
            // produce itself.
            consumed += before - reader.bitsLeft;
            ASSERT_EQ(reader.bitsRead(), consumed);
            expectConsistent(reader);
        }
    }
}

// A byte range that exists only as positions: lets the reader be given more
// bytes than its 32-bit bit count can hold without allocating them.
struct VirtualBytes {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = unsigned char;
    using difference_type = std::ptrdiff_t;
    using pointer = const unsigned char*;
    using reference = unsigned char;

    std::ptrdiff_t index = 0;

    // Returns by value because no byte exists to refer to; each position reads as eight one bits.
    unsigned char operator*() const { return 0xFF; }
    VirtualBytes& operator++()
    {
        ++index;
        return *this;
    }
    VirtualBytes operator+(std::ptrdiff_t n) const { return {index + n}; }
    // The reader can learn the length from this distance alone, without walking over half a
    // billion positions.
    std::ptrdiff_t operator-(const VirtualBytes& other) const { return index - other.index; }
    bool operator==(const VirtualBytes& other) const { return index == other.index; }
    bool operator!=(const VirtualBytes& other) const { return index != other.index; }
};

TEST(Rfx7BitReader, ReadsAtMostTheBytesItsBitCountCanHold)
{
    // 2^29 bytes would be 2^32 bits, one more than a 32-bit count can hold. The largest whole
    // number of bytes that fits is 2^29 - 1, or 4294967288 bits, so the reader must pull its end
    // back to there.
    const std::ptrdiff_t tooMany = (std::ptrdiff_t{1} << 29) + 5;
    Codecs::ReadBitStream<VirtualBytes> reader(VirtualBytes{0}, VirtualBytes{tooMany});
    EXPECT_EQ(reader.end.index, (1 << 29) - 1);
    EXPECT_EQ(reader.bitsLeft, 8u * ((1u << 29) - 1));
    EXPECT_EQ(reader.read<true>(64), ~std::uint64_t{0});
}

// ---------------------------------------------------------------------------
// Golomb-Rice codes

struct GolombRiceCase {
    std::uint32_t krpBefore;
    std::uint32_t ones;  // the quotient
    std::uint32_t remainder;
    std::uint32_t krpAfter;
};

TEST(Rfx7GolombRice, AdaptsItsParameterWithinItsLimits)
{
    const GolombRiceCase cases[] = {
        {8, 0, 1, 6},                                         // quotient 0: down by 2
        {8, 1, 0, 8},                                         // quotient 1: unchanged
        {8, 3, 1, 11},                                        // quotient above 1: up by the quotient
        {8, 200, 1, 80},                                      // limited to 80
        {1, 0, 0, 0},                                         // and to 0
        {0, 0, 0, 0},    {80, 2, 0, 80}, {79, 0, 0x3FF, 77},  // kr = 9
    };
    for (const GolombRiceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "krp " << c.krpBefore << " quotient " << c.ones);
        const unsigned kr = c.krpBefore >> 3;
        TestSupport::BitWriter bits;
        bits.writeRepeated(true, c.ones);
        bits.write(0, 1);
        bits.write(c.remainder, kr);
        // With more bits behind the code, a decoder that reads too far is caught by the bitsRead
        // check instead of being stopped by the end of the data.
        bits.write(0x5, 3);  // not part of the code
        Reader reader = readerOver(bits.bytes());
        std::uint32_t krp = c.krpBefore;
        // The mask matters in the row with krp 79: kr is 9, so of the remainder 0x3FF only the low
        // nine bits count and the value is 511.
        EXPECT_EQ(Codecs::read_GR_code(krp, reader), (c.ones << kr) | (c.remainder & ((1u << kr) - 1)));
        EXPECT_EQ(krp, c.krpAfter);
        EXPECT_EQ(reader.bitsRead(), c.ones + 1 + kr);
    }
}

// ---------------------------------------------------------------------------
// RLGR3 decoding

template <class T>
std::vector<int> decode(const std::vector<unsigned char>& bytes, std::uint32_t n, std::uint32_t* bitsLeft = nullptr)
{
    Reader reader = readerOver(bytes);
    // The extra element also means that the vector is not empty for n = 0.
    std::vector<T> out(n + 1, T{42});  // one sentinel past the end
    Codecs::decode_rlgr3(reader, out.data(), n);
    EXPECT_EQ(out.back(), T{42}) << "wrote past the count";
    out.pop_back();
    if (bitsLeft)
        *bitsLeft = reader.bitsLeft;
    // Widening to int lets both output types share one kind of expected list; a -1 stored in a
    // byte shows up as 255.
    return std::vector<int>(out.begin(), out.end());
}

struct RlgrCase {
    const char* name;
    const char* bytes;
    std::uint32_t n;
    std::vector<int> values;  // as the signed 16-bit instance stores them
    std::uint32_t bitsLeftAfter;
};

TEST(Rfx7Rlgr3, DecodesTheWorkedExamples)
{
    // With no data the steps alternate: a run-length step reads zeros and writes 1, which lowers
    // the run parameter, then a pair step writes 0, 0 and raises it again. The two 3F 40 rows
    // leave the same 6 bits, since cutting the output at n must not change what the step consumes.
    const RlgrCase cases[] = {
        {"nothing for n = 0", "FF", 0, {}, 8},
        {"empty data", "", 6, {1, 0, 0, 1, 0, 0}, 0},
        // terminating 1, run bit 0, sign 0, quotient 0 and its end, remainder 0
        {"0x80 with n = 1", "80", 1, {1}, 3},
        {"0x80 with n = 2", "80", 2, {1, 0}, 2},  // the second step is a pair with sum 0
        {"negative value", "A0", 1, {-1}, 3},
        // runs of 2 and 2 (k becomes 2), terminator, rest 3: a run of 7, then sign 1 and
        // the code 110 1 (5): the run is cut at n and the sign and code are still read
        {"run cut at n", "3F 40", 3, {0, 0, 0}, 6},
        {"same run within n", "3F 40", 8, {0, 0, 0, 0, 0, 0, 0, -6}, 6},
        // value 1 (kp 2, krp 6), then a pair step: sum 1110 = 3, first 01 = 1 (-1),
        // second 2 (1); with one value left both are read and one is written
        {"pair with one value left", "87 20", 2, {1, -1}, 5},
        {"pair with two values left", "87 20", 3, {1, -1, 1}, 5},
    };
    for (const RlgrCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t bitsLeft = 0;
        EXPECT_EQ(decode<short>(data(c.bytes), c.n, &bitsLeft), c.values);
        EXPECT_EQ(bitsLeft, c.bitsLeftAfter);
    }
}

TEST(Rfx7Rlgr3, TheByteInstanceStoresTheLowEightBits)
{
    EXPECT_EQ(decode<unsigned char>(data(""), 6), (std::vector<int>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(decode<unsigned char>(data("A0"), 1), (std::vector<int>{255}));  // -1

    // values beyond a byte keep their low eight bits
    const std::vector<std::int16_t> values{256, -257, 300};
    const TestSupport::BitWriter bits = TestSupport::encodeRlgr3(values.data(), values.size());
    const std::vector<unsigned char> bytes(bits.bytes().begin(), bits.bytes().end());
    EXPECT_EQ(decode<short>(bytes, 3), (std::vector<int>{256, -257, 300}));
    // In 16 bits these are 0x0100, 0xFEFF and 0x012C, whose low bytes are 0, 255 and 44. The value
    // is cut, not clamped.
    EXPECT_EQ(decode<unsigned char>(bytes, 3), (std::vector<int>{0, 255, 44}));
}

TEST(Rfx7Rlgr3, StopsRaisingTheRunParameterAtTen)
{
    // 40 full runs: 2, 2, 4, 4, ... 512, 512 while kp climbs to 80 (18 runs,
    // 2044 zeros), then 22 runs of 1024; the rest in 10 bits is 0, then the
    // value 1.
    const auto bytes = data("00 00 00 00 00 80 00");
    // The data has 40 zero bits and then the terminating one. If the run parameter went past ten,
    // the later runs would be longer and the value 1 would land after index 24572. The count of
    // 30000 leaves room to see that.
    const std::vector<int> out = decode<short>(bytes, 30000);
    const std::size_t zeros = 2044 + 22 * 1024;
    for (std::size_t i = 0; i < zeros; ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[zeros], 1);
}

struct RoundTripCase {
    const char* name;
    std::size_t count;
    // The share of values set to 0 outright; the others are drawn from the whole range and can be
    // 0 as well.
    int zeroPercent;
    int magnitude;  // values in -magnitude..magnitude
};

TEST(Rfx7Rlgr3, DecodesWhatTheStandardEncoderWritesBitForBit)
{
    const RoundTripCase cases[] = {
        {"sparse small", 4096, 90, 3}, {"dense small", 4096, 10, 20}, {"full range", 12288, 30, 32768},
        {"all zero", 12288, 100, 0},   {"odd count", 4095, 0, 5},  // ends with a pair that has one value
        {"single", 1, 0, 100},
    };
    std::mt19937 random(11);
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> values(c.count);
        // For magnitude 32768 the draw covers -32768 to 32768, one more than 16 bits can hold. The
        // clamp turns that top value into 32767 before the cast, which would otherwise wrap it to
        // -32768.
        for (auto& v : values) {
            if (static_cast<int>(random() % 100) < c.zeroPercent)
                v = 0;
            else
                v = static_cast<std::int16_t>(
                    std::clamp<int>(static_cast<int>(random() % (2 * c.magnitude + 1)) - c.magnitude, -32768, 32767));
        }
        // ends with a run of zeros: the case the standard encoder gets wrong
        if (c.count > 8)
            std::fill(values.end() - 5, values.end(), std::int16_t{0});
        const TestSupport::BitWriter bits = TestSupport::encodeRlgr3(values.data(), values.size());

        Reader reader = readerOver(bits.bytes());
        std::vector<short> out(c.count);
        Codecs::decode_rlgr3(reader, out.data(), static_cast<std::uint32_t>(c.count));
        EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.end()), values);
        // Equal values are not enough: the decoder must also stop on the exact bit where the
        // encoder stopped.
        EXPECT_EQ(reader.bitsRead(), bits.bitCount());
    }
}

// Pins the output for fixed input as hashes. The generator, the way a byte is built from a draw
// and the hash function are all part of the expected numbers, so changing one of them invalidates
// the table. No row uses up its data; the first, for instance, reads 6928 of 24000 bits.
TEST(Rfx7Rlgr3, MatchesAnIndependentModelOnPseudoRandomBytes)
{
    struct Case {
        std::uint32_t seed;
        std::size_t bytes;
        std::uint32_t runBias;  // of 256: the share of 0x00 bytes, and again of 0xFF bytes
        std::uint32_t n;
        std::uint32_t hash16;  // of the signed 16-bit values
        std::uint32_t hash8;   // of the byte instance's output
        std::uint64_t bitsRead;
    };
    const Case cases[] = {
        {1, 3000, 0, 12288, 0x9092acdcu, 0xc457e66fu, 6928},
        {2, 6000, 100, 12288, 0x57f33cd8u, 0xc9054cc6u, 109},
        {3, 700, 120, 4096, 0x62a13be4u, 0xd6ff5b41u, 81},
        {4, 200, 20, 12288, 0xeae933edu, 0xde6b3d97u, 1265},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        CodecChecksums::Lcg random{c.seed};
        std::vector<unsigned char> bytes(c.bytes);
        for (auto& b : bytes) {
            // One draw serves both purposes: bits 8 to 15 choose the kind of byte and bits 16 to
            // 23 give its value. With a runBias of 100, selections 0 to 99 give 0x00, 100 to 199
            // give 0xFF and the remaining 56 give noise.
            const std::uint32_t x = random.next();
            const std::uint32_t select = (x >> 8) & 0xFF;
            b = static_cast<unsigned char>(select < c.runBias ? 0x00 : (select < 2 * c.runBias ? 0xFF : x >> 16));
        }
        Reader wide = readerOver(bytes);
        std::vector<short> values(c.n);
        Codecs::decode_rlgr3(wide, values.data(), c.n);
        EXPECT_EQ(CodecChecksums::fnv1a(values), c.hash16);
        EXPECT_EQ(wide.bitsRead(), c.bitsRead);

        Reader narrow = readerOver(bytes);
        std::vector<unsigned char> low(c.n);
        Codecs::decode_rlgr3(narrow, low.data(), c.n);
        EXPECT_EQ(CodecChecksums::fnv1a(low), c.hash8);
        // The output width must not influence how the bits are read, so both instances are held to
        // the same count.
        EXPECT_EQ(narrow.bitsRead(), c.bitsRead);
    }
}

}  // namespace
