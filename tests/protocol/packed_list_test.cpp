// Lists kept as their items stand on the wire: the items they give are those
// the readers of whole items give, a malformed item anywhere fails the list
// and leaves the output as it was, and each reader type reads them alike.

#include "protocol/packed_list.h"
#include "protocol/diagnostics_messages.h"
#include "protocol/field_codec.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

using namespace Protocol;
using Protocol::Diagnostics::CounterData;
using Protocol::Diagnostics::CounterName;
using TestSupport::hex;

// The records compared member by member, where lookup finds them.
namespace Protocol::Diagnostics {
bool operator==(const CounterName& a, const CounterName& b)
{
    return a.id == b.id && a.name == b.name;
}
bool operator==(const CounterData& a, const CounterData& b)
{
    return a.id == b.id && a.type == b.type && a.value == b.value;
}
}  // namespace Protocol::Diagnostics

namespace {

// The reader types of the program, as the field codec's own tests have them.
template <class It>
struct Over {
    using Iterator = It;
};
using Readers = ::testing::Types<Over<const char*>, Over<char*>, Over<std::vector<char>::iterator>,
                                 Over<std::vector<char>::const_iterator>>;

template <class R>
class PackedListTest : public ::testing::Test {
protected:
    using Iterator = typename R::Iterator;
    IteratorReader<Iterator> readerOver(std::vector<char>& bytes)
    {
        if constexpr (std::is_pointer_v<Iterator>)
            return {bytes.data(), bytes.data() + bytes.size()};
        else
            return {Iterator(bytes.begin()), Iterator(bytes.end())};
    }
    std::size_t consumed(std::vector<char>& bytes, const IteratorReader<Iterator>& reader)
    {
        return static_cast<std::size_t>(reader.current - readerOver(bytes).current);
    }
};
TYPED_TEST_SUITE(PackedListTest, Readers);

// Random items, each written as the codec writes it, without a count.
struct Written {
    std::vector<char> bytes;
    std::list<Blob> blobs;
    std::list<String> strings;
    std::list<Tile> tiles;
    std::list<CounterName> names;
    std::list<CounterData> counters;
};

Written randomItems(unsigned seed, int count)
{
    std::mt19937 random(seed);
    // Mostly empty and short items, some long enough for two length bytes.
    std::uniform_int_distribution<int> length(0, 3), longLength(0, 300), byte(0, 255), kind(0, 9);
    const auto bytes = [&] {
        Blob b(std::size_t(kind(random) == 0 ? longLength(random) : length(random)));
        for (char& c : b)
            c = char(byte(random));
        return b;
    };
    Written w;
    for (int i = 0; i < count; ++i) {
        w.blobs.push_back(bytes());
        const Blob text = bytes();
        w.strings.emplace_back(text.begin(), text.end());
        w.tiles.push_back({Point{std::int16_t(byte(random) - 128), std::int16_t(byte(random) * 64)}, bytes()});
        const Blob name = bytes();
        w.names.push_back({Word(random()), String(name.begin(), name.end())});
        w.counters.push_back({Word(random()), Byte(byte(random)), bytes()});
    }
    return w;
}

template <class Items, class Write>
std::vector<char> countedList(const Items& items, Write write)
{
    std::vector<char> bytes;
    auto writer = makeWriter(bytes);
    writeLength(writer, std::uint32_t(items.size()));
    for (const auto& item : items)
        write(writer, item);
    return bytes;
}

TYPED_TEST(PackedListTest, GivesTheItemsTheListReadersOfWholeItemsGive)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Written w = randomItems(seed, int(seed) * 7);
        auto blobsBytes = countedList(w.blobs, [](auto& out, const Blob& b) { writeBlob(out, b); });
        auto stringsBytes = countedList(w.strings, [](auto& out, const String& s) { writeString(out, s); });
        auto tilesBytes = countedList(w.tiles, [](auto& out, const Tile& t) { writeTile(out, t); });
        auto namesBytes = countedList(w.names, [](auto& out, const CounterName& n) {
            writeInteger(out, n.id);
            writeString(out, n.name);
        });
        auto countersBytes = countedList(w.counters, [](auto& out, const CounterData& c) {
            writeInteger(out, c.id);
            writeByte(out, c.type);
            writeBlob(out, c.value);
        });

        // The whole-item readers, where there is one, agree with the items.
        {
            auto reader = this->readerOver(blobsBytes);
            std::list<Blob> blobs;
            ASSERT_TRUE(readList(reader, blobs));
            EXPECT_EQ(blobs, w.blobs);
        }
        {
            auto reader = this->readerOver(stringsBytes);
            std::list<String> strings;
            ASSERT_TRUE(readList(reader, strings));
            EXPECT_EQ(strings, w.strings);
        }

        PackedList<Blob> blobs;
        PackedList<String> strings;
        PackedList<Tile> tiles;
        PackedList<CounterName> names;
        PackedList<CounterData> counters;
        const auto read = [&](std::vector<char>& bytes, auto& list) {
            auto reader = this->readerOver(bytes);
            ASSERT_TRUE(readList(reader, list));
            EXPECT_TRUE(reader.atEnd());
        };
        read(blobsBytes, blobs);
        read(stringsBytes, strings);
        read(tilesBytes, tiles);
        read(namesBytes, names);
        read(countersBytes, counters);
        EXPECT_EQ(blobs.items<std::list<Blob>>(), w.blobs);
        EXPECT_EQ(strings.items<std::list<String>>(), w.strings);
        EXPECT_EQ(tiles.items<std::list<Tile>>(), w.tiles);
        EXPECT_EQ(names.items<std::list<CounterName>>(), w.names);
        EXPECT_EQ(counters.items<std::list<CounterData>>(), w.counters);
        // A list costs its items' bytes: the count is all it leaves out.
        std::vector<char> count;
        auto countWriter = makeWriter(count);
        writeLength(countWriter, std::uint32_t(w.blobs.size()));
        EXPECT_EQ(blobs.bytes().size(), blobsBytes.size() - count.size());

        // Runs to the end of the frame hold the same items.
        std::vector<char> run(tilesBytes.end() - std::ptrdiff_t(tiles.bytes().size()), tilesBytes.end());
        auto reader = this->readerOver(run);
        PackedList<Tile> toEnd;
        ASSERT_TRUE(readItemsToEnd(reader, toEnd));
        EXPECT_EQ(toEnd, tiles);
    }
}

struct MalformedCase {
    const char* what;
    const char* bytes;
};

// However many items read well before it, an item that cannot be read
// fails the list, and the list holds what it held before.
TYPED_TEST(PackedListTest, AnItemThatCannotBeReadFailsTheListAndLeavesItAsItWas)
{
    const MalformedCase counted[] = {
        {"more items counted than there are", "04 00 01 61 80 00"},
        {"a length past the end", "03 00 00 05 61 62"},
        {"a length of five bytes", "02 00 80 80 80 80 01"},
        {"a length that stops in the middle", "02 00 80"},
        {"a count that stops in the middle", "80"},
        {"a huge count over a few bytes", "FF FF FF 7F 00 00 00"},
    };
    for (const MalformedCase& c : counted) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = hex(c.bytes);
        auto reader = this->readerOver(bytes);
        PackedList<Blob> blobs{Blob{'k', 'e', 'p', 't'}};
        EXPECT_FALSE(readList(reader, blobs));
        EXPECT_EQ(blobs, (PackedList<Blob>{Blob{'k', 'e', 'p', 't'}}));
    }
    const MalformedCase runs[] = {
        {"a tile's data past the end", "00 00 00 00 00 40 00 00 00 01 61 40 00 00 00 02 61"},
        {"a tile without its length", "00 00 00 00 00 40 00 00 00"},
        {"a tile of three bytes", "00 00 00"},
    };
    for (const MalformedCase& c : runs) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = hex(c.bytes);
        auto reader = this->readerOver(bytes);
        PackedList<Tile> tiles{Tile{Point{1, 2}, Blob{'k'}}};
        EXPECT_FALSE(readItemsToEnd(reader, tiles));
        EXPECT_EQ(tiles, (PackedList<Tile>{Tile{Point{1, 2}, Blob{'k'}}}));
    }
}

TYPED_TEST(PackedListTest, ReadsLengthsOfAnyEncodingAndStopsAfterTheList)
{
    // 0 as 80 00, 1 as 81 80 00; then a byte after the list.
    std::vector<char> bytes = hex("03 80 00 81 80 00 61 00 FF");
    auto reader = this->readerOver(bytes);
    PackedList<String> strings;
    ASSERT_TRUE(readList(reader, strings));
    EXPECT_EQ(strings.items<std::vector<String>>(), (std::vector<String>{"", "a", ""}));
    EXPECT_EQ(this->consumed(bytes, reader), bytes.size() - 1);
    std::vector<char> empty;
    auto none = this->readerOver(empty);
    PackedList<String> run{"old"};
    ASSERT_TRUE(readItemsToEnd(none, run));
    EXPECT_TRUE(run.empty());
}

TEST(PackedListTest, ACopyWalksItsOwnBytesAndWritesWhatWasRead)
{
    auto list = std::make_unique<PackedList<Blob>>(PackedList<Blob>{hex("01 02"), Blob{}, hex("FF")});
    const PackedList<Blob> copy = *list;
    list.reset();
    std::vector<std::string> seen;
    for (const BytesView blob : copy)
        seen.push_back(TestSupport::toHex(blob));
    EXPECT_EQ(seen, (std::vector<std::string>{"01 02", "", "FF"}));
    EXPECT_EQ(TestSupport::toHex(copy.front()), "01 02");

    std::vector<char> frame;
    auto writer = makeWriter(frame);
    writeList(writer, copy);
    EXPECT_EQ(TestSupport::toHex(frame), "03 02 01 02 00 01 FF");

    // What a list is moved from holds nothing, and walks nothing.
    PackedList<Blob> from = copy;
    const PackedList<Blob> to = std::move(from);
    EXPECT_EQ(to, copy);
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(from.begin(), from.end());
}

}  // namespace
