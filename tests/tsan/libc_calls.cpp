// The C library's lock, wait and close calls, kept in ThreadSanitizer's view
// whoever makes them. scripts/tsan.supp has ThreadSanitizer ignore the C
// library calls of some of Qt's libraries and of GLib, whose own code it cannot
// see anyway. Its view of a pthread mutex or a file descriptor must still
// take in every call on it: a library function that ends in a call to
// pthread_mutex_unlock or close may jump to it, and the call then seems to
// come from that function's caller, ignored or not; a lock seen without its
// unlock, or a closed descriptor's number reused, would then be reported as
// the program's error. These definitions come first in symbol lookup, and
// make the call themselves, so that ThreadSanitizer sees it made from the
// program.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "tests/tsan/real_function.h"

namespace {

using TsanQt::RealFunction;
using MutexCall = int (*)(pthread_mutex_t*);

const RealFunction<MutexCall> realMutexLock("pthread_mutex_lock");
const RealFunction<MutexCall> realMutexTryLock("pthread_mutex_trylock");
const RealFunction<MutexCall> realMutexUnlock("pthread_mutex_unlock");
const RealFunction<int (*)(pthread_mutex_t*, const timespec*)> realMutexTimedLock("pthread_mutex_timedlock");
const RealFunction<int (*)(pthread_cond_t*, pthread_mutex_t*)> realCondWait("pthread_cond_wait");
const RealFunction<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)> realCondTimedWait(
    "pthread_cond_timedwait");
const RealFunction<int (*)(int)> realClose("close");

// Keeps the call before it a call: a jump would pass on this function's
// caller as the caller.
inline void notATailCall()
{
    asm volatile("" ::: "memory");
}

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    const int result = realMutexLock(mutex);
    notATailCall();
    return result;
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    const int result = realMutexTryLock(mutex);
    notATailCall();
    return result;
}

extern "C" int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline)
{
    const int result = realMutexTimedLock(mutex, deadline);
    notATailCall();
    return result;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    const int result = realMutexUnlock(mutex);
    notATailCall();
    return result;
}

extern "C" int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    const int result = realCondWait(condition, mutex);
    notATailCall();
    return result;
}

extern "C" int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline)
{
    const int result = realCondTimedWait(condition, mutex, deadline);
    notATailCall();
    return result;
}

extern "C" int close(int descriptor)
{
    const int result = realClose(descriptor);
    notATailCall();
    return result;
}
