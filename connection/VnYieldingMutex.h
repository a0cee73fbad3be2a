#pragma once

#include <QMutex>

#include <atomic>
#include <functional>

// A mutex whose holder can step aside for the threads that wait for it. A
// long job under the lock (applying a frame's surface commands) yields
// between slices of its work, so a reader (the GUI, painting) waits for one
// slice at most, never for all of the job: a plain mutex hands itself back
// to the thread that just unlocked it as often as not.
//
// Not recursive. Meets the standard's Lockable requirements, so
// std::lock_guard and std::unique_lock take it.
class VnYieldingMutex {
public:
    void lock();
    // The same; while another thread holds the mutex, calls `whileWaiting`
    // about every millisecond, from the waiting thread, without the mutex.
    void lock(const std::function<void()>& whileWaiting);
    bool try_lock() { return mutex.tryLock(); }
    void unlock() { mutex.unlock(); }
    // Holder only: when another thread waits, lets every waiter in and takes
    // the lock again after them; otherwise does nothing.
    void yield();

private:
    static constexpr int WaitSliceMs = 1;

    QMutex mutex;
    // Threads in lock() that have not got the mutex yet.
    std::atomic<int> waiting{0};
};
