/*
 * Two indexes are kept in step: a hash from window id to record, and an ordered map from a growing
 * arrival number to the id, whose first element is the oldest window. Each record holds its
 * arrival number, so removal by id can erase from both. A running total of picture bytes follows
 * each change.
 */
#include "channels/VnWaitingWindows.h"

#include "channels/LogCategories.h"

#include <QDebug>

void VnWaitingWindows::add(uint id, Window window)
{
    // An id that already waits keeps its first record and its place in the order.
    if (isFull() || windows.contains(id))
        return;
    iconBytes += bytesOf(window.icons);
    const quint64 arrival = nextArrival++;
    arrivals.emplace(arrival, id);
    windows.insert(id, Entry{std::move(window), arrival});
}

std::pair<uint, VnWaitingWindows::Window> VnWaitingWindows::takeOldest()
{
    const uint id = arrivals.begin()->second;
    const auto entry = windows.find(id);
    Window window = std::move(entry->window);
    // Counted from the local copy, since the entry's icons were just moved out.
    iconBytes -= bytesOf(window.icons);
    arrivals.erase(arrivals.begin());
    windows.erase(entry);
    return {id, std::move(window)};
}

void VnWaitingWindows::remove(uint id)
{
    const auto entry = windows.find(id);
    if (entry == windows.end())
        return;
    iconBytes -= bytesOf(entry->window.icons);
    arrivals.erase(entry->arrival);
    windows.erase(entry);
}

void VnWaitingWindows::clear()
{
    windows.clear();
    arrivals.clear();
    iconBytes = 0;
}

bool VnWaitingWindows::keepPlace(uint id, QRect place)
{
    return change(id, [&](Window& window) { window.place = place; });
}

bool VnWaitingWindows::keepTitle(uint id, const QString& title)
{
    return change(id, [&](Window& window) { window.title = title; });
}

bool VnWaitingWindows::keepSurface(uint id, Surface surface)
{
    return change(id, [&](Window& window) { window.surface = surface; });
}

bool VnWaitingWindows::keepIcons(uint id, Icons icons)
{
    const auto entry = windows.find(id);
    if (entry == windows.end())
        return false;
    std::optional<Icons>& kept = entry->window.icons;
    // The old icons leave the total first: with 60 MiB held, 10 of them here, a new 12 MiB set is
    // measured against 50 and fits under 64.
    iconBytes -= bytesOf(kept);
    const std::size_t bytes = bytesOf(icons);
    if (bytes > MaximumIconBytes - iconBytes) {
        if (!iconsRefused)
            qCWarning(multiWindowLog) << "The icons of the windows waiting to be shown hold more than"
                                      << MaximumIconBytes << "bytes; further ones show the application's icon";
        iconsRefused = true;
        // Holds no pictures, so the total needs no addition.
        kept = Icons{true, {}};
        return true;
    }
    // Accepted icons rearm the warning for the next refusal.
    iconsRefused = false;
    iconBytes += bytes;
    kept = std::move(icons);
    return true;
}

std::size_t VnWaitingWindows::bytesOf(const std::optional<Icons>& icons)
{
    std::size_t bytes = 0;
    if (icons) {
        for (const Protocol::BytesView picture : icons->pictures)
            bytes += picture.size();
    }
    return bytes;
}
