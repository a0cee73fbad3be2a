#pragma once

#include "tests/peer/Scenario.h"
#include "tests/peer/StepArguments.h"

#include <QHash>

namespace Peer {

// Scenario step kinds by name. A kind reads its arguments once, when the
// scenario is loaded, and returns the action that runs the step.
class StepRegistry {
public:
    using Factory = std::function<StepAction(StepArguments&)>;

    struct Kind {
        Factory factory;
        bool needsConnection = true;
    };

    void add(const QString& name, Factory factory, bool needsConnection = true);
    const Kind* find(const QString& name) const;
    QStringList names() const;

    // Every step kind of the peer.
    static const StepRegistry& builtIn();

private:
    QHash<QString, Kind> kinds;
};

// One family of step kinds each.
void addSessionSteps(StepRegistry& registry);
void addSurfaceSteps(StepRegistry& registry);
void addPointerSteps(StepRegistry& registry);
void addNetworkDetectSteps(StepRegistry& registry);
void addFaultSteps(StepRegistry& registry);
void addClientCommSteps(StepRegistry& registry);
// The named channels' own steps.
void addClipboardSteps(StepRegistry& registry);
void addDiagnosticsSteps(StepRegistry& registry);
void addMagellanSteps(StepRegistry& registry);
void addMultiWindowSteps(StepRegistry& registry);

}  // namespace Peer
