// Steps that bracket a network measurement.

#include "protocol/ids.h"
#include "tests/peer/NetworkDetectFrames.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/StepRegistry.h"

namespace Peer {

namespace {

StepAction networkDetectBeginStep(StepArguments&)
{
    return [](ScenarioContext& c) { c.send(encodeNetworkDetectBegin(), QStringLiteral("NetworkDetectBegin")); };
}

// With "results": true the scenario goes on only once the client has sent
// its NetworkDetectResults for this value.
StepAction networkDetectEndStep(StepArguments& a)
{
    // Read as 64-bit unsigned, because a double is exact only up to 2^53 and larger values would
    // change.
    const quint64 value = a.unsigned64("value", 0);
    const bool results = a.boolean("results", false);
    const int timeout = a.timeout();
    return [=](ScenarioContext& c) {
        c.send(encodeNetworkDetectEnd(value), QStringLiteral("NetworkDetectEnd"));
        if (!results)
            return;
        // Matching the value as well as the id keeps a result for another measurement from ending
        // this wait.
        const FrameMatcher isResult = [value](const ReceivedFrame& f) {
            // The summary may hold the value as text or as a number, so both forms are converted
            // before comparing; text keeps all 64 bits.
            const QJsonValue recorded = f.summary.value(QStringLiteral("value"));
            return f.channel == 0 && f.id == Protocol::ControlId::NetworkDetectResults &&
                   (recorded.isString() ? recorded.toString().toULongLong()
                                        : static_cast<quint64>(recorded.toDouble())) == value;
        };
        // The matcher is copied into the condition, but the context is held by reference and must
        // outlive the wait. takeFrame's result decides whether the wait is over.
        c.waitUntil([&c, isResult] { return c.takeFrame(isResult); }, timeout,
                    QStringLiteral("the network detection results"));
    };
}

}  // namespace

void addNetworkDetectSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("network-detect-begin"), networkDetectBeginStep);
    registry.add(QStringLiteral("network-detect-end"), networkDetectEndStep);
}

}  // namespace Peer
