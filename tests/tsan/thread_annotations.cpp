// Threads and the thread pool. ThreadSanitizer sees a thread start (Qt
// creates it with pthread_create) but not its end: Qt's threads are detached
// and wait() waits on Qt's own state. Nor does it see the pool hand a
// runnable to one of its threads. These definitions take the program's
// calls and add the edges:
// - what a thread did before quit() or exit() on a QThread happens before
//   that thread's finished signal (its event loop has returned by then);
// - everything a QThread did, up to the destruction of its thread-local
//   storage (after its last deferred deletion), happens before a wait() on
//   it returns true;
// - what a thread did before QThreadPool::start happens before the
//   runnable runs, and each runnable's end happens before a waitForDone()
//   that returns true.
#include <sanitizer/tsan_interface.h>

#include <QDeadlineTimer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>

#include <functional>
#include <memory>
#include <utility>

#include "tests/tsan/program_code.h"
#include "tests/tsan/real_function.h"
#include "tests/tsan/sync_keys.h"

namespace {

using TsanQt::calledByProgram;
using TsanQt::RealFunction;

const RealFunction<void (*)(QThread*, QThread::Priority)> realThreadStart("_ZN7QThread5startENS_8PriorityE");
const RealFunction<void (*)(QThread*)> realQuit("_ZN7QThread4quitEv");
const RealFunction<void (*)(QThread*, int)> realExit("_ZN7QThread4exitEi");
const RealFunction<bool (*)(QThread*, QDeadlineTimer)> realWaitUntil("_ZN7QThread4waitE14QDeadlineTimer");
const RealFunction<bool (*)(QThread*, unsigned long)> realWaitFor("_ZN7QThread4waitEm");
const RealFunction<void (*)(QThreadPool*, QRunnable*, int)> realPoolStart("_ZN11QThreadPool5startEP9QRunnablei");
const RealFunction<bool (*)(QThreadPool*, QRunnable*)> realPoolTryStart("_ZN11QThreadPool8tryStartEP9QRunnable");
const RealFunction<void (*)(QThreadPool*, std::function<void()>, int)> realPoolStartFunction(
    "_ZN11QThreadPool5startESt8functionIFvvEEi");
const RealFunction<bool (*)(QThreadPool*, std::function<void()>)> realPoolTryStartFunction(
    "_ZN11QThreadPool8tryStartESt8functionIFvvEE");
const RealFunction<bool (*)(QThreadPool*, int)> realWaitForDone("_ZN11QThreadPool11waitForDoneEi");

// Destroyed by Qt on its thread as the thread finishes, after the thread's
// last deferred deletion and before wait() returns.
class ThreadEnd {
public:
    explicit ThreadEnd(QThread* thread) : thread(thread) {}
    ~ThreadEnd() { __tsan_release(thread); }
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;

private:
    QThread* const thread;
};

QThreadStorage<ThreadEnd*> threadEnds;

// A runnable started on a pool runs in this one, which acquires what its
// starter released and releases, once it is done, to the pool's waiters.
// The pool then holds this one instead: the program starts each runnable of
// its own once and never takes one back (QThreadPool::tryTake, cancel).
class HandedOverRunnable final : public QRunnable {
public:
    HandedOverRunnable(QThreadPool* pool, QRunnable* runnable)
        : pool(pool), runnable(runnable), owned(runnable->autoDelete())
    {
        __tsan_release(this);
    }

    void run() override
    {
        __tsan_acquire(this);
        runnable->run();
        if (owned)
            delete runnable;
        __tsan_release(pool);
    }

private:
    QThreadPool* const pool;
    QRunnable* const runnable;
    const bool owned;
};

}  // namespace

void QThread::start(Priority priority)
{
    if (!calledByProgram(__builtin_return_address(0)))
        return realThreadStart(this, priority);
    // The thread's first act, on the thread, is to create its end; its
    // finished signal acquires what quit() released. A thread started again
    // gets both anew.
    auto started = std::make_shared<QMetaObject::Connection>();
    *started = connect(
        this, &QThread::started, this,
        [started] {
            QObject::disconnect(*started);
            if (!threadEnds.hasLocalData())
                threadEnds.setLocalData(new ThreadEnd(QThread::currentThread()));
        },
        Qt::DirectConnection);
    auto finished = std::make_shared<QMetaObject::Connection>();
    *finished = connect(
        this, &QThread::finished, this,
        [this, finished] {
            QObject::disconnect(*finished);
            __tsan_acquire(TsanQt::quitKey(this));
        },
        Qt::DirectConnection);
    realThreadStart(this, priority);
}

void QThread::quit()
{
    if (calledByProgram(__builtin_return_address(0)))
        __tsan_release(TsanQt::quitKey(this));
    realQuit(this);
}

void QThread::exit(int returnCode)
{
    if (calledByProgram(__builtin_return_address(0)))
        __tsan_release(TsanQt::quitKey(this));
    realExit(this, returnCode);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    const bool finished = realWaitUntil(this, deadline);
    if (finished && calledByProgram(__builtin_return_address(0)))
        __tsan_acquire(this);
    return finished;
}

bool QThread::wait(unsigned long time)
{
    const bool finished = realWaitFor(this, time);
    if (finished && calledByProgram(__builtin_return_address(0)))
        __tsan_acquire(this);
    return finished;
}

void QThreadPool::start(QRunnable* runnable, int priority)
{
    if (runnable && calledByProgram(__builtin_return_address(0)))
        runnable = new HandedOverRunnable(this, runnable);
    realPoolStart(this, runnable, priority);
}

bool QThreadPool::tryStart(QRunnable* runnable)
{
    if (!runnable || !calledByProgram(__builtin_return_address(0)))
        return realPoolTryStart(this, runnable);
    auto* handedOver = new HandedOverRunnable(this, runnable);
    if (realPoolTryStart(this, handedOver))
        return true;
    // Not taken: the caller keeps its runnable.
    delete handedOver;
    return false;
}

void QThreadPool::start(std::function<void()> function, int priority)
{
    if (!function || !calledByProgram(__builtin_return_address(0)))
        return realPoolStartFunction(this, std::move(function), priority);
    start(QRunnable::create(std::move(function)), priority);
}

bool QThreadPool::tryStart(std::function<void()> function)
{
    if (!function || !calledByProgram(__builtin_return_address(0)))
        return realPoolTryStartFunction(this, std::move(function));
    QRunnable* const runnable = QRunnable::create(std::move(function));
    if (tryStart(runnable))
        return true;
    delete runnable;
    return false;
}

bool QThreadPool::waitForDone(int msecs)
{
    const bool done = realWaitForDone(this, msecs);
    if (done && calledByProgram(__builtin_return_address(0)))
        __tsan_acquire(this);
    return done;
}
