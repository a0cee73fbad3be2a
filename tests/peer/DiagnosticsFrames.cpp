/*
 * Encodes counter names and counter values for a channel whose number the caller supplies. The
 * value functions make the inner blobs, which callers put into the specs that encodeCounters()
 * then writes out.
 */
#include "tests/peer/DiagnosticsFrames.h"

#include "protocol/diagnostics_messages.h"

namespace Peer {

using namespace Protocol;
namespace Id = Protocol::Diagnostics::MessageId;

Blob averageCounterValue(std::uint32_t average)
{
    Blob value;
    auto writer = makeWriter(value);
    writeInteger(writer, average);
    return value;
}

// The average comes first, as in the plain average value, and the total follows it.
Blob timerCounterValue(std::uint32_t average, std::uint64_t total)
{
    Blob value;
    auto writer = makeWriter(value);
    writeInteger(writer, average);
    writeInteger(writer, total);
    return value;
}

Frame encodeCounterNames(Byte channel, const std::list<CounterNameSpec>& names)
{
    FrameBuilder b{channel, Id::CounterNames};
    // The count leads the entries, so an empty list still writes a 0.
    writeLength(b.writer, static_cast<std::uint32_t>(names.size()));
    for (const CounterNameSpec& entry : names) {
        writeInteger(b.writer, entry.id);
        writeString(b.writer, entry.name);
    }
    return b.take();
}

Frame encodeCounters(Byte channel, const std::list<CounterValueSpec>& counters)
{
    FrameBuilder b{channel, Id::Counters};
    writeLength(b.writer, static_cast<std::uint32_t>(counters.size()));
    for (const CounterValueSpec& counter : counters) {
        writeInteger(b.writer, counter.id);
        writeByte(b.writer, counter.type);
        // Written as given: nothing here checks that the value suits the type.
        writeBlob(b.writer, counter.value);
    }
    return b.take();
}

}  // namespace Peer
