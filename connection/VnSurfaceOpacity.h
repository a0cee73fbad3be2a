#pragma once

#include <QRegion>

#include <set>
#include <unordered_set>

namespace Surface {
class CommandBase;
class PixelDataStore;
}  // namespace Surface

// Which surfaces hold opaque pixels only, followed command by command as the
// queue is applied, so that a view can copy such a surface instead of
// blending it over its background. A surface is opaque when created or
// resized (both fill black and draw over it), stays so through copies
// (drawn over opaque pixels) and updates whose picture is opaque, and
// becomes opaque again by an opaque update of all of it; any other update
// may leave translucent pixels. When unsure it says translucent, which only
// costs the view the blending.
//
// Not thread-safe: the owner applies and asks under the lock that guards
// the store.
class VnSurfaceOpacity {
public:
    // A queued update whose picture is opaque wherever its region reaches.
    void noteOpaqueUpdate(const Surface::CommandBase* update);
    // A queued update that is dropped before it is applied.
    void forgetNote(const Surface::CommandBase* update);
    // After `command` has been applied to `store` successfully.
    void applied(const Surface::CommandBase& command, const Surface::PixelDataStore& store);
    // Once the queue is applied and emptied: the notes name commands that
    // are gone.
    void forgetNotes();

    bool isOpaque(int surface) const { return opaque.count(surface) != 0; }

private:
    void appliedUpdate(const Surface::CommandBase& update, int surface, const QRegion& region,
                       const Surface::PixelDataStore& store);

    std::set<int> opaque;
    std::unordered_set<const Surface::CommandBase*> opaqueUpdates;
};
