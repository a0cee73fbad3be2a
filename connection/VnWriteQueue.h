#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

// The frames waiting to be written on the connection thread, oldest first,
// and the decode runners' finishing count, under one lock, so that the
// connection thread can wait for a message's runners and still write the
// frames other threads ask for meanwhile: a key typed while a frame decodes
// goes out at once instead of after the frame.
//
// Only the connection thread takes frames, so they leave in the order they
// were queued.
class VnWriteQueue {
public:
    // One frame to write, or the closing of the socket after the frames
    // queued before it.
    struct Write {
        std::vector<char> frame;
        bool close = false;
    };
    using Writes = std::deque<Write>;

    // Any thread. True when the queue was empty: the caller then has the
    // connection thread take it (later frames ride along with this one).
    bool push(std::vector<char> frame);
    bool pushClose();
    // Connection thread: everything queued, oldest first.
    Writes take();

    // Any thread: one decode runner has finished. Its last touch of the
    // message: the waiter may go on and end the message at once.
    void finishRunner();
    // Connection thread: waits until `runners` runners have finished since
    // the last wait returned, handing the frames queued meanwhile to
    // write(batch) as they come, outside the lock.
    template <class WriteBatch>
    void waitForRunners(int runners, WriteBatch&& write);

private:
    bool push(Write write);

    std::mutex lock;
    std::condition_variable wake;
    Writes frames;
    int finished = 0;
};

template <class WriteBatch>
void VnWriteQueue::waitForRunners(int runners, WriteBatch&& write)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [&] { return finished >= runners || !frames.empty(); });
        if (frames.empty())
            break;
        Writes batch;
        batch.swap(frames);
        guard.unlock();
        write(batch);
        guard.lock();
    }
    finished -= runners;
}
