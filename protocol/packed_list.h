#pragma once

// Lists kept as their items stand on the wire.
//
// A list of small items held one object an item costs many times its bytes:
// an empty name is one byte on the wire and 64 in a linked list of strings,
// so a frame of empty names would take sixty times its size before any
// consumer could drop one. A packed list keeps the items' own bytes, checked
// once when the list is read, and gives each item as a view of those bytes
// while it is walked: the list costs what it carries, and a consumer copies
// only what it keeps.

#include "protocol/field_codec.h"
#include "protocol/types.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Protocol {

// A tile as a packed list gives it: its coded bytes stay in the list.
struct TileView {
    Point position;
    BytesView data;
};

inline bool operator==(const TileView& a, const TileView& b)
{
    return a.position == b.position && a.data == b.data;
}
inline bool operator!=(const TileView& a, const TileView& b)
{
    return !(a == b);
}

// Reads over the bytes of one block of memory: a packed list's own, or the
// unread part of a frame.
using BytesReader = IteratorReader<const char*>;

// A String's or a Blob's bytes where they lie, checked as readBlob checks
// them.
inline bool readBytesView(BytesReader& reader, BytesView& view)
{
    std::uint32_t length = 0;
    if (!readLength(reader, length) || length > reader.remaining())
        return false;
    view = BytesView(reader.current, length);
    reader.current += length;
    return true;
}

template <class Writer>
void writeBytesView(Writer& writer, BytesView bytes)
{
    writeLength(writer, static_cast<std::uint32_t>(bytes.size()));
    writer.put(bytes.data(), bytes.size());
}

// How items of type T are kept packed, one specialisation per item type:
// `View` is what walking the list gives for an item; `read` takes one view
// off a reader (false when its bytes do not hold a whole item), `write`
// puts one in wire form, `view` gives an item's view and `own` an item of a
// view.
template <class T>
struct PackedItem;

// Blobs and Strings alike: a Length, then the bytes.
struct PackedBytes {
    using View = BytesView;
    static bool read(BytesReader& reader, View& view) { return readBytesView(reader, view); }
    template <class Writer>
    static void write(Writer& writer, const View& view)
    {
        writeBytesView(writer, view);
    }
};

template <>
struct PackedItem<Blob> : PackedBytes {
    static View view(const Blob& item) { return View(item.data(), item.size()); }
    static Blob own(const View& view) { return Blob(view.begin(), view.end()); }
};

template <>
struct PackedItem<String> : PackedBytes {
    static View view(const String& item) { return View(item); }
    static String own(const View& view) { return String(view); }
};

template <>
struct PackedItem<Tile> {
    using View = TileView;
    static bool read(BytesReader& reader, View& view)
    {
        return readPoint(reader, view.position) && readBytesView(reader, view.data);
    }
    template <class Writer>
    static void write(Writer& writer, const View& view)
    {
        writePoint(writer, view.position);
        writeBytesView(writer, view.data);
    }
    static View view(const Tile& item) { return {item.position, BytesView(item.data.data(), item.data.size())}; }
    static Tile own(const View& view) { return {view.position, Blob(view.data.begin(), view.data.end())}; }
};

namespace detail {

// The reader's unread bytes as a pointer range. Every reader of the protocol
// walks one block: a received message, a frame in a buffer, a byte vector.
template <class Reader>
BytesReader unreadBytes(const Reader& reader)
{
    if (reader.atEnd())
        return {nullptr, nullptr};
    const char* first = &*reader.current;
    return {first, first + reader.remaining()};
}

}  // namespace detail

template <class T>
class PackedList {
public:
    using Item = PackedItem<T>;
    using View = typename Item::View;
    using value_type = View;

    // Walks the items in order. What it gives stays valid while the list
    // lives unchanged, after the iterator has moved on too.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = View;
        using difference_type = std::ptrdiff_t;
        using pointer = const View*;
        using reference = const View&;

        const_iterator() = default;

        reference operator*() const { return item; }
        pointer operator->() const { return &item; }
        const_iterator& operator++()
        {
            --left;
            load();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.left == b.left; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.left != b.left; }

    private:
        friend class PackedList;
        const_iterator(const char* first, const char* last, std::size_t count) : reader{first, last}, left(count)
        {
            load();
        }
        // The list's bytes were checked when they were taken: each read
        // finds a whole item.
        void load()
        {
            if (left > 0)
                Item::read(reader, item);
        }

        BytesReader reader{nullptr, nullptr};
        std::size_t left = 0;
        View item{};
    };
    using iterator = const_iterator;

    PackedList() = default;
    PackedList(const PackedList&) = default;
    PackedList& operator=(const PackedList&) = default;
    // A list moved from is empty: its count goes with its bytes.
    PackedList(PackedList&& other) noexcept : packed(std::move(other.packed)), count(std::exchange(other.count, 0))
    {
        other.packed.clear();
    }
    PackedList& operator=(PackedList&& other) noexcept
    {
        if (this != &other) {
            packed = std::move(other.packed);
            other.packed.clear();
            count = std::exchange(other.count, 0);
        }
        return *this;
    }
    PackedList(std::initializer_list<T> items)
    {
        for (const T& item : items)
            push_back(item);
    }
    // From any container of items (a std::list or std::vector of them).
    template <class Container, class = std::enable_if_t<std::is_same_v<typename Container::value_type, T> &&
                                                        !std::is_same_v<std::decay_t<Container>, PackedList>>>
    PackedList(const Container& items)
    {
        for (const T& item : items)
            push_back(item);
    }

    void push_back(const T& item) { append(Item::view(item)); }
    void append(const View& item)
    {
        auto writer = makeWriter(packed);
        Item::write(writer, item);
        ++count;
    }
    void clear()
    {
        packed = {};
        count = 0;
    }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const_iterator begin() const { return const_iterator(packed.data(), packed.data() + packed.size(), count); }
    const_iterator end() const { return const_iterator(); }
    // The first item; the list must not be empty.
    View front() const { return *begin(); }

    // The items' wire form, without a count: what the list costs.
    const std::vector<char>& bytes() const { return packed; }

    // The items as objects of their own, into any container of them.
    template <class Container>
    Container items() const
    {
        Container out;
        for (const View& item : *this)
            out.push_back(Item::own(item));
        return out;
    }

    // Takes `used` checked bytes holding `items` items.
    void assign(const char* first, std::size_t used, std::size_t items)
    {
        packed.assign(first, first + used);
        count = items;
    }

private:
    std::vector<char> packed;
    std::size_t count = 0;
};

template <class T>
bool operator==(const PackedList<T>& a, const PackedList<T>& b)
{
    if (a.size() != b.size())
        return false;
    auto other = b.begin();
    for (const auto& item : a) {
        if (!(item == *other))
            return false;
        ++other;
    }
    return true;
}

template <class T>
bool operator!=(const PackedList<T>& a, const PackedList<T>& b)
{
    return !(a == b);
}

namespace detail {

// Checks `count` items, or every item to the end when `toEnd`, building
// none of them, then takes their bytes whole. The list is replaced only
// when every item was read; a reader that fails stops inside the items.
template <class Reader, class T>
bool readPacked(Reader& reader, std::uint32_t count, bool toEnd, PackedList<T>& out)
{
    BytesReader bytes = unreadBytes(reader);
    const char* const first = bytes.current;
    std::size_t items = 0;
    typename PackedItem<T>::View item{};
    while (toEnd ? !bytes.atEnd() : items < count) {
        if (!PackedItem<T>::read(bytes, item)) {
            std::advance(reader.current, bytes.current - first);
            return false;
        }
        ++items;
    }
    const auto used = static_cast<std::size_t>(bytes.current - first);
    out.assign(first, used, items);
    std::advance(reader.current, static_cast<std::ptrdiff_t>(used));
    return true;
}

}  // namespace detail

// A List: the count, then the items, checked and kept as they stand.
template <class Reader, class T>
bool readList(Reader& reader, PackedList<T>& out)
{
    std::uint32_t count = 0;
    if (!readLength(reader, count))
        return false;
    return detail::readPacked(reader, count, false, out);
}

// A run of items to the end of the frame, without a count.
template <class Reader, class T>
bool readItemsToEnd(Reader& reader, PackedList<T>& out)
{
    return detail::readPacked(reader, 0, true, out);
}

template <class Writer, class T>
void writeItemsToEnd(Writer& writer, const PackedList<T>& items)
{
    writer.put(items.bytes().data(), items.bytes().size());
}

template <class Writer, class T>
void writeList(Writer& writer, const PackedList<T>& items)
{
    writeLength(writer, static_cast<std::uint32_t>(items.size()));
    writeItemsToEnd(writer, items);
}

}  // namespace Protocol
