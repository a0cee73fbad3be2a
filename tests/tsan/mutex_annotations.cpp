// QMutex and QWaitCondition as ThreadSanitizer sees a pthread mutex and
// condition variable. Qt's mutex locks and waits with futexes inside
// libQt5Core, out of ThreadSanitizer's sight; these definitions take the
// program's calls, tell ThreadSanitizer what each does, and pass them on.
// A lock then acquires what the mutex's last unlock released, and lock
// order and double locking are checked as for any mutex.
//
// Only the program's locks are annotated (Qt's libraries lock each other's
// mutexes too). An unlock is annotated when its thread holds the mutex by an
// annotated lock, whoever calls it: a Qt function that ends by unlocking may
// jump to QMutex::unlock and so seem to be called by the program.
#include <sanitizer/tsan_interface.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <algorithm>

#include "tests/tsan/program_code.h"
#include "tests/tsan/real_function.h"

namespace {

using TsanQt::calledByProgram;
using TsanQt::RealFunction;

const RealFunction<void (*)(QMutex*)> realLock("_ZN6QMutex4lockEv");
const RealFunction<void (*)(QMutex*)> realUnlock("_ZN6QMutex6unlockEv");
const RealFunction<bool (*)(QMutex*, int)> realTryLock("_ZN6QMutex7tryLockEi");
const RealFunction<void (*)(QMutex*)> realDestroy("_ZN6QMutexD1Ev");
const RealFunction<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)> realWaitUntil(
    "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
const RealFunction<bool (*)(QWaitCondition*, QMutex*, unsigned long)> realWaitFor("_ZN14QWaitCondition4waitEP6QMutexm");

// The mutexes this thread holds by annotated locks, once per lock (a
// recursive mutex may be held more than once). Trivially destructible, as
// Qt may unlock mutexes while a finishing thread's storage goes; a thread
// that holds more than this many takes further locks unannotated.
constexpr int MostHeld = 32;
thread_local const QMutex* held[MostHeld];
thread_local int heldCount = 0;

bool holds(const QMutex* mutex)
{
    return std::find(held, held + heldCount, mutex) != held + heldCount;
}

void dropOne(const QMutex* mutex)
{
    // From the last one taken: mutexes mostly go in the reverse order.
    for (int i = heldCount - 1; i >= 0; --i) {
        if (held[i] == mutex) {
            std::copy(held + i + 1, held + heldCount, held + i);
            --heldCount;
            return;
        }
    }
}

// A recursive mutex may be locked again by the thread that holds it.
unsigned kindOf(const QMutex* mutex)
{
    return mutex->isRecursive() ? __tsan_mutex_write_reentrant : 0;
}

void annotateLocked(QMutex* mutex, unsigned kind)
{
    __tsan_mutex_post_lock(mutex, kind, 0);
    held[heldCount++] = mutex;
}

bool annotatesLock(const void* returnAddress)
{
    return heldCount < MostHeld && calledByProgram(returnAddress);
}

// A wait gives the mutex up and takes it again before it returns; Qt refuses
// to wait on a recursive mutex, and then it stays locked.
template <class Wait>
bool waitUnlocked(QMutex* mutex, Wait wait)
{
    if (!mutex || !holds(mutex) || mutex->isRecursive())
        return wait();
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    const bool woken = wait();
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
    return woken;
}

}  // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    if (!annotatesLock(__builtin_return_address(0)))
        return realLock(this);
    const unsigned kind = kindOf(this);
    __tsan_mutex_pre_lock(this, kind);
    realLock(this);
    annotateLocked(this, kind);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    if (!annotatesLock(__builtin_return_address(0)))
        return realTryLock(this, timeout);
    const unsigned kind = kindOf(this) | __tsan_mutex_try_lock;
    __tsan_mutex_pre_lock(this, kind);
    if (realTryLock(this, timeout)) {
        annotateLocked(this, kind);
        return true;
    }
    __tsan_mutex_post_lock(this, kind | __tsan_mutex_try_lock_failed, 0);
    return false;
}

void QMutex::unlock() noexcept
{
    if (!holds(this))
        return realUnlock(this);
    dropOne(this);
    __tsan_mutex_pre_unlock(this, 0);
    realUnlock(this);
    __tsan_mutex_post_unlock(this, 0);
}

QMutex::~QMutex()
{
    // Destroying a mutex that is held, or that another thread may still be
    // locking, is reported (ThreadSanitizer knows only annotated mutexes).
    __tsan_mutex_destroy(this, 0);
    realDestroy(this);
}

bool QWaitCondition::wait(QMutex* mutex, QDeadlineTimer deadline)
{
    return waitUnlocked(mutex, [&] { return realWaitUntil(this, mutex, deadline); });
}

bool QWaitCondition::wait(QMutex* mutex, unsigned long time)
{
    return waitUnlocked(mutex, [&] { return realWaitFor(this, mutex, time); });
}
