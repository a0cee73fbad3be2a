// Steps of the "diagnostics" channel: the names of the server's counters and
// sets of their values.

#include "tests/peer/ChannelSteps.h"
#include "tests/peer/DiagnosticsFrames.h"
#include "tests/peer/StepRegistry.h"

#include <limits>

namespace Peer {

using namespace Protocol;

namespace {

const QString Channel = QStringLiteral("diagnostics");

Word counterId(StepArguments& entry)
{
    return static_cast<Word>(entry.integer("id", 0, std::numeric_limits<Word>::max()));
}

// "names": [{"id": 5, "name": "FrameCount"}, ...]
StepAction namesStep(StepArguments& a)
{
    std::list<CounterNameSpec> names;
    forEachEntry(a, "names", [&](StepArguments& entry) {
        const Word id = counterId(entry);
        names.push_back({id, entry.string("name").toStdString()});
    });
    return onChannel(Channel, QStringLiteral("CounterNames"),
                     [=](Byte number) { return encodeCounterNames(number, names); });
}

// "counters": [{"id": 5, "average": 2500}, {"id": 6, "average": 1500, "total": 40},
// {"id": 7, "type": 2, "hex": "01 02"}]: an average alone is of type 0, with a
// total of type 1; "hex" gives the value bytes of any type as they stand.
StepAction countersStep(StepArguments& a)
{
    std::list<CounterValueSpec> counters;
    forEachEntry(a, "counters", [&](StepArguments& entry) {
        CounterValueSpec counter;
        counter.id = counterId(entry);
        if (entry.has("hex")) {
            counter.type = static_cast<Byte>(entry.integer("type", 0, 0, 255));
            const QByteArray bytes = entry.hex("hex");
            counter.value.assign(bytes.begin(), bytes.end());
        } else {
            const auto average =
                static_cast<std::uint32_t>(entry.integer("average", 0, 0, std::numeric_limits<std::uint32_t>::max()));
            const bool timer = entry.has("total");
            counter.type = timer ? 1 : 0;
            counter.value =
                timer ? timerCounterValue(average, entry.unsigned64("total", 0)) : averageCounterValue(average);
        }
        counters.push_back(std::move(counter));
    });
    return onChannel(Channel, QStringLiteral("Counters"),
                     [=](Byte number) { return encodeCounters(number, counters); });
}

}  // namespace

void addDiagnosticsSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("diagnostics-names"), namesStep);
    registry.add(QStringLiteral("diagnostics-counters"), countersStep);
}

}  // namespace Peer
