/*
 * Holds one entry for each read under way and lets a writer wait until its surface has none. Every
 * begin() needs its own end(), which removes a single entry, so two reads of one surface need two.
 */
#include "session/VnSurfaceReads.h"

#include <algorithm>
#include <chrono>

void VnSurfaceReads::begin(int surface)
{
    const std::lock_guard<std::mutex> locker(mutex);
    reading.push_back(surface);
}

void VnSurfaceReads::end(int surface)
{
    {
        const std::lock_guard<std::mutex> locker(mutex);
        const auto found = std::find(reading.begin(), reading.end(), surface);
        if (found != reading.end())
            reading.erase(found);
    }
    ended.notify_all();
}

void VnSurfaceReads::waitFor(int surface, const std::function<void()>& whileWaiting)
{
    std::unique_lock<std::mutex> locker(mutex);
    // An unread surface returns at once. The callback runs unlocked so that end() can take the
    // mutex meanwhile.
    while (!ended.wait_for(locker, std::chrono::milliseconds(WaitSliceMs), [&] { return !isRead(surface); })) {
        if (whileWaiting) {
            locker.unlock();
            whileWaiting();
            locker.lock();
        }
    }
}

bool VnSurfaceReads::isRead(int surface) const
{
    return std::find(reading.begin(), reading.end(), surface) != reading.end();
}
