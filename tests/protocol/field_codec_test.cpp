/*
 * Runs the field readers over four kinds of iterator and checks the writers against fixed hex
 * text, then feeds written bytes back through a reader. A reader test turns hex text into bytes
 * held by the fixture, builds a reader over them and checks the result, the output and often how
 * far the reader moved. The fixture holds one set of bytes at a time, so a test must finish with
 * one reader before it makes the next. Writer tests need no fixture: they collect bytes in a local
 * vector and compare its text.
 */
#include "protocol/field_codec.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

using namespace Protocol;
using TestSupport::hex;
using TestSupport::toHex;

namespace {

// The four ranges the program reads from: a received WebSocket message
// (const bytes), the TCP receive buffer (bytes), a channel payload (vector
// iterator) and a capability blob (const vector iterator).
struct ConstPointerRange {
    using Iterator = const char*;
    // An empty vector may give a null data(), but begin and end are then equal, so the empty-input
    // case still forms a valid empty range.
    static Iterator begin(std::vector<char>& v) { return v.data(); }
    static Iterator end(std::vector<char>& v) { return v.data() + v.size(); }
};
struct PointerRange {
    using Iterator = char*;
    static Iterator begin(std::vector<char>& v) { return v.data(); }
    static Iterator end(std::vector<char>& v) { return v.data() + v.size(); }
};
struct VectorRange {
    using Iterator = std::vector<char>::iterator;
    static Iterator begin(std::vector<char>& v) { return v.begin(); }
    static Iterator end(std::vector<char>& v) { return v.end(); }
};
struct ConstVectorRange {
    using Iterator = std::vector<char>::const_iterator;
    // cbegin gives the const iterator even though the vector isn't const. All four structs take
    // the same parameter, so the fixture can call them alike.
    static Iterator begin(std::vector<char>& v) { return v.cbegin(); }
    static Iterator end(std::vector<char>& v) { return v.cend(); }
};

// The base of a TYPED_TEST body depends on the type parameter, so the bodies find these members
// only through this->.
template <class Range>
class FieldReaderTest : public ::testing::Test {
protected:
    using Reader = IteratorReader<typename Range::Iterator>;

    // The reader is built from iterators into data, so the bytes live in the fixture and outlast
    // this call. The next call replaces them, which can invalidate the iterators of an earlier
    // reader.
    Reader readerOver(const std::string& hexText)
    {
        data = hex(hexText);
        return Reader{Range::begin(data), Range::end(data)};
    }

    // Measures from the start of the present data, so the answer is right only for the reader made
    // by the latest readerOver call.
    std::size_t consumed(const Reader& reader) { return static_cast<std::size_t>(reader.current - Range::begin(data)); }

    std::vector<char> data;
};

using Ranges = ::testing::Types<ConstPointerRange, PointerRange, VectorRange, ConstVectorRange>;
// Compiles and runs each typed test once per range, so a codec function that works on raw pointers
// but not on vector iterators breaks the build.
TYPED_TEST_SUITE(FieldReaderTest, Ranges);

// value is compared only when ok is true. consumed is compared either way, because a failed read
// has a defined stopping point too.
struct LengthCase {
    const char* bytes;
    bool ok;
    std::uint32_t value;
    std::size_t consumed;
};

TYPED_TEST(FieldReaderTest, ReadsLengths)
{
    // Each byte gives seven bits, lowest group first, and bit 7 says that another byte follows: 80
    // 01 is 0 + (1 << 7) = 128. Four bytes hold 28 bits, so the largest value is 2^28 - 1 =
    // 268435455. For 80 80 80 80 01 the read fails at the fourth byte and leaves the 01 unread.
    const LengthCase cases[] = {
        {"7F", true, 127, 1},
        {"80 01", true, 128, 2},
        {"FF FF FF 7F", true, 268435455, 4},
        {"80 00", true, 0, 2},  // an over-long encoding of a small number is accepted
        {"00 FF", true, 0, 1},
        {"80 80 80 80", false, 0, 4},  // a fourth byte that says more follows
        {"80 80 80 80 01", false, 0, 4},
        {"80", false, 0, 1},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto reader = this->readerOver(c.bytes);
        // A non-zero start shows that 0 is really stored for input such as 00 FF; starting from 0
        // would hide a missing store.
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(readLength(reader, value), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.bytes;
        }
        EXPECT_EQ(this->consumed(reader), c.consumed) << c.bytes;
    }
}

TYPED_TEST(FieldReaderTest, ReadsLittleEndianIntegers)
{
    // Seventeen bytes, used up as 1 + 2 + 4 + 8 + 2. There is no padding, so the 32-bit value
    // starts at offset 3. The last two bytes, FE FF, make 0xFFFE, which is -2 as a signed 16-bit
    // number.
    auto reader = this->readerOver("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F FE FF");
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int16_t i16 = 0;
    ASSERT_TRUE(readInteger(reader, u8));
    ASSERT_TRUE(readInteger(reader, u16));
    ASSERT_TRUE(readInteger(reader, u32));
    ASSERT_TRUE(readInteger(reader, u64));
    ASSERT_TRUE(readInteger(reader, i16));
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u16, 0x0302);
    EXPECT_EQ(u32, 0x07060504u);
    EXPECT_EQ(u64, 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(i16, -2);
    EXPECT_TRUE(reader.atEnd());
}

TYPED_TEST(FieldReaderTest, ShortIntegerFailsWithoutMoving)
{
    auto reader = this->readerOver("01 02 03");
    // Three bytes can't fill a 32-bit value. The 7 would change if the bytes that are there were
    // stored as a partial result.
    std::uint32_t value = 7;
    EXPECT_FALSE(readInteger(reader, value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(this->consumed(reader), 0u);
}

TYPED_TEST(FieldReaderTest, ReadsStringsAndBlobs)
{
    {
        auto reader = this->readerOver("03 61 62 63");
        // The old text must be replaced, not added to.
        String s = "old";
        ASSERT_TRUE(readString(reader, s));
        EXPECT_EQ(s, "abc");
        EXPECT_TRUE(reader.atEnd());
    }
    {
        auto reader = this->readerOver("00 99");
        // A Length of 0 is a success that empties the output. The 99 belongs to whatever comes
        // next and stays unread.
        Blob b = {1, 2};
        ASSERT_TRUE(readBlob(reader, b));
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(this->consumed(reader), 1u);
    }
    {
        // Not UTF-8; the codec never looks.
        auto reader = this->readerOver("02 FF C0");
        String s;
        ASSERT_TRUE(readString(reader, s));
        EXPECT_EQ(s, std::string("\xFF\xC0"));
    }
}

TYPED_TEST(FieldReaderTest, LongStringFailsAndKeepsOutput)
{
    // The Length promises five bytes and three follow. The failure doesn't rewind the Length, so a
    // second read on the same reader would take 61 as a new Length.
    auto reader = this->readerOver("05 61 62 63");
    String s = "kept";
    EXPECT_FALSE(readString(reader, s));
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(this->consumed(reader), 1u);  // just after the Length

    auto blobReader = this->readerOver("05 61 62 63");
    Blob b = {9};
    EXPECT_FALSE(readBlob(blobReader, b));
    EXPECT_EQ(b, Blob{9});
}

TYPED_TEST(FieldReaderTest, ReadsPointsAndRectsAsSigned)
{
    // Positions are signed and sizes unsigned: the bytes FF FF give -1 for x but 65535 for width.
    auto reader = this->readerOver("FF FF FE FF FF FF 01 00");
    Rect r;
    ASSERT_TRUE(readRect(reader, r));
    EXPECT_EQ(r.x, -1);
    EXPECT_EQ(r.y, -2);
    EXPECT_EQ(r.width, 65535);
    EXPECT_EQ(r.height, 1);

    auto pointReader = this->readerOver("01 00 FF FF");
    Point p;
    ASSERT_TRUE(readPoint(pointReader, p));
    EXPECT_EQ(p, (Point{1, -1}));
}

TYPED_TEST(FieldReaderTest, ShortPointAndRectStopAfterReadFields)
{
    // A compound field isn't all or nothing like a single integer: x is consumed before y turns
    // out to be short, so the reader ends at offset 2, not back at 0.
    auto pointReader = this->readerOver("01 00 02");
    Point p;
    EXPECT_FALSE(readPoint(pointReader, p));
    EXPECT_EQ(this->consumed(pointReader), 2u);  // after x

    auto rectReader = this->readerOver("01 00 02 00 03 00");
    Rect r;
    EXPECT_FALSE(readRect(rectReader, r));
    EXPECT_EQ(this->consumed(rectReader), 6u);  // after x, y and width
}

TYPED_TEST(FieldReaderTest, ReadsTiles)
{
    // Two 16-bit coordinates, 0x0040 = 64 and 0x0080 = 128, and then a blob with its own Length.
    auto reader = this->readerOver("40 00 80 00 02 AA BB");
    Tile t;
    ASSERT_TRUE(readTile(reader, t));
    EXPECT_EQ(t.position, (Point{64, 128}));
    EXPECT_EQ(t.data, hex("AA BB"));

    // The Length says 3 with two bytes left. What t holds after this failure isn't checked.
    auto shortReader = this->readerOver("40 00 80 00 03 AA BB");
    EXPECT_FALSE(readTile(shortReader, t));
}

TYPED_TEST(FieldReaderTest, ListOfRectsFailsWhenBytesRunOut)
{
    // A count of 1,000,000 with room for two rectangles.
    auto reader = this->readerOver("C0 84 3D 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00");
    // C0 84 3D is 64 + (4 << 7) + (61 << 14) = 1,000,000. Both whole rectangles are consumed
    // before the third fails, so the reader is at its end, yet the caller never sees a partial
    // list.
    std::vector<Rect> rects = {Rect{9, 9, 9, 9}};
    EXPECT_FALSE(readList(reader, rects));
    ASSERT_EQ(rects.size(), 1u);  // output unchanged
    EXPECT_EQ(rects[0], (Rect{9, 9, 9, 9}));
    EXPECT_TRUE(reader.atEnd());
}

TYPED_TEST(FieldReaderTest, ListOfBlobsWithMissingItemKeepsOutput)
{
    // Three blobs are announced, but after AA and BB CC there is no third Length. The two good
    // items are dropped and the old one stays.
    auto reader = this->readerOver("03 01 AA 02 BB CC");
    std::list<Blob> blobs = {hex("01")};
    EXPECT_FALSE(readList(reader, blobs));
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs.front(), hex("01"));
}

TYPED_TEST(FieldReaderTest, ReadsListsOfEveryItemType)
{
    {
        auto reader = this->readerOver("02 01 AA 00");
        std::vector<Blob> blobs;
        ASSERT_TRUE(readList(reader, blobs));
        EXPECT_EQ(blobs, (std::vector<Blob>{hex("AA"), Blob{}}));
    }
    {
        auto reader = this->readerOver("02 01 61 02 62 63");
        std::list<String> strings;
        ASSERT_TRUE(readList(reader, strings));
        EXPECT_EQ(strings, (std::list<String>{"a", "bc"}));
    }
    {
        auto reader = this->readerOver("02 01 00 00 00 FF FF FF FF");
        std::vector<Word> words;
        ASSERT_TRUE(readList(reader, words));
        EXPECT_EQ(words, (std::vector<Word>{1u, 0xFFFFFFFFu}));
    }
    {
        auto reader = this->readerOver("00");
        std::vector<Rect> rects = {Rect{}};
        ASSERT_TRUE(readList(reader, rects));
        EXPECT_TRUE(rects.empty());  // a count of 0 empties the output
    }
}

TYPED_TEST(FieldReaderTest, ReadsBlobRunsToTheEnd)
{
    // This form has no count, so the end of the bytes ends the run. A cut between two items can't
    // be noticed; only an item that passes the end fails, like the 05 with one byte after it
    // below.
    auto reader = this->readerOver("01 02 00 02 03 04");
    std::list<Blob> blobs;
    ASSERT_TRUE(readBlobsToEnd(reader, blobs));
    EXPECT_EQ(blobs, (std::list<Blob>{hex("02"), Blob{}, hex("03 04")}));

    auto broken = this->readerOver("01 02 05 01");
    EXPECT_FALSE(readBlobsToEnd(broken, blobs));
}

// ---------------------------------------------------------------------------
// Writers

template <class Write>
std::string written(Write&& write)
{
    // Declared before the writer, which appends to it, and still alive when toHex reads it.
    std::vector<char> out;
    auto writer = makeWriter(out);
    write(writer);
    return toHex(out);
}

TEST(FieldWriterTest, WritesLengths)
{
    // The writer goes beyond what readLength takes: 268435456 is 2^28 and needs a fifth byte, a
    // form the reader refuses. A Length that must be read back has to stay at or below 268435455.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "80 01"},
        {16383, "FF 7F"},
        {16384, "80 80 01"},
        {268435455, "FF FF FF 7F"},
        {268435456, "80 80 80 80 01"},
        {0xFFFFFFFFu, "FF FF FF FF 0F"},
    };
    // Before C++20 a lambda can't capture a structured binding, so the value is copied into
    // length.
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(written([&, length = value](auto& w) { writeLength(w, length); }), expected) << value;

    std::vector<char> blob = {4};
    writeLength(blob, 3);
    EXPECT_EQ(toHex(blob), "04 03");
}

TEST(FieldWriterTest, WritesPointsRectsAndIntegers)
{
    EXPECT_EQ(written([](auto& w) { writePoint(w, Point{1, -1}); }), "01 00 FF FF");
    EXPECT_EQ(written([](auto& w) { writeRect(w, Rect{10, 20, 300, 2}); }), "0A 00 14 00 2C 01 02 00");
    EXPECT_EQ(written([](auto& w) { writeInteger(w, std::uint64_t{1000}); }), "E8 03 00 00 00 00 00 00");
    EXPECT_EQ(written([](auto& w) { writeInteger(w, std::int16_t{-120}); }), "88 FF");
}

TEST(FieldWriterTest, WritesStringsBlobsAndLists)
{
    EXPECT_EQ(written([](auto& w) { writeString(w, String("ab")); }), "02 61 62");
    EXPECT_EQ(written([](auto& w) { writeBlob(w, Blob{}); }), "00");
    EXPECT_EQ(written([](auto& w) { writeString(w, String("\xFF")); }), "01 FF");
    // A list is its item count and then the items with nothing between them; the empty string
    // still takes its own 00.
    EXPECT_EQ(written([](auto& w) { writeList(w, std::list<String>{"a", ""}); }), "02 01 61 00");
    EXPECT_EQ(written([](auto& w) {
                  writeList(w, std::vector<Rect>{Rect{1, 2, 3, 4}});
              }),
              "01 01 00 02 00 03 00 04 00");
    EXPECT_EQ(written([](auto& w) { writeList(w, std::vector<Word>{}); }), "00");
}

TEST(FieldWriterTest, WritesWhatTheReaderReadsBack)
{
    std::vector<char> out;
    auto writer = makeWriter(out);
    const std::vector<Rect> rects = {Rect{-5, 7, 65535, 0}, Rect{0, 0, 1, 1}};
    // 200 and 130 are above 127, so these Lengths take two bytes, C8 01 and 82 01.
    const std::list<Blob> blobs = {Blob(200, 'x'), Blob{}};
    const Tile tile{Point{-64, 64}, Blob(130, '\x7F')};
    writeList(writer, rects);
    writeList(writer, blobs);
    writeTile(writer, tile);

    // Made after the last write, since a growing vector would invalidate its iterators.
    auto reader = makeReader(out.cbegin(), out.cend());
    std::vector<Rect> rectsBack;
    std::list<Blob> blobsBack;
    Tile tileBack;
    // The bytes don't say what type comes next, so the reads must follow the order of the writes.
    ASSERT_TRUE(readList(reader, rectsBack));
    ASSERT_TRUE(readList(reader, blobsBack));
    ASSERT_TRUE(readTile(reader, tileBack));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(rectsBack, rects);
    EXPECT_EQ(blobsBack, blobs);
    EXPECT_EQ(tileBack, tile);
}

}  // namespace
