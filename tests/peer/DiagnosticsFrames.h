#pragma once

// The "diagnostics" channel as the server speaks it: the names of its
// counters, then set after set of their values. The client sends nothing
// on it.

#include "tests/peer/FrameBuilder.h"

#include <cstdint>
#include <list>

namespace Peer {

struct CounterNameSpec {
    Protocol::Word id = 0;
    Protocol::String name;
};

struct CounterValueSpec {
    Protocol::Word id = 0;
    Protocol::Byte type = 0;  // 0 average, 1 timer, others as the server likes
    Protocol::Blob value;
};

// The value blobs of the two known types.
Protocol::Blob averageCounterValue(std::uint32_t average);
Protocol::Blob timerCounterValue(std::uint32_t average, std::uint64_t total);

// `channel` is the number the server gave the channel.
Frame encodeCounterNames(Protocol::Byte channel, const std::list<CounterNameSpec>& names);
Frame encodeCounters(Protocol::Byte channel, const std::list<CounterValueSpec>& counters);

}  // namespace Peer
