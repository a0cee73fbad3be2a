#pragma once

#include "protocol/channel.h"
#include "protocol/diagnostics_messages.h"
#include "protocol/types.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Protocol::Diagnostics {

// The most counters a server may name on the channel, and the longest name
// in bytes: far more than anyone reads of them. A name beyond either bound is
// not kept, and its counter goes unnamed (a name for a counter already named
// still replaces its name).
constexpr std::size_t MaxCounterNames = 1024;
constexpr std::size_t MaxCounterNameLength = 256;

// Client end of the "diagnostics" channel. Keeps the table of counter names
// and turns each set of counter values into one callback per named counter
// (its last value that reads), then one for the end of the set. The client
// sends nothing on it.
//
// Runs on the thread that feeds the protocol machine and takes no lock.
class DiagnosticsClientChannel : public Channel {
public:
    DiagnosticsClientChannel(std::string name, Byte number);

    void handleBytes(std::vector<char> bytes) override;

    // Called after the table has taken the new names.
    virtual void gotCounterNames(const PackedList<CounterName>& names) = 0;
    virtual void gotAverageCounter(const String& name, const AverageCounter& counter) = 0;
    virtual void gotTimerCounter(const String& name, const TimerCounter& counter) = 0;
    // Ends every readable Counters message, however many values it named.
    virtual void gotCountersFinished() = 0;

protected:
    // The names the server has given on this channel, by the counter's
    // whole 32-bit id, within the bounds above; a later name for an id
    // replaces the earlier one.
    std::map<Word, String> counterNames;

private:
    template <class Reader>
    void handleCounterNamesMessage(Reader& reader);
    template <class Reader>
    void handleCountersMessage(Reader& reader);
    static bool readable(const CounterDataView& counter);
    void reportCounter(const CounterDataView& counter);
};

}  // namespace Protocol::Diagnostics
