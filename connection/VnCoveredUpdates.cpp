/*
 * Finds the queued updates that a new region hides, by comparing it with a short history per
 * surface that add fills and barrier forgets.
 */
#include "connection/VnCoveredUpdates.h"

namespace {

bool covers(const QRegion& later, const QRegion& earlier)
{
    const QRect bounds = later.boundingRect();
    // A cheap way out: a region reaching past the later one's bounds cannot be covered, and no
    // region is subtracted.
    if (!bounds.contains(earlier.boundingRect()))
        return false;
    // A single rectangle covers whatever lies within it; anything else is
    // looked at rectangle by rectangle.
    return later.rectCount() == 1 || (earlier - later).isEmpty();
}

}  // namespace

std::vector<VnCoveredUpdates::Queued> VnCoveredUpdates::takeCovered(int surface, const QRegion& region)
{
    std::vector<Queued> covered;
    const auto found = recent.find(surface);
    if (found == recent.end())
        return covered;
    std::deque<Queued>& updates = found->second;
    // erase returns the element after the erased one, already looked at, so the next decrement
    // lands on the next older update.
    for (auto it = updates.end(); it != updates.begin();) {
        --it;
        if (covers(region, it->region)) {
            covered.push_back(*it);
            it = updates.erase(it);
        }
    }
    return covered;
}

void VnCoveredUpdates::add(int surface, const Queued& queued)
{
    std::deque<Queued>& updates = recent[surface];
    updates.push_back(queued);
    if (updates.size() > Looked)
        updates.pop_front();
}

void VnCoveredUpdates::barrier(int surface)
{
    recent.erase(surface);
}
