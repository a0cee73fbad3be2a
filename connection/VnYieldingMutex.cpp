#include "connection/VnYieldingMutex.h"

#include <QThread>

void VnYieldingMutex::lock()
{
    if (mutex.tryLock())
        return;
    waiting.fetch_add(1);
    mutex.lock();
    waiting.fetch_sub(1);
}

void VnYieldingMutex::lock(const std::function<void()>& whileWaiting)
{
    if (mutex.tryLock())
        return;
    waiting.fetch_add(1);
    // A timed wait ends as soon as the holder unlocks.
    while (!mutex.tryLock(WaitSliceMs))
        whileWaiting();
    waiting.fetch_sub(1);
}

void VnYieldingMutex::yield()
{
    if (waiting.load() == 0)
        return;
    mutex.unlock();
    // A waiter leaves the count only once it holds the mutex, so this lock
    // comes after it.
    while (waiting.load() > 0)
        QThread::yieldCurrentThread();
    mutex.lock();
}
