#include "protocol/diagnostics_channel.h"

#include "protocol/channel_decoding.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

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

// A message may name one counter millions of times, and only its last value
// is shown: each named counter is reported once, with the last value of it
// that reads, in the order of those values. What a message costs beyond its
// reading follows the counters it names, at most the names in the table.
template <class Reader>
void DiagnosticsClientChannel::handleCountersMessage(Reader& reader)
{
    CountersMessage message(number, {});
    if (!readMessage(*this, reader, message, "counters"))
        return;
    std::unordered_map<Word, std::pair<std::size_t, CounterDataView>> last;
    std::size_t position = 0;
    for (const CounterDataView counter : message.counters) {
        ++position;
        if (counterNames.find(counter.id) != counterNames.end() && readable(counter))
            last[counter.id] = {position, counter};
    }
    std::vector<std::pair<std::size_t, CounterDataView>> reported;
    reported.reserve(last.size());
    for (const auto& entry : last)
        reported.push_back(entry.second);
    std::sort(reported.begin(), reported.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : reported)
        reportCounter(entry.second);
    gotCountersFinished();
}

// Unknown types and short values are not errors: the server may report more
// than this client shows.
bool DiagnosticsClientChannel::readable(const CounterDataView& counter)
{
    auto reader = makeReader(counter.value.data(), counter.value.data() + counter.value.size());
    switch (counter.type) {
        case AverageCounterType:
            return AverageCounter().read(reader);
        case TimerCounterType:
            return TimerCounter().read(reader);
        default:
            return false;
    }
}

// A named counter whose value reads.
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
