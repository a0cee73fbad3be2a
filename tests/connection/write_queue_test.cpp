// The connection thread's queue of frames to write, which it serves while
// it waits for a message's decode runners.

#include "connection/VnWriteQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pushed = VnWriteQueue::Pushed;
using Kind = VnWriteQueue::Write::Kind;

constexpr std::size_t Bound = 100;

std::vector<char> frame(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

std::vector<std::string> texts(const VnWriteQueue::Writes& writes)
{
    std::vector<std::string> out;
    for (const VnWriteQueue::Write& write : writes) {
        switch (write.kind) {
            case Kind::Frame:
                out.push_back(std::string(write.frame.begin(), write.frame.end()));
                break;
            case Kind::Close:
                out.push_back("<close>");
                break;
            case Kind::Mark:
                out.push_back("<mark " + std::to_string(write.mark) + ">");
                break;
        }
    }
    return out;
}

TEST(WriteQueue, TellsWhenTheQueueWasEmptyAndKeepsTheOrder)
{
    VnWriteQueue queue(Bound);
    EXPECT_EQ(queue.push(frame("a")), Pushed::First);
    EXPECT_EQ(queue.push(frame("b")), Pushed::Behind);
    EXPECT_EQ(queue.pushClose(), Pushed::Behind);
    EXPECT_EQ(queue.push(frame("c")), Pushed::Behind);
    EXPECT_EQ(texts(queue.take()), (std::vector<std::string>{"a", "b", "<close>", "c"}));
    EXPECT_TRUE(queue.take().empty());
    EXPECT_EQ(queue.push(frame("d")), Pushed::First);
}

TEST(WriteQueue, NothingButTheCloseIsTakenAfterTheLastFrame)
{
    VnWriteQueue queue(Bound);
    Pushed pushed = Pushed::Dropped;
    EXPECT_EQ(queue.pushMark(pushed), 1u);
    EXPECT_EQ(queue.push(frame("key")), Pushed::Behind);
    EXPECT_EQ(queue.push(frame("bye"), true), Pushed::Behind);
    EXPECT_TRUE(queue.sealed());
    EXPECT_EQ(queue.push(frame("late key")), Pushed::Dropped);
    EXPECT_EQ(queue.push(frame("second bye"), true), Pushed::Dropped);
    EXPECT_EQ(queue.pushMark(pushed), 0u);
    EXPECT_EQ(pushed, Pushed::Dropped);
    EXPECT_EQ(queue.pushClose(), Pushed::Behind);
    EXPECT_EQ(texts(queue.take()), (std::vector<std::string>{"<mark 1>", "key", "bye", "<close>"}));
    // Sealed for good, also once everything has been taken.
    EXPECT_EQ(queue.push(frame("later still")), Pushed::Dropped);
    EXPECT_TRUE(queue.take().empty());
    EXPECT_FALSE(queue.overflowed());
}

TEST(WriteQueue, HoldsNoMoreThanItsBoundAndSaysSoOnceItHasDroppedAFrame)
{
    VnWriteQueue queue(Bound);
    EXPECT_EQ(queue.push(std::vector<char>(60, 'a')), Pushed::First);
    EXPECT_EQ(queue.push(std::vector<char>(40, 'b')), Pushed::Behind);
    EXPECT_EQ(queue.bytes(), Bound);
    EXPECT_FALSE(queue.overflowed());
    EXPECT_EQ(queue.push(frame("c")), Pushed::Dropped);
    EXPECT_TRUE(queue.overflowed());
    EXPECT_EQ(queue.bytes(), Bound);
    EXPECT_EQ(queue.take().size(), 2u);
    EXPECT_EQ(queue.bytes(), 0u);
    // What was dropped is gone: the writer must end the session.
    EXPECT_TRUE(queue.overflowed());
}

TEST(WriteQueue, MarksAreNumberedInTheOrderTheyLeave)
{
    VnWriteQueue queue(Bound);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                Pushed pushed = Pushed::Dropped;
                queue.pushMark(pushed);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::uint64_t last = 0;
    for (const VnWriteQueue::Write& write : queue.take()) {
        EXPECT_EQ(write.mark, last + 1);
        last = write.mark;
    }
    EXPECT_EQ(last, 200u);
}

// A runner that finishes only once the frame queued during the wait has
// been written: the wait must write it without waiting for the runner.
TEST(WriteQueue, AFrameQueuedWhileRunnersWorkIsWrittenBeforeTheyFinish)
{
    VnWriteQueue queue(Bound);
    VnWriteQueue::Runners runners(1);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> written;
    bool runnerFinished = false;

    std::thread runner([&] {
        queue.push(frame("key"));
        std::unique_lock<std::mutex> guard(lock);
        const bool seen = changed.wait_for(guard, std::chrono::seconds(10), [&] { return !written.empty(); });
        EXPECT_TRUE(seen) << "the key was not written while the runner worked";
        runnerFinished = true;
        guard.unlock();
        queue.finishRunner(runners);
    });
    queue.waitForRunners(runners, [&](const VnWriteQueue::Writes& writes) {
        const std::lock_guard<std::mutex> guard(lock);
        EXPECT_FALSE(runnerFinished);
        for (const std::string& text : texts(writes))
            written.push_back(text);
        changed.notify_all();
    });
    runner.join();
    EXPECT_EQ(written, (std::vector<std::string>{"key"}));
    EXPECT_TRUE(runnerFinished);
}

// A wait that starts while another one's runners still run (the handling of
// one message inside the writes of another's wait) returns on its own
// runners only, and the outer one on its own.
TEST(WriteQueue, EachWaitCountsOnlyItsOwnRunners)
{
    VnWriteQueue queue(Bound);
    VnWriteQueue::Runners outer(2);
    VnWriteQueue::Runners inner(1);
    std::atomic<bool> innerReturned{false};
    std::atomic<bool> outerReturned{false};

    std::thread outerRunners([&] {
        // One outer runner finishes while the inner wait runs: it must not
        // end the inner wait.
        queue.finishRunner(outer);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(innerReturned);
        queue.finishRunner(inner);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(outerReturned);
        queue.finishRunner(outer);
    });
    queue.push(frame("start the inner wait"));
    queue.waitForRunners(outer, [&](const VnWriteQueue::Writes&) {
        queue.waitForRunners(inner, [](const VnWriteQueue::Writes&) {});
        innerReturned = true;
    });
    outerReturned = true;
    outerRunners.join();
    EXPECT_TRUE(queue.take().empty());
}

// The connection goes, and its queue with it, as soon as the last wait has
// returned: by then every runner must have reported itself finished, and be
// done with the queue (a touch of it later shows under AddressSanitizer or
// ThreadSanitizer).
TEST(WriteQueue, TheWaiterMayDestroyTheQueueAsSoonAsItReturns)
{
    for (int round = 0; round < 2000; ++round) {
        auto queue = std::make_unique<VnWriteQueue>(Bound);
        VnWriteQueue::Runners runners(2);
        std::atomic<int> finishing{0};
        const auto finish = [&] {
            ++finishing;
            queue->finishRunner(runners);
        };
        std::thread first(finish);
        std::thread second(finish);
        queue->waitForRunners(runners, [](const VnWriteQueue::Writes&) {});
        const int finishedBeforeTheReturn = finishing;
        // A runner still at work would touch the queue after this.
        if (finishedBeforeTheReturn == 2)
            queue.reset();
        first.join();
        second.join();
        ASSERT_EQ(finishedBeforeTheReturn, 2) << "the wait returned before every runner had finished, round " << round;
    }
}

}  // namespace
