#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <functional>

class QJsonArray;

namespace Peer {

class ScenarioContext;

using StepAction = std::function<void(ScenarioContext&)>;

// One step, checked and prepared when the scenario is loaded.
struct ScenarioStep {
    QString name;
    // The step's object less its "step" member: the summary of what it sends.
    QJsonObject arguments;
    StepAction run;
    // False for steps that make sense after the connection has gone.
    bool needsConnection = true;
};

// A list of steps run one after another on an established connection, e.g.
//   [{"step":"surface-create","surface":0,"width":64,"height":64},
//    {"step":"frame-end","frame":1,"ack":true}]
class Scenario {
public:
    // Every step is checked against its kind before anything runs; the
    // first problem found is returned in `error` with the step's position.
    static bool fromJson(const QJsonArray& steps, Scenario& scenario, QString* error);

    bool isEmpty() const { return steps.isEmpty(); }

    QVector<ScenarioStep> steps;
};

}  // namespace Peer
