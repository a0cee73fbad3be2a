/*
 * Keeps the step kinds by name; builtIn() gathers all families on first use. Pointers from find()
 * hold as long as nothing is added.
 */
#include "tests/peer/StepRegistry.h"

#include <algorithm>

namespace Peer {

void StepRegistry::add(const QString& name, Factory factory, bool needsConnection)
{
    // A name added again replaces the earlier kind.
    kinds.insert(name, Kind{std::move(factory), needsConnection});
}

const StepRegistry::Kind* StepRegistry::find(const QString& name) const
{
    const auto it = kinds.constFind(name);
    return it == kinds.constEnd() ? nullptr : &it.value();
}

QStringList StepRegistry::names() const
{
    QStringList out = kinds.keys();
    // QHash has no order of its own.
    std::sort(out.begin(), out.end());
    return out;
}

const StepRegistry& StepRegistry::builtIn()
{
    // Const once filled, so pointers into it stay valid.
    static const StepRegistry registry = [] {
        StepRegistry r;
        addSessionSteps(r);
        addSurfaceSteps(r);
        addPointerSteps(r);
        addNetworkDetectSteps(r);
        addFaultSteps(r);
        addClientCommSteps(r);
        addClipboardSteps(r);
        addDiagnosticsSteps(r);
        addMagellanSteps(r);
        addMultiWindowSteps(r);
        return r;
    }();
    return registry;
}

}  // namespace Peer
