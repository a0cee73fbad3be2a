#pragma once

#include "surface/command_base.h"

#include <QRegion>

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

// The queued updates of a frame that a later update may make needless.
// Every update the connection queues replaces the pixels of its region,
// alpha included, so one whose region a later update of the same surface
// covers wholly leaves no trace once both are applied, unless a command
// between them reads the surface or changes it otherwise (a copy from or to
// it, a resize, its destruction or creation). Such a command is a barrier:
// nothing before it is dropped.
//
// Per surface only the most recent updates since the last barrier are kept
// for the look, so that the cost of each update stays constant however many
// the frame holds.
class VnCoveredUpdates {
public:
    struct Queued {
        Surface::CommandList::iterator command;
        const Surface::CommandBase* update = nullptr;
        QRegion region;         // what it draws
        std::size_t bytes = 0;  // what the frame's bound counts for it
    };

    // How many of a surface's most recent updates are looked at.
    static constexpr std::size_t Looked = 8;

    // The queued updates of `surface` that `region` covers wholly, newest
    // first; they are forgotten here, and the caller drops them.
    std::vector<Queued> takeCovered(int surface, const QRegion& region);
    void add(int surface, const Queued& queued);
    // A command that reads or changes `surface` other than by an update.
    void barrier(int surface);
    // The queue was applied: nothing is queued any more.
    void clear() { recent.clear(); }

private:
    std::map<int, std::deque<Queued>> recent;  // oldest first, at most Looked
};
