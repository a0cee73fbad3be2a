// Reads every field type from arbitrary bytes, over the vector iterator the
// channels use; the first byte picks the field kind.
#include "protocol/field_codec.h"
#include "protocol/packed_list.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace {

// Steps the list's iterators from begin to end and traps when the number of items met differs from
// size(), so a disagreement between stepping and the stored count stops the run.
template <class List>
void walk(const List& items)
{
    std::size_t count = 0;
    for (const auto& item : items) {
        (void)item;
        ++count;
    }
    if (count != items.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without a selector byte there is nothing to choose by, and data + 1 would lie beyond data +
    // size.
    if (size == 0)
        return 0;
    // The selector is left out, so a one-byte input tests its reader on an empty range.
    const std::vector<char> bytes(data + 1, data + size);
    auto reader = Protocol::makeReader(bytes.begin(), bytes.end());
    // Remainders 0 to 9 have their own case and 10 falls to the default: a first byte of 21 gives
    // 21 % 11 = 10, the packed strings.
    switch (data[0] % 11) {
        case 0: {
            std::vector<Protocol::Rect> rects;
            Protocol::readList(reader, rects);
            break;
        }
        case 1: {
            std::list<Protocol::Blob> blobs;
            Protocol::readList(reader, blobs);
            break;
        }
        case 2: {
            std::list<Protocol::String> strings;
            Protocol::readList(reader, strings);
            break;
        }
        case 3: {
            std::vector<Protocol::Word> words;
            Protocol::readList(reader, words);
            break;
        }
        case 4: {
            Protocol::Tile tile;
            // Only a failed read ends this loop, so it finishes because each successful read uses
            // up input.
            while (Protocol::readTile(reader, tile)) {
            }
            break;
        }
        case 5: {
            std::list<Protocol::Blob> blobs;
            Protocol::readBlobsToEnd(reader, blobs);
            break;
        }
        case 6: {
            std::uint32_t length = 0;
            while (Protocol::readLength(reader, length)) {
            }
            break;
        }
        case 7: {
            std::vector<Protocol::Blob> blobs;
            Protocol::readList(reader, blobs);
            break;
        }
        // Packed lists: every item a read one gives is walked.
        case 8: {
            Protocol::PackedList<Protocol::Blob> blobs;
            if (Protocol::readList(reader, blobs))
                walk(blobs);
            break;
        }
        case 9: {
            Protocol::PackedList<Protocol::Tile> tiles;
            // A list whose read failed is not walked; only a successful read vouches for its
            // count.
            if (Protocol::readItemsToEnd(reader, tiles))
                walk(tiles);
            break;
        }
        default: {
            Protocol::PackedList<Protocol::String> strings;
            if (Protocol::readItemsToEnd(reader, strings))
                walk(strings);
            break;
        }
    }
    return 0;
}
