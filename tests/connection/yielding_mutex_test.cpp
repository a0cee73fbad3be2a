// The store's lock: a holder steps aside for its waiters, and a waiter that
// has other work (frames to write) does it while it waits.

#include "connection/VnYieldingMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

TEST(YieldingMutex, AFreeMutexIsTakenWithoutWaitingWork)
{
    VnYieldingMutex mutex;
    int calls = 0;
    mutex.lock([&] { ++calls; });
    EXPECT_EQ(calls, 0);
    bool takenElsewhere = true;
    std::thread([&] { takenElsewhere = mutex.try_lock(); }).join();
    EXPECT_FALSE(takenElsewhere);
    mutex.unlock();
}

// The waiter's work runs again and again while the holder keeps the mutex,
// never with the mutex in the waiter's hands; the holder lets go only once
// it has seen the work run a few times.
TEST(YieldingMutex, AWaiterWorksUntilTheHolderLetsGo)
{
    VnYieldingMutex mutex;
    mutex.lock();
    std::atomic<int> calls{0};
    std::atomic<bool> heldElsewhere{true};
    std::atomic<bool> locked{false};
    std::atomic<bool> releasing{false};
    std::thread waiter([&] {
        mutex.lock([&] {
            // Free before the holder let go: the waiter's work ran with the
            // mutex to be had, or in its hands.
            if (mutex.try_lock()) {
                if (!releasing.load())
                    heldElsewhere = false;
                mutex.unlock();
            }
            ++calls;
        });
        locked = true;
        mutex.unlock();
    });
    while (calls.load() < 3)
        std::this_thread::yield();
    EXPECT_FALSE(locked.load());
    releasing = true;
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(locked.load());
    EXPECT_TRUE(heldElsewhere.load());
}

// A waiter with work counts as waiting: the holder's yield lets it in
// before the holder takes the mutex again.
TEST(YieldingMutex, TheHolderYieldsToAWaiterWithWork)
{
    VnYieldingMutex mutex;
    mutex.lock();
    std::atomic<bool> waiting{false};
    std::atomic<bool> hadTurn{false};
    std::thread waiter([&] {
        mutex.lock([&] { waiting = true; });
        hadTurn = true;
        mutex.unlock();
    });
    while (!waiting.load())
        std::this_thread::yield();
    mutex.yield();
    EXPECT_TRUE(hadTurn.load());
    mutex.unlock();
    waiter.join();
}

}  // namespace
