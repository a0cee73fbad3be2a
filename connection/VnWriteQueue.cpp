#include "connection/VnWriteQueue.h"

#include <utility>

bool VnWriteQueue::push(std::vector<char> frame)
{
    return push(Write{std::move(frame), false});
}

bool VnWriteQueue::pushClose()
{
    return push(Write{{}, true});
}

bool VnWriteQueue::push(Write write)
{
    bool wasEmpty = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        wasEmpty = frames.empty();
        frames.push_back(std::move(write));
    }
    wake.notify_one();
    return wasEmpty;
}

VnWriteQueue::Writes VnWriteQueue::take()
{
    Writes batch;
    const std::lock_guard<std::mutex> guard(lock);
    batch.swap(frames);
    return batch;
}

void VnWriteQueue::finishRunner()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        ++finished;
    }
    wake.notify_one();
}
