/*
 * Defines the two messages that carry counter names and counter values, and how their records are
 * read and written. A record has an owning form and a view form, and the PackedItem
 * specialisations convert between them. Decoding has two stages: a message's read takes in the
 * list and leaves each counter's value as raw bytes, then the channel picks AverageCounter or
 * TimerCounter by the record's type and decodes the value. Names and values meet only through the
 * id.
 */
#pragma once

// Messages of the "diagnostics" channel: the server's performance counters,
// first their names, then set after set of values. Both go from the server
// to the client.

#include "protocol/field_codec.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"
#include "protocol/types.h"

#include <cstdint>

namespace Protocol::Diagnostics {

namespace MessageId {
constexpr Byte CounterNames = 2;
constexpr Byte Counters = 3;
}  // namespace MessageId

struct CounterName {
    Word id = 0;  // all 32 bits name the counter
    String name;
};

// How `CounterData::value` is laid out.
enum CounterType : Byte {
    AverageCounterType = 0,  // AverageCounter
    TimerCounterType = 1,    // TimerCounter
};

struct CounterData {
    Word id = 0;
    Byte type = AverageCounterType;
    Blob value;
};

struct AverageCounter {
    std::uint32_t average = 0;

    // Bytes after the value are ignored.
    template <class Reader>
    bool read(Reader& reader)
    {
        // Takes four bytes, lowest first: 10 27 00 00 in hex reads as 10000.
        return readInteger(reader, average);
    }
};

struct TimerCounter {
    std::uint32_t average = 0;
    std::uint64_t total = 0;

    template <class Reader>
    bool read(Reader& reader)
    {
        // Takes twelve bytes, four for average and eight for total. With four to eleven bytes the
        // result is false although average is already set, so callers use the object only after
        // true.
        return readInteger(reader, average) && readInteger(reader, total);
    }
};

// The records as a packed list gives them: their bytes stay in the list.
struct CounterNameView {
    Word id = 0;
    BytesView name;
};

struct CounterDataView {
    Word id = 0;
    Byte type = AverageCounterType;
    BytesView value;
};

inline bool operator==(const CounterNameView& a, const CounterNameView& b)
{
    return a.id == b.id && a.name == b.name;
}
inline bool operator==(const CounterDataView& a, const CounterDataView& b)
{
    // The type takes part because the same bytes decode differently under another type.
    return a.id == b.id && a.type == b.type && a.value == b.value;
}

}  // namespace Protocol::Diagnostics

namespace Protocol {

// An explicit specialisation belongs to the primary template's namespace and must be declared
// before anything instantiates it, so both stand here, ahead of the messages that use the lists.
template <>
struct PackedItem<Diagnostics::CounterName> {
    using View = Diagnostics::CounterNameView;
    static bool read(BytesReader& reader, View& view)
    {
        return readInteger(reader, view.id) && readBytesView(reader, view.name);
    }
    template <class Writer>
    static void write(Writer& writer, const View& view)
    {
        writeInteger(writer, view.id);
        writeBytesView(writer, view.name);
    }
    // Borrows the item's name: the view must not outlive the item or a change to its name.
    static View view(const Diagnostics::CounterName& item) { return {item.id, item.name}; }
    // Copies the name, so the result no longer depends on the list's bytes.
    static Diagnostics::CounterName own(const View& view) { return {view.id, String(view.name)}; }
};

template <>
struct PackedItem<Diagnostics::CounterData> {
    using View = Diagnostics::CounterDataView;
    static bool read(BytesReader& reader, View& view)
    {
        // The type is read as a plain byte, so an unknown one does not fail the list; the channel
        // skips that counter later. The field order must match write.
        return readInteger(reader, view.id) && readInteger(reader, view.type) && readBytesView(reader, view.value);
    }
    template <class Writer>
    static void write(Writer& writer, const View& view)
    {
        writeInteger(writer, view.id);
        writeByte(writer, view.type);
        writeBytesView(writer, view.value);
    }
    static View view(const Diagnostics::CounterData& item)
    {
        return {item.id, item.type, BytesView(item.value.data(), item.value.size())};
    }
    static Diagnostics::CounterData own(const View& view)
    {
        return {view.id, view.type, Blob(view.value.begin(), view.value.end())};
    }
};

}  // namespace Protocol

namespace Protocol::Diagnostics {

class CounterNamesMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::CounterNames;

    CounterNamesMessage() = default;
    CounterNamesMessage(Byte channel, PackedList<CounterName> names) : MessageBase(channel), names(std::move(names)) {}

    template <class Reader>
    bool read(Reader& reader)
    {
        return readList(reader, names);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeList(writer, names);
    }

    PackedList<CounterName> names;
};

class CountersMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Counters;

    CountersMessage() = default;
    CountersMessage(Byte channel, PackedList<CounterData> counters)
        : MessageBase(channel), counters(std::move(counters))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readList(reader, counters);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeList(writer, counters);
    }

    // One id may occur repeatedly. If a named average counter arrives with 5, then 9, then a
    // two-byte value, the channel reports 9 once, as the short value does not read.
    PackedList<CounterData> counters;
};

}  // namespace Protocol::Diagnostics
