#pragma once

// A test's wait on its own thread's event loop: it wakes as soon as an event
// comes, and its time limit counts the time the thread spends waiting.
//
// What else lives on the thread runs inside the wait: the test peer builds
// and sends its frames there, and the GUI thread's side of a session works
// there, in handlers that take seconds on a loaded machine under a sanitizer
// (a burst of large messages, a desktop drawn and encoded). That time is the
// work waited for, not a wait for it: a pass of the event loop counts for at
// most PassCountMs, and what a handler runs past it is not counted.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace TestSupport {

// How often a wait looks again when no event has come: what `done` reads
// may change on another thread, or in the X server, without a word to this
// one.
constexpr int WaitTickMs = 5;
// The most one pass of the event loop counts as waiting: a wake-up on a
// loaded machine takes that long at most, a handler may take far longer.
constexpr qint64 PassCountMs = 50;

// Runs this thread's event loop until `done` holds, or until `progress` (a
// count of work done elsewhere) has stood still for `stillMs` of waiting.
// Work that goes on is waited for however slowly it runs; work that has
// stopped, a hang, fails after `stillMs` as a fixed wait would.
inline bool waitWhileProgressing(const std::function<bool()>& done, const std::function<std::uint64_t()>& progress,
                                 int stillMs)
{
    if (done())
        return true;
    QTimer tick;
    tick.start(WaitTickMs);
    std::uint64_t seen = progress();
    qint64 stillNs = 0;
    QElapsedTimer pass;
    do {
        const std::uint64_t now = progress();
        if (now != seen) {
            seen = now;
            stillNs = 0;
        } else if (stillNs >= qint64(stillMs) * 1000000) {
            return false;
        }
        pass.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        stillNs += std::min(pass.nsecsElapsed(), PassCountMs * 1000000);
    } while (!done());
    return true;
}

// Runs this thread's event loop until `done` holds or `timeoutMs` of waiting
// have passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return waitWhileProgressing(
        done, [] { return std::uint64_t(0); }, timeoutMs);
}

}  // namespace TestSupport
