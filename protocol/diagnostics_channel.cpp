#include "protocol/diagnostics_channel.h"

#include "protocol/channel_decoding.h"

namespace Protocol::Diagnostics {

DiagnosticsClientChannel::DiagnosticsClientChannel(std::string name, Byte number) : Channel(std::move(name), number) {}

template <class Reader>
void DiagnosticsClientChannel::handleCounterNamesMessage(Reader& reader)
{
    CounterNamesMessage message(number, {});
    if (!readMessage(*this, reader, message, "counter names"))
        return;
    for (const auto& entry : message.names) {
        if (entry.name.size() > MaxCounterNameLength)
            continue;
        if (const auto named = counterNames.find(entry.id); named != counterNames.end())
            named->second = entry.name;
        else if (counterNames.size() < MaxCounterNames)
            counterNames.emplace(entry.id, entry.name);
    }
    gotCounterNames(message.names);
}

template <class Reader>
void DiagnosticsClientChannel::handleCountersMessage(Reader& reader)
{
    CountersMessage message(number, {});
    if (!readMessage(*this, reader, message, "counters"))
        return;
    for (const auto& counter : message.counters)
        reportCounter(counter);
    gotCountersFinished();
}

// Unnamed counters, unknown types and short values are not errors: the
// server may report more than this client shows.
void DiagnosticsClientChannel::reportCounter(const CounterDataView& counter)
{
    const auto entry = counterNames.find(counter.id);
    if (entry == counterNames.end())
        return;
    // The callback may change the table; it gets a name of its own.
    const String name = entry->second;
    auto reader = makeReader(counter.value.data(), counter.value.data() + counter.value.size());
    switch (counter.type) {
        case AverageCounterType: {
            AverageCounter value;
            if (value.read(reader))
                gotAverageCounter(name, value);
            break;
        }
        case TimerCounterType: {
            TimerCounter value;
            if (value.read(reader))
                gotTimerCounter(name, value);
            break;
        }
        default:
            break;
    }
}

void DiagnosticsClientChannel::handleBytes(std::vector<char> bytes)
{
    auto reader = makeReader(bytes.begin(), bytes.end());
    Byte id = 0;
    if (!readMessageId(*this, reader, id))
        return;
    switch (id) {
        case MessageId::CounterNames:
            return handleCounterNamesMessage(reader);
        case MessageId::Counters:
            return handleCountersMessage(reader);
        default:
            return reportInvalidMessageId(*this);
    }
}

}  // namespace Protocol::Diagnostics
