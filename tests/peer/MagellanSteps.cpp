// Steps of the "magellan" (3D-mouse) channel.

#include "tests/peer/ChannelSteps.h"
#include "tests/peer/MagellanFrames.h"
#include "tests/peer/StepRegistry.h"

namespace Peer {

namespace {

// The server takes 3D-mouse input from now on.
StepAction readyStep(StepArguments&)
{
    return onChannel(QStringLiteral("magellan"), QStringLiteral("Ready"), encodeMagellanReady);
}

}  // namespace

void addMagellanSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("magellan-ready"), readyStep);
}

}  // namespace Peer
