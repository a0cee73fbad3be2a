#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The surfaces whose stored pixels a reader (the GUI, painting) is reading
// outside the store's lock, sharing them with the store, and the wait of a
// write into those pixels for the read to end. Written meanwhile, the
// pixels would be copied whole first (they are shared) and the read would
// still see them as they were, or, written in place, the read would see part
// of the next frame. A change that replaces an image whole does not wait.
class VnSurfaceReads {
public:
    // Under the store's lock, before the read.
    void begin(int surface);
    // Once the reader holds nothing of the surface's image any more.
    void end(int surface);
    // Under the store's lock: returns once no read of `surface` is under way,
    // calling `whileWaiting` about every millisecond meanwhile.
    void waitFor(int surface, const std::function<void()>& whileWaiting);

private:
    static constexpr int WaitSliceMs = 1;

    bool isRead(int surface) const;

    std::mutex mutex;
    std::condition_variable ended;
    std::vector<int> reading;
};
