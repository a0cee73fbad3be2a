#pragma once

// Field codec: the primitives every message decoder and encoder is built from.
//
// Readers are free templates over IteratorReader<It>; they advance `current`,
// fill their output only on success and report failure through their result.
// They never throw, log or allocate more than the unread bytes can justify.

#include "protocol/types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <type_traits>
#include <vector>

namespace Protocol {

template <class It>
struct IteratorReader {
    It current;
    It end;

    std::size_t remaining() const { return static_cast<std::size_t>(end - current); }
    bool atEnd() const { return current == end; }
};

template <class It>
IteratorReader<It> makeReader(It begin, It end)
{
    return IteratorReader<It>{begin, end};
}

template <class It>
struct IteratorWriter {
    It it;

    void put(char byte)
    {
        *it = byte;
        ++it;
    }
    void put(const char* bytes, std::size_t size) { it = std::copy(bytes, bytes + size, it); }
};

// Appends to a frame: a run of bytes (a blob, a packed list) goes in as one
// insert, not a byte at a time.
struct FrameWriter {
    std::vector<char>* frame;

    void put(char byte) { frame->push_back(byte); }
    void put(const char* bytes, std::size_t size) { frame->insert(frame->end(), bytes, bytes + size); }
};

inline FrameWriter makeWriter(std::vector<char>& frame)
{
    return FrameWriter{&frame};
}

// The longest Length a reader accepts: four bytes of seven bits.
constexpr std::uint32_t MaxReadableLength = (1u << 28) - 1;

// ---------------------------------------------------------------------------
// Fixed-width integers, little-endian.

template <class Reader, class T>
bool readInteger(Reader& reader, T& value)
{
    static_assert(std::is_integral<T>::value, "integers only");
    constexpr std::size_t n = sizeof(T);
    if (reader.remaining() < n)
        return false;
    using U = std::make_unsigned_t<T>;
    U result = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(*reader.current);
        ++reader.current;
        result = static_cast<U>(result | (static_cast<U>(byte) << (8 * i)));
    }
    value = static_cast<T>(result);
    return true;
}

template <class Writer, class T>
void writeInteger(Writer& writer, T value)
{
    static_assert(std::is_integral<T>::value, "integers only");
    using U = std::make_unsigned_t<T>;
    auto bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        writer.put(static_cast<char>(static_cast<unsigned char>(bits & 0xFFu)));
        if constexpr (sizeof(T) > 1)
            bits = static_cast<U>(bits >> 8);
    }
}

template <class Writer>
void writeByte(Writer& writer, Byte value)
{
    writer.put(static_cast<char>(value));
}

// ---------------------------------------------------------------------------
// Length: unsigned LEB128, at most four bytes when read.

template <class Reader>
bool readLength(Reader& reader, std::uint32_t& value)
{
    std::uint32_t result = 0;
    unsigned shift = 0;
    for (;;) {
        if (reader.atEnd())
            return false;
        const auto byte = static_cast<unsigned char>(*reader.current);
        ++reader.current;
        result |= static_cast<std::uint32_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80u) == 0) {
            value = result;
            return true;
        }
        shift += 7;
        if (shift == 28)
            return false;
    }
}

template <class Writer>
void writeLength(Writer& writer, std::uint32_t value)
{
    for (;;) {
        const auto low = static_cast<unsigned char>(value & 0x7Fu);
        if (value < 0x80u) {
            writer.put(static_cast<char>(low));
            return;
        }
        writer.put(static_cast<char>(low | 0x80u));
        value >>= 7;
    }
}

// The byte-vector form the connection uses to build capability blobs.
inline void writeLength(std::vector<char>& out, std::uint32_t value)
{
    auto writer = makeWriter(out);
    writeLength(writer, value);
}

// ---------------------------------------------------------------------------
// Strings and blobs: a Length, then the bytes.

namespace detail {

// A Length no longer than what remains.
template <class Reader>
bool readLengthWithin(Reader& reader, std::uint32_t& length)
{
    return readLength(reader, length) && length <= reader.remaining();
}

template <class Reader, class Container>
bool readSized(Reader& reader, Container& out)
{
    std::uint32_t length = 0;
    if (!readLengthWithin(reader, length))
        return false;
    auto last = reader.current;
    std::advance(last, static_cast<std::ptrdiff_t>(length));
    Container value(reader.current, last);
    reader.current = last;
    out = std::move(value);
    return true;
}

template <class Writer, class Container>
void writeSized(Writer& writer, const Container& value)
{
    writeLength(writer, static_cast<std::uint32_t>(value.size()));
    writer.put(value.data(), value.size());
}

}  // namespace detail

template <class Reader>
bool readString(Reader& reader, String& value)
{
    return detail::readSized(reader, value);
}

template <class Reader>
bool readBlob(Reader& reader, Blob& value)
{
    return detail::readSized(reader, value);
}

// A string or blob as a view of the bytes it stands in, for a reader over
// memory in one piece that outlives the view: nothing is copied.
template <class Reader>
bool readSizedView(Reader& reader, BytesView& value)
{
    std::uint32_t length = 0;
    if (!detail::readLengthWithin(reader, length))
        return false;
    value = length == 0 ? BytesView() : BytesView(&*reader.current, length);
    std::advance(reader.current, static_cast<std::ptrdiff_t>(length));
    return true;
}

template <class Writer>
void writeString(Writer& writer, const String& value)
{
    detail::writeSized(writer, value);
}

template <class Writer>
void writeBlob(Writer& writer, const Blob& value)
{
    detail::writeSized(writer, value);
}

// ---------------------------------------------------------------------------
// Points, rectangles and tiles.

template <class Reader>
bool readPoint(Reader& reader, Point& point)
{
    return readInteger(reader, point.x) && readInteger(reader, point.y);
}

template <class Reader>
bool readRect(Reader& reader, Rect& rect)
{
    return readInteger(reader, rect.x) && readInteger(reader, rect.y) && readInteger(reader, rect.width) &&
           readInteger(reader, rect.height);
}

template <class Reader>
bool readTile(Reader& reader, Tile& tile)
{
    return readPoint(reader, tile.position) && readBlob(reader, tile.data);
}

template <class Writer>
void writePoint(Writer& writer, const Point& point)
{
    writeInteger(writer, point.x);
    writeInteger(writer, point.y);
}

template <class Writer>
void writeRect(Writer& writer, const Rect& rect)
{
    writeInteger(writer, rect.x);
    writeInteger(writer, rect.y);
    writeInteger(writer, rect.width);
    writeInteger(writer, rect.height);
}

template <class Writer>
void writeTile(Writer& writer, const Tile& tile)
{
    writePoint(writer, tile.position);
    writeBlob(writer, tile.data);
}

// ---------------------------------------------------------------------------
// Lists: a Length counting the items, then the items.
//
// Item types plug in with an overload of readItem/writeItem (found by
// argument-dependent lookup) and a ListItemTraits specialisation giving the
// smallest encoding of one item, which bounds how much a vector may reserve.
// These readers build one object an item: the messages keep their lists of
// rectangles and window ids in vectors, which cost what the items' bytes
// do, and every other list packed (packed_list.h).

template <class T>
struct ListItemTraits;

template <>
struct ListItemTraits<Blob> {
    static constexpr std::size_t minSize = 1;
};
template <>
struct ListItemTraits<String> {
    static constexpr std::size_t minSize = 1;
};
template <>
struct ListItemTraits<Rect> {
    static constexpr std::size_t minSize = 8;
};
template <>
struct ListItemTraits<Word> {
    static constexpr std::size_t minSize = 4;
};

template <class Reader>
bool readItem(Reader& reader, Blob& item)
{
    return readBlob(reader, item);
}
template <class Reader>
bool readItem(Reader& reader, String& item)
{
    return readString(reader, item);
}
template <class Reader>
bool readItem(Reader& reader, Rect& item)
{
    return readRect(reader, item);
}
template <class Reader>
bool readItem(Reader& reader, Word& item)
{
    return readInteger(reader, item);
}
template <class Reader>
bool readItem(Reader& reader, Tile& item)
{
    return readTile(reader, item);
}

template <class Writer>
void writeItem(Writer& writer, const Blob& item)
{
    writeBlob(writer, item);
}
template <class Writer>
void writeItem(Writer& writer, const String& item)
{
    writeString(writer, item);
}
template <class Writer>
void writeItem(Writer& writer, const Rect& item)
{
    writeRect(writer, item);
}
template <class Writer>
void writeItem(Writer& writer, const Word& item)
{
    writeInteger(writer, item);
}
template <class Writer>
void writeItem(Writer& writer, const Tile& item)
{
    writeTile(writer, item);
}

// How many items a vector may reserve for a count read from the wire.
template <class T, class Reader>
std::size_t boundedReserve(const Reader& reader, std::uint32_t count)
{
    return std::min<std::size_t>(count, reader.remaining() / ListItemTraits<T>::minSize);
}

// Reads `count` items, appending to `items`; false at the first that fails.
template <class Reader, class Container>
bool readItems(Reader& reader, std::uint32_t count, Container& items)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        typename Container::value_type item{};
        if (!readItem(reader, item))
            return false;
        items.push_back(std::move(item));
    }
    return true;
}

template <class Reader, class T>
bool readList(Reader& reader, std::vector<T>& out)
{
    std::uint32_t count = 0;
    if (!readLength(reader, count))
        return false;
    std::vector<T> items;
    items.reserve(boundedReserve<T>(reader, count));
    if (!readItems(reader, count, items))
        return false;
    out = std::move(items);
    return true;
}

template <class Reader, class T>
bool readList(Reader& reader, std::list<T>& out)
{
    std::uint32_t count = 0;
    if (!readLength(reader, count))
        return false;
    std::list<T> items;
    if (!readItems(reader, count, items))
        return false;
    out = std::move(items);
    return true;
}

template <class Writer, class Container>
void writeList(Writer& writer, const Container& items)
{
    writeLength(writer, static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items)
        writeItem(writer, item);
}

// A run of items to the end of the frame, without a count: empties the
// list, then false as soon as one item cannot be read.
template <class Reader, class T>
bool readItemsToEnd(Reader& reader, std::list<T>& out)
{
    out.clear();
    while (!reader.atEnd()) {
        T item{};
        if (!readItem(reader, item))
            return false;
        out.push_back(std::move(item));
    }
    return true;
}

template <class Writer, class T>
void writeItemsToEnd(Writer& writer, const std::list<T>& items)
{
    for (const auto& item : items)
        writeItem(writer, item);
}

template <class Reader>
bool readBlobsToEnd(Reader& reader, std::list<Blob>& out)
{
    return readItemsToEnd(reader, out);
}

template <class Writer>
void writeBlobsToEnd(Writer& writer, const std::list<Blob>& blobs)
{
    writeItemsToEnd(writer, blobs);
}

}  // namespace Protocol
