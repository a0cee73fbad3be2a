#include "session/VnSurfaceReads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// A write into a surface's pixels and a read of them outside the store's
// lock: the write waits for the reads of its own surface only.

namespace {

using namespace std::chrono_literals;

// A write of `surface` on a thread of its own, counting what it serves
// while it waits.
class Writer {
public:
    Writer(VnSurfaceReads& reads, int surface)
        : thread([this, &reads, surface] {
            reads.waitFor(surface, [this] { ++served; });
            written = true;
        })
    {
    }
    ~Writer()
    {
        if (thread.joinable())
            thread.join();
    }

    // Until it has served `times` (at most ten seconds): it is waiting.
    void waitUntilServed(int times)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (served.load() < times && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    bool hasWritten() { return written.load(); }
    void join() { thread.join(); }

    std::atomic<int> served{0};

private:
    std::atomic<bool> written{false};
    std::thread thread;
};

TEST(SurfaceReadsTest, AWriteWaitsForTheReadOfItsSurfaceAndServesMeanwhile)
{
    VnSurfaceReads reads;
    reads.begin(1);
    bool servedForOther = false;
    reads.waitFor(2, [&] { servedForOther = true; });
    EXPECT_FALSE(servedForOther) << "a write of another surface waited";

    Writer writer(reads, 1);
    writer.waitUntilServed(3);
    EXPECT_GE(writer.served.load(), 3);
    EXPECT_FALSE(writer.hasWritten());

    reads.end(1);
    writer.join();
    EXPECT_TRUE(writer.hasWritten());
    // With the read over, nothing waits.
    reads.waitFor(1, [&] { ADD_FAILURE() << "waited with no read under way"; });
}

TEST(SurfaceReadsTest, TwoReadsOfASurfaceHoldItUntilBothHaveEnded)
{
    VnSurfaceReads reads;
    reads.begin(4);
    reads.begin(4);
    reads.end(4);
    Writer writer(reads, 4);
    writer.waitUntilServed(2);
    EXPECT_FALSE(writer.hasWritten());
    reads.end(4);
    writer.join();
    EXPECT_TRUE(writer.hasWritten());
}

}  // namespace
