/*
 * Declares the runner as both the object that receives the session's signals and the context
 * handed to each step, so a step's calls come back to the runner that started it. Its state is the
 * current index, at most one pending condition, and the frames received so far.
 */
#pragma once

#include "tests/peer/PeerSession.h"
#include "tests/peer/Scenario.h"
#include "tests/peer/ScenarioContext.h"

#include <QObject>
#include <QTimer>
#include <QVector>

namespace Peer {

// Runs a scenario's steps in order on one session.
class ScenarioRunner : public QObject, public ScenarioContext {
    Q_OBJECT
public:
    ScenarioRunner(const Scenario& scenario, PeerSession& session, QObject* parent = nullptr);

    void start();
    bool isFinished() const { return done; }
    bool succeeded() const { return done && problem.isEmpty(); }
    // Empty while running as well as after success, so it does not tell the two apart.
    QString error() const { return problem; }

    PeerSession& session() override { return peer; }
    void send(const Frame& frame, const QString& message) override;
    void waitUntil(std::function<bool()> condition, int timeoutMs, const QString& what) override;
    bool takeFrame(const FrameMatcher& matches) override;
    void sleep(int ms) override;
    void fail(const QString& error) override;

signals:
    void finished(bool ok, const QString& error);

private:
    void runSteps();
    void recheck();
    void handleFrame(const ReceivedFrame& frame);
    void handleClosed();
    void finish(const QString& error);

    // A copy, so the caller's scenario may change or go away during the run.
    const Scenario script;
    // Held by reference: the session must outlive the runner's use of it.
    PeerSession& peer;
    int index = 0;
    bool done = false;
    QString problem;

    // Set only while a step waits; empty means no wait is pending.
    std::function<bool()> condition;
    QString waitingFor;
    QTimer deadline;
    bool sleeping = false;

    QVector<ReceivedFrame> history;
    // One flag for each entry of `history`, at the same position; the two grow together.
    QVector<bool> taken;
};

}  // namespace Peer
