#include "connection/VnPostedBacklog.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>

void VnPostedBacklog::add(std::size_t bytes)
{
    QMutexLocker locker(&lock);
    waiting += bytes;
}

void VnPostedBacklog::done(std::size_t bytes)
{
    QMutexLocker locker(&lock);
    waiting -= std::min(bytes, waiting);
    if (stopped && waiting <= Bound / 2) {
        stopped = false;
        if (drained)
            drained();
    }
}

bool VnPostedBacklog::full()
{
    QMutexLocker locker(&lock);
    if (waiting > Bound)
        stopped = true;
    return stopped;
}

void VnPostedBacklog::setDrained(std::function<void()> callback)
{
    QMutexLocker locker(&lock);
    drained = std::move(callback);
}
