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
    const int count = static_cast<int>(a.integer("count", 2, 1000000));
    return [=](ScenarioContext& c) {
        recordFault(c, "merge");
        if (!c.session().transport().mergeNext(count))
            unsupported(c, "merging frames");
    };
}

// A fault of the transport without arguments: `fault` in the record, `what`
// in the failure where the transport cannot do it.
StepRegistry::Factory transportFault(const char* fault, bool (Transport::*make)(), const char* what)
{
    return [=](StepArguments&) -> StepAction {
        return [=](ScenarioContext& c) {
            recordFault(c, fault);
            if (!(c.session().transport().*make)())
                unsupported(c, what);
        };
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

// "count" pings of "size" bytes each, at once.
StepAction pingStep(StepArguments& a)
{
    const int count = static_cast<int>(a.integer("count", 1, 1, 10000000));
    const QByteArray payload(static_cast<int>(a.integer("size", 0, 0, 125)), 'p');
    return [=](ScenarioContext& c) {
        recordFault(c, "ping");
        for (int i = 0; i < count; ++i) {
            if (!c.session().transport().ping(payload))
                return unsupported(c, "a ping");
        }
    };
}

// One binary message of "bytes" bytes in frames of at most "frame" bytes,
// larger than any frame the client takes if need be.
StepAction largeMessageStep(StepArguments& a)
{
    const qint64 bytes = a.integer("bytes", 1, qint64(1) << 40);
    const qint64 frame = a.integer("frame", bytes, 1, qint64(1) << 40);
    return [=](ScenarioContext& c) {
        recordFault(c, "large-message");
        if (!c.session().transport().sendLargeMessage(bytes, frame))
            unsupported(c, "a large message");
    };
}

}  // namespace

void addFaultSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("split"), splitStep);
    registry.add(QStringLiteral("merge"), mergeStep);
    registry.add(QStringLiteral("broken-prefix"),
                 transportFault("broken-prefix", &Transport::sendBrokenPrefix, "a broken length prefix"));
    registry.add(QStringLiteral("empty-frame"), emptyFrameStep);
    registry.add(QStringLiteral("abort"), abortStep);
    registry.add(QStringLiteral("reset"), transportFault("reset", &Transport::reset, "a reset"));
    registry.add(QStringLiteral("stop-reading"),
                 transportFault("stop-reading", &Transport::stopReading, "to stop reading"));
    registry.add(QStringLiteral("ping"), pingStep);
    registry.add(QStringLiteral("large-message"), largeMessageStep);
}

}  // namespace Peer
