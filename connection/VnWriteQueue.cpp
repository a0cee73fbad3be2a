#include "connection/VnWriteQueue.h"

#include <utility>

VnWriteQueue::VnWriteQueue(std::size_t boundBytes) : bound(boundBytes) {}

VnWriteQueue::Pushed VnWriteQueue::push(std::vector<char> frame, bool last)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (isSealed)
        return Pushed::Dropped;
    if (queuedBytes + frame.size() > bound) {
        isOverflowed = true;
        return Pushed::Dropped;
    }
    isSealed = last;
    queuedBytes += frame.size();
    const bool first = writes.empty();
    writes.push_back(Write{Write::Kind::Frame, std::move(frame), 0});
    // Under the lock: once it is released, the waiter may return and the
    // queue go.
    wake.notify_one();
    return first ? Pushed::First : Pushed::Behind;
}

VnWriteQueue::Pushed VnWriteQueue::pushClose()
{
    return push(Write{Write::Kind::Close, {}, 0});
}

std::uint64_t VnWriteQueue::pushMark(Pushed& pushed)
{
    const std::lock_guard<std::mutex> guard(lock);
    if (isSealed) {
        pushed = Pushed::Dropped;
        return 0;
    }
    // Numbered under the lock it is queued under: marks leave in the order
    // of their numbers.
    const std::uint64_t number = ++marks;
    const bool first = writes.empty();
    writes.push_back(Write{Write::Kind::Mark, {}, number});
    wake.notify_one();
    pushed = first ? Pushed::First : Pushed::Behind;
    return number;
}

VnWriteQueue::Pushed VnWriteQueue::push(Write write)
{
    const std::lock_guard<std::mutex> guard(lock);
    const bool first = writes.empty();
    writes.push_back(std::move(write));
    wake.notify_one();
    return first ? Pushed::First : Pushed::Behind;
}

VnWriteQueue::Writes VnWriteQueue::take()
{
    Writes batch;
    const std::lock_guard<std::mutex> guard(lock);
    batch.swap(writes);
    queuedBytes = 0;
    return batch;
}

bool VnWriteQueue::waiting() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return !writes.empty();
}

std::size_t VnWriteQueue::bytes() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return queuedBytes;
}

bool VnWriteQueue::overflowed() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return isOverflowed;
}

bool VnWriteQueue::sealed() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return isSealed;
}

void VnWriteQueue::finishRunner(Runners& runners)
{
    const std::lock_guard<std::mutex> guard(lock);
    --runners.unfinished;
    // Under the lock, as in push: the waiter cannot see the count reach zero
    // before this runner is done with the condition variable.
    wake.notify_one();
}
