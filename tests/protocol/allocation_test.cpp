// A count read from the wire must never drive an allocation by itself: a
// list announcing 2^28 - 1 items in a 16-byte frame fails after reserving
// no more than those 16 bytes could hold.
#include "protocol/client_machine.h"
#include "protocol/field_codec.h"
#include "protocol/frame_stream.h"
#include "protocol/packed_list.h"

#include "tests/support/bytes.h"
#include "tests/support/largest_allocation.h"

#include <gtest/gtest.h>

using namespace Protocol;
using TestSupport::hex;
using TestSupport::LargestAllocation;

namespace {

// FF FF FF 7F announces 268,435,455 items; twelve bytes follow.
const char* const hugeListFrame = "FF FF FF 7F 01 00 02 00 03 00 04 00 05 00 06 00";

template <class Container>
std::size_t largestAllocationReading(Container& out)
{
    const auto bytes = hex(hugeListFrame);
    EXPECT_EQ(bytes.size(), 16u);
    auto reader = makeReader(bytes.data(), bytes.data() + bytes.size());
    LargestAllocation largest;
    EXPECT_FALSE(readList(reader, out));
    return largest.bytes();
}

TEST(AllocationTest, HugeListCountsReserveOnlyWhatTheBytesHold)
{
    std::vector<Rect> rects;
    EXPECT_LE(largestAllocationReading(rects), 2 * sizeof(Rect));
    std::vector<Word> words;
    EXPECT_LE(largestAllocationReading(words), 4 * sizeof(Word));
    std::vector<Blob> blobs;
    EXPECT_LE(largestAllocationReading(blobs), 16 * sizeof(Blob));
    std::list<String> strings;
    EXPECT_LE(largestAllocationReading(strings), 256u);
    std::list<Blob> blobList;
    EXPECT_LE(largestAllocationReading(blobList), 256u);
}

// A list kept packed takes one block, its items' bytes, however many items
// they hold; one that cannot be read takes nothing.
TEST(AllocationTest, APackedListTakesOneBlockOfItsItemsBytes)
{
    std::vector<char> bytes = hex("E8 07");  // 1000 empty blobs
    bytes.resize(bytes.size() + 1000, 0);
    auto reader = makeReader(bytes.data(), bytes.data() + bytes.size());
    PackedList<Blob> blobs;
    bool read = false;
    std::size_t allocations = 0;
    std::size_t largestBytes = 0;
    {
        LargestAllocation largest;
        read = readList(reader, blobs);
        allocations = largest.count();
        largestBytes = largest.bytes();
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(allocations, 1u);
    EXPECT_EQ(largestBytes, 1000u);
    EXPECT_EQ(blobs.size(), 1000u);

    PackedList<String> strings;
    PackedList<Tile> tiles;
    const auto huge = hex(hugeListFrame);
    auto hugeReader = makeReader(huge.data(), huge.data() + huge.size());
    const auto shortTile = hex("01 00 02 00 FF FF FF 7F 61");
    auto tileReader = makeReader(shortTile.data(), shortTile.data() + shortTile.size());
    {
        LargestAllocation largest;
        read = readList(hugeReader, strings) || readItemsToEnd(tileReader, tiles);
        allocations = largest.count();
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(allocations, 0u);
}

TEST(AllocationTest, CounterSeesRealAllocations)
{
    const auto bytes = hex("10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    auto reader = makeReader(bytes.data(), bytes.data() + bytes.size());
    Blob blob;
    LargestAllocation largest;
    ASSERT_TRUE(readBlob(reader, blob));
    EXPECT_GE(largest.bytes(), 16u);
}

// The TCP frame reader keeps what arrived, whatever length a prefix says.
TEST(AllocationTest, FrameLengthOnTheStreamReservesNothingAhead)
{
    const auto bytes = hex("FF FF FF 7F 61 62 63");
    FrameStreamReader reader;
    FrameStreamReader::FrameView frame;
    LargestAllocation largest;
    for (char byte : bytes) {
        reader.append(&byte, 1);
        EXPECT_EQ(reader.next(frame), FrameStreamReader::Result::NeedMore);
    }
    EXPECT_LE(largest.bytes(), 64u);
}

TEST(AllocationTest, LongBlobLengthAllocatesNothing)
{
    const auto bytes = hex("FF FF FF 7F 61 62 63");
    auto reader = makeReader(bytes.data(), bytes.data() + bytes.size());
    Blob blob;
    String text;
    LargestAllocation largest;
    EXPECT_FALSE(readBlob(reader, blob));
    reader.current = bytes.data();
    EXPECT_FALSE(readString(reader, text));
    EXPECT_EQ(largest.bytes(), 0u);
}

// The same bound holds where a message reads its rectangles in place: a
// SurfaceCopy or SurfaceBits announcing 2^28 - 1 rectangles in a short frame
// fails when the bytes run out, having reserved no more than they could hold.
TEST(AllocationTest, HugeRectangleCountsInSurfaceMessages)
{
    const std::string rects = std::string(hugeListFrame) + " 07 00 08 00";  // two rectangles' worth
    std::string quantBytes;
    for (int i = 0; i < 30; ++i)
        quantBytes += "06 ";
    const std::string frames[] = {
        "00 0E 01 00 00 00 " + rects,                  // SurfaceCopy
        "00 0D 01 00 00 00 02 " + quantBytes + rects,  // SurfaceBits, Rfx7
        "00 0D 01 00 00 00 07 " + quantBytes + rects,  // SurfaceBits, Rfx7 progressive
        "00 0D 01 00 00 00 05 " + rects,               // SurfaceBits, GIF
    };
    for (const auto& text : frames) {
        const auto frame = hex(text);
        ClientMachine machine("Varno");
        machine.state = ClientMachine::Established;
        std::size_t largest = 0;
        {
            LargestAllocation measure;
            machine.handleInput(makeReader(frame.data(), frame.data() + frame.size()));
            largest = measure.bytes();
        }
        EXPECT_EQ(machine.state.load(), ClientMachine::Failed) << text;
        // Two rectangles, or the error text, whichever is larger.
        EXPECT_LE(largest, 64u) << text;
    }
}

}  // namespace
