/*
 * Turns a JSON array into prepared steps, in order. The registry finds each step's kind by name,
 * and the kind's factory reads the arguments and builds the action to run later. All steps of one
 * load share a single build state, so a step can rest on what earlier ones left there.
 */
#include "tests/peer/Scenario.h"

#include "tests/peer/ScenarioBuild.h"
#include "tests/peer/StepRegistry.h"

#include <QJsonArray>

namespace Peer {

bool Scenario::fromJson(const QJsonArray& steps, Scenario& scenario, QString* error)
{
    const StepRegistry& registry = StepRegistry::builtIn();
    ScenarioBuild build;
    // Steps gather here and are moved out only at the end, so a failed load leaves the caller's
    // scenario as it was.
    Scenario loaded;
    for (int i = 0; i < steps.size(); ++i) {
        const QJsonObject object = steps[i].toObject();
        const QString name = object.value(QStringLiteral("step")).toString();
        const auto where = QStringLiteral("step %1 (%2): ").arg(i + 1).arg(name.isEmpty() ? QStringLiteral("?") : name);
        // An element that is no object yields an empty name above, so its message reads like "step
        // 3 (?)".
        if (!steps[i].isObject() || name.isEmpty()) {
            *error = where + QStringLiteral("a step is an object with a \"step\" name");
            return false;
        }
        const StepRegistry::Kind* kind = registry.find(name);
        if (!kind) {
            *error = where + QStringLiteral("unknown step; known: ") + registry.names().join(QStringLiteral(", "));
            return false;
        }
        StepArguments arguments(object, &build);
        StepAction action = kind->factory(arguments);
        const QStringList problems = arguments.problems();
        if (!problems.isEmpty()) {
            *error = where + problems.join(QStringLiteral("; "));
            return false;
        }
        QJsonObject summary = object;
        summary.remove(QStringLiteral("step"));
        loaded.steps.append(ScenarioStep{name, summary, std::move(action), kind->needsConnection});
    }
    scenario = std::move(loaded);
    return true;
}

}  // namespace Peer
