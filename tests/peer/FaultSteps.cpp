// Steps that make the connection misbehave on purpose.

#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/StepRegistry.h"
#include "tests/peer/Transport.h"

namespace Peer {

namespace {

void recordFault(ScenarioContext& c, const char* fault)
{
    c.session().recorder().recordEvent(QStringLiteral("fault"), {{QStringLiteral("fault"), QLatin1String(fault)}});
}

void unsupported(ScenarioContext& c, const char* fault)
{
    c.fail(QStringLiteral("%1 is not possible on %2").arg(QLatin1String(fault), c.session().transport().kind()));
}

// Later frames go out in pieces of "chunk" bytes, "delay" ms apart; a chunk
// of 0 ends this.
StepAction splitStep(StepArguments& a)
{
    const int chunk = static_cast<int>(a.integer("chunk", 0, 1 << 20));
    const int delay = static_cast<int>(a.integer("delay", 0, 0, 10000));
    return [=](ScenarioContext& c) {
        recordFault(c, "split");
        if (!c.session().transport().setSplit(chunk, delay))
            unsupported(c, "splitting frames");
    };
}

// The next "count" frames go out in a single write.
StepAction mergeStep(StepArguments& a)
{
    const int count = static_cast<int>(a.integer("count", 2, 1000));
    return [=](ScenarioContext& c) {
        recordFault(c, "merge");
        if (!c.session().transport().mergeNext(count))
            unsupported(c, "merging frames");
    };
}

StepAction brokenPrefixStep(StepArguments&)
{
    return [](ScenarioContext& c) {
        recordFault(c, "broken-prefix");
        if (!c.session().transport().sendBrokenPrefix())
            unsupported(c, "a broken length prefix");
    };
}

StepAction emptyFrameStep(StepArguments&)
{
    return [](ScenarioContext& c) {
        recordFault(c, "empty-frame");
        c.session().transport().sendEmptyFrame();
    };
}

StepAction abortStep(StepArguments&)
{
    return [](ScenarioContext& c) {
        recordFault(c, "abort");
        c.session().transport().abort();
    };
}

}  // namespace

void addFaultSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("split"), splitStep);
    registry.add(QStringLiteral("merge"), mergeStep);
    registry.add(QStringLiteral("broken-prefix"), brokenPrefixStep);
    registry.add(QStringLiteral("empty-frame"), emptyFrameStep);
    registry.add(QStringLiteral("abort"), abortStep);
}

}  // namespace Peer
