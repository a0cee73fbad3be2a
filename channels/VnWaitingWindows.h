#pragma once

#include "protocol/packed_list.h"
#include "protocol/types.h"

#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// The server's windows that wait for room to be shown, oldest first, with
// what each will show once it is: the newest of what the server's updates
// gave it meanwhile. The channel's table keeps the rest of such a window
// (owner, geometry, show state) as it does for a shown one.
//
// Each update replaces what it changes, so a window that waits long costs
// no more than one that waits briefly. A record is small but for the icon's
// pictures, which are bounded over all the records together.
class VnWaitingWindows {
public:
    struct Icons {
        bool application = false;  // the application's own icon, not pictures
        Protocol::PackedList<Protocol::Blob> pictures;
    };
    struct Surface {
        uint id = 0;
        QPoint origin;
    };
    struct Window {
        Qt::WindowFlags flags;
        Protocol::Byte options = 0;  // the creating update's: the modality
        QRect place;                 // the newest rectangle the server gave
        std::optional<QString> title;
        std::optional<Icons> icons;
        std::optional<Surface> surface;
    };

    // Far more than a desktop has beside the windows it shows.
    static constexpr int MaximumWindows = 4096;
    // What the pictures of the waiting windows' icons hold together.
    static constexpr std::size_t MaximumIconBytes = std::size_t(64) << 20;

    bool isEmpty() const { return windows.isEmpty(); }
    int size() const { return windows.size(); }
    bool isFull() const { return windows.size() >= MaximumWindows; }
    bool contains(uint id) const { return windows.contains(id); }

    // The window waits from now on, after all the others; not when full.
    void add(uint id, Window window);
    // Takes the window that has waited longest; not when empty.
    std::pair<uint, Window> takeOldest();
    void remove(uint id);
    void clear();

    // Each keeps what an update changes of a waiting window; false, keeping
    // nothing, when the window does not wait.
    bool keepPlace(uint id, QRect place);
    bool keepTitle(uint id, const QString& title);
    bool keepSurface(uint id, Surface surface);
    // Pictures past the bound of all the icons are not kept (a warning is
    // logged): the window is to show the application's icon.
    bool keepIcons(uint id, Icons icons);

private:
    struct Entry {
        Window window;
        quint64 arrival = 0;
    };

    template <class Change>
    bool change(uint id, Change&& apply)
    {
        const auto entry = windows.find(id);
        if (entry == windows.end())
            return false;
        apply(entry->window);
        return true;
    }
    static std::size_t bytesOf(const std::optional<Icons>& icons);

    QHash<uint, Entry> windows;
    std::map<quint64, uint> arrivals;
    quint64 nextArrival = 0;
    std::size_t iconBytes = 0;
    // The last icons kept were refused, and it was said.
    bool iconsRefused = false;
};
