// The connection thread's queue of frames to write, which it serves while
// it waits for a message's decode runners.

#include "connection/VnWriteQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<char> frame(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

std::vector<std::string> texts(const VnWriteQueue::Writes& writes)
{
    std::vector<std::string> out;
    for (const VnWriteQueue::Write& write : writes)
        out.push_back(write.close ? "<close>" : std::string(write.frame.begin(), write.frame.end()));
    return out;
}

TEST(WriteQueue, TellsWhenTheQueueWasEmptyAndKeepsTheOrder)
{
    VnWriteQueue queue;
    EXPECT_TRUE(queue.push(frame("a")));
    EXPECT_FALSE(queue.push(frame("b")));
    EXPECT_FALSE(queue.pushClose());
    EXPECT_FALSE(queue.push(frame("c")));
    EXPECT_EQ(texts(queue.take()), (std::vector<std::string>{"a", "b", "<close>", "c"}));
    EXPECT_TRUE(queue.take().empty());
    EXPECT_TRUE(queue.push(frame("d")));
}

// A runner that finishes only once the frame queued during the wait has
// been written: the wait must write it without waiting for the runner.
TEST(WriteQueue, AFrameQueuedWhileRunnersWorkIsWrittenBeforeTheyFinish)
{
    VnWriteQueue queue;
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
        queue.finishRunner();
    });
    queue.waitForRunners(1, [&](const VnWriteQueue::Writes& writes) {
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

TEST(WriteQueue, EachWaitCountsOnlyItsOwnRunners)
{
    VnWriteQueue queue;
    std::vector<std::thread> runners;
    for (int i = 0; i < 3; ++i)
        runners.emplace_back([&] { queue.finishRunner(); });
    queue.waitForRunners(3, [](const VnWriteQueue::Writes&) {});
    for (std::thread& runner : runners)
        runner.join();
    // The next message's runner has not finished yet when it is queued.
    std::thread late([&] { queue.finishRunner(); });
    queue.waitForRunners(1, [](const VnWriteQueue::Writes&) {});
    late.join();
    EXPECT_TRUE(queue.take().empty());
}

}  // namespace
