#pragma once

// Messages of the "diagnostics" channel: the server's performance counters,
// first their names, then set after set of values. Both go from the server
// to the client.

#include "protocol/field_codec.h"
#include "protocol/message_base.h"
#include "protocol/types.h"

#include <cstdint>
#include <list>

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
        return readInteger(reader, average);
    }
};

struct TimerCounter {
    std::uint32_t average = 0;
    std::uint64_t total = 0;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, average) && readInteger(reader, total);
    }
};

// List items, found by the list reader and writer through their argument type.
template <class Reader>
bool readItem(Reader& reader, CounterName& item)
{
    return readInteger(reader, item.id) && readString(reader, item.name);
}

template <class Reader>
bool readItem(Reader& reader, CounterData& item)
{
    return readInteger(reader, item.id) && readInteger(reader, item.type) && readBlob(reader, item.value);
}

template <class Writer>
void writeItem(Writer& writer, const CounterName& item)
{
    writeInteger(writer, item.id);
    writeString(writer, item.name);
}

template <class Writer>
void writeItem(Writer& writer, const CounterData& item)
{
    writeInteger(writer, item.id);
    writeByte(writer, item.type);
    writeBlob(writer, item.value);
}

class CounterNamesMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::CounterNames;

    CounterNamesMessage() = default;
    CounterNamesMessage(Byte channel, std::list<CounterName> names) : MessageBase(channel), names(std::move(names)) {}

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

    std::list<CounterName> names;
};

class CountersMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Counters;

    CountersMessage() = default;
    CountersMessage(Byte channel, std::list<CounterData> counters) : MessageBase(channel), counters(std::move(counters))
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

    std::list<CounterData> counters;
};

}  // namespace Protocol::Diagnostics
