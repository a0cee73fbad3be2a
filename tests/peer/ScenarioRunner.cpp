/*
 * Runs steps in a loop until one waits, sleeps, fails or is the last. A waiting step leaves behind
 * a condition, which is tested again whenever a frame arrives, a channel opens or the session
 * finishes; a sleeping one leaves only the timer. The index stays on such a step until its wait is
 * over, and then the loop is entered again. Every ending goes through finish, which reports once.
 */
#include "tests/peer/ScenarioRunner.h"

#include "tests/peer/FrameRecorder.h"

namespace Peer {

ScenarioContext::~ScenarioContext() = default;

ScenarioRunner::ScenarioRunner(const Scenario& scenario, PeerSession& session, QObject* parent)
    : QObject(parent), script(scenario), peer(session)
{
    // One timer serves both uses: for a sleep its end is the normal way on, for a wait it is the
    // failure. The flag tells which.
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        if (sleeping) {
            sleeping = false;
            ++index;
            runSteps();
            return;
        }
        fail(QStringLiteral("timed out waiting for %1").arg(waitingFor));
    });
    connect(&peer, &PeerSession::frameReceived, this, &ScenarioRunner::handleFrame);
    connect(&peer, &PeerSession::channelOpened, this, &ScenarioRunner::recheck);
    connect(&peer, &PeerSession::finished, this, &ScenarioRunner::handleClosed);
}

void ScenarioRunner::start()
{
    runSteps();
}

void ScenarioRunner::send(const Frame& frame, const QString& message)
{
    // The index still points at the running step, so these are its own arguments.
    QJsonObject summary = script.steps[index].arguments;
    summary.insert(QStringLiteral("message"), message);
    peer.send(frame, summary);
}

void ScenarioRunner::waitUntil(std::function<bool()> test, int timeoutMs, const QString& what)
{
    // A condition that already holds leaves nothing pending, and the loop goes straight on to the
    // next step.
    if (test())
        return;
    if (peer.isClosed())
        return fail(QStringLiteral("the connection closed before %1").arg(what));
    condition = std::move(test);
    waitingFor = what;
    deadline.start(timeoutMs);
}

bool ScenarioRunner::takeFrame(const FrameMatcher& matches)
{
    // Oldest first, and each frame is given out once, so two waits for the same kind of frame need
    // two frames.
    for (int i = 0; i < history.size(); ++i) {
        if (!taken[i] && matches(history[i])) {
            taken[i] = true;
            return true;
        }
    }
    return false;
}

void ScenarioRunner::sleep(int ms)
{
    sleeping = true;
    deadline.start(ms);
}

void ScenarioRunner::fail(const QString& error)
{
    if (index < script.steps.size())
        finish(QStringLiteral("step %1 (%2): %3").arg(index + 1).arg(script.steps[index].name, error));
    else
        finish(error);
}

void ScenarioRunner::runSteps()
{
    while (!done && index < script.steps.size()) {
        const ScenarioStep& step = script.steps[index];
        if (step.needsConnection && !peer.isOpen())
            return fail(QStringLiteral("the connection has closed"));
        peer.recorder().recordEvent(QStringLiteral("step"),
                                    {{QStringLiteral("index"), index + 1}, {QStringLiteral("step"), step.name}});
        step.run(*this);
        // Returns without moving the index, so that a later failure names this step.
        if (done || condition || sleeping)
            return;
        ++index;
    }
    if (!done)
        finish(QString());
}

void ScenarioRunner::recheck()
{
    if (done || !condition || !condition())
        return;
    condition = nullptr;
    deadline.stop();
    // From here until the timer fires no condition is set, so further events change nothing.
    ++index;
    // Not from inside the signal that satisfied the wait: the next steps may
    // close the very connection that is delivering it.
    QTimer::singleShot(0, this, &ScenarioRunner::runSteps);
}

void ScenarioRunner::handleFrame(const ReceivedFrame& frame)
{
    history.append(frame);
    taken.append(false);
    recheck();
}

void ScenarioRunner::handleClosed()
{
    // The close may be just what the step waits for, so the condition gets its chance before this
    // counts as a failure.
    recheck();
    if (!done && condition)
        fail(QStringLiteral("the connection closed while waiting for %1").arg(waitingFor));
}

void ScenarioRunner::finish(const QString& error)
{
    // The first outcome stands; a close that follows a failure does not replace it.
    if (done)
        return;
    done = true;
    problem = error;
    condition = nullptr;
    sleeping = false;
    deadline.stop();
    if (error.isEmpty())
        peer.recorder().recordEvent(QStringLiteral("scenario-finished"));
    else
        peer.recorder().recordEvent(QStringLiteral("scenario-failed"), {{QStringLiteral("error"), error}});
    // Comes last, so a receiver already finds the final state and error.
    emit finished(error.isEmpty(), error);
}

}  // namespace Peer
