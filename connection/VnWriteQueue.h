#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// The frames waiting to be written on the connection thread, oldest first,
// and the decode runners of the message in hand as they finish, under one
// lock, so that the connection thread can wait for a message's runners and
// still write the frames other threads ask for meanwhile: a key typed while a
// frame decodes goes out at once instead of after the frame.
//
// Only the connection thread takes frames, so they leave in the order they
// were queued. The client's last frame seals the queue: nothing queued after
// it is ever taken.
class VnWriteQueue {
public:
    // One frame to write; the closing of the socket after the frames queued
    // before it; or a mark, which the writer reports once everything queued
    // before it has left the client.
    struct Write {
        enum class Kind { Frame, Close, Mark };
        Kind kind = Kind::Frame;
        std::vector<char> frame;
        std::uint64_t mark = 0;
    };
    using Writes = std::deque<Write>;

    enum class Pushed {
        First,    // the queue was empty: the caller has the connection thread take it
        Behind,   // rides along with the frames before it
        Dropped,  // after the last frame, or past the bound: never written
    };

    explicit VnWriteQueue(std::size_t boundBytes);
    // Before anything is pushed.
    void setBound(std::size_t boundBytes) { bound = boundBytes; }

    // Any thread. `last`: the client's last frame; it seals the queue. A frame
    // that would make the queue hold more than its bound is dropped, and the
    // queue says so from then on (overflowed).
    Pushed push(std::vector<char> frame, bool last = false);
    // Any thread; taken also after the last frame.
    Pushed pushClose();
    // Any thread: a mark after what is queued so far, numbered from 1 up;
    // 0 when the queue is sealed.
    std::uint64_t pushMark(Pushed& pushed);
    // Connection thread: everything queued, oldest first.
    Writes take();
    // Any thread: whether anything waits to be taken.
    bool waiting() const;

    // Any thread. The bytes of the frames queued and not yet taken.
    std::size_t bytes() const;
    bool overflowed() const;
    bool sealed() const;

    // The decode runners of one wait: how many of them have yet to finish.
    class Runners {
    public:
        explicit Runners(int count) : unfinished(count) {}

    private:
        friend class VnWriteQueue;
        int unfinished;
    };

    // Any thread: one of `runners` has finished. Its last touch of the
    // message and of this queue: the waiter may go on and end the message at
    // once, and the connection go with it.
    void finishRunner(Runners& runners);
    // Connection thread: waits until every one of `runners` has finished,
    // handing the frames queued meanwhile to write(batch) as they come,
    // outside the lock.
    template <class WriteBatch>
    void waitForRunners(Runners& runners, WriteBatch&& write);

private:
    Pushed push(Write write);

    std::size_t bound;
    mutable std::mutex lock;
    std::condition_variable wake;
    Writes writes;
    std::size_t queuedBytes = 0;
    std::uint64_t marks = 0;
    bool isSealed = false;
    bool isOverflowed = false;
};

template <class WriteBatch>
void VnWriteQueue::waitForRunners(Runners& runners, WriteBatch&& write)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [&] { return runners.unfinished == 0 || !writes.empty(); });
        if (writes.empty())
            return;
        Writes batch;
        batch.swap(writes);
        queuedBytes = 0;
        guard.unlock();
        write(batch);
        guard.lock();
    }
}
