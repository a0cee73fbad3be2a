/*
 * Counts the bytes of posted work still waiting and decides when reading stops and resumes. A
 * Share adds its bytes when made and takes the same number off when it is destroyed or assigned
 * over; a move hands the count on.
 */
#include "connection/VnPostedBacklog.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>

VnPostedBacklog::Share::Share(std::shared_ptr<VnPostedBacklog> counting, std::size_t bytes)
    : backlog(std::move(counting)), counted(backlog ? ItemBytes + bytes : 0)
{
    if (backlog)
        backlog->add(counted);
}

VnPostedBacklog::Share::Share(Share&& other) noexcept
    : backlog(std::move(other.backlog)), counted(std::exchange(other.counted, 0))
{
}

VnPostedBacklog::Share& VnPostedBacklog::Share::operator=(Share&& other) noexcept
{
    if (this != &other) {
        // The part held so far is given back first; overwritten, its bytes would stay counted.
        release();
        backlog = std::move(other.backlog);
        counted = std::exchange(other.counted, 0);
    }
    return *this;
}

VnPostedBacklog::Share::~Share()
{
    release();
}

void VnPostedBacklog::Share::release()
{
    if (backlog)
        backlog->done(counted);
    backlog.reset();
    counted = 0;
}

void VnPostedBacklog::add(std::size_t bytes)
{
    QMutexLocker locker(&lock);
    waiting += bytes;
}

void VnPostedBacklog::done(std::size_t bytes)
{
    QMutexLocker locker(&lock);
    waiting -= std::min(bytes, waiting);
    // Only full() sets the stop, above 32 MiB; it ends at 16 MiB, so reading does not flicker
    // around one limit. Clearing it first gives one callback per stop.
    if (stopped && waiting <= Bound / 2) {
        stopped = false;
        if (drained)
            drained();
    }
}

std::size_t VnPostedBacklog::bytes()
{
    QMutexLocker locker(&lock);
    return waiting;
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
