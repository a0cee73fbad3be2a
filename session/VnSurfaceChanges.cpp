/*
 * Folds the records of applied commands into one pending entry a surface, then hands the entries
 * out as a list of changes. Each record that matters ends in detach, attach, resize or
 * changeContents, which overwrite or extend the entry that pendingOf() finds or makes. The order
 * list and the map name the same surfaces, so take() empties both together.
 */
#include "session/VnSurfaceChanges.h"

#include "surface/copy_command.h"
#include "surface/create_command.h"
#include "surface/destroy_command.h"
#include "surface/resize_command.h"
#include "surface/update_command.h"

#include <algorithm>

void VnSurfaceChanges::add(const Surface::CommandList& records)
{
    // Walked from the back, oldest first, because folding depends on the order of events: with a
    // create and then an update taken the wrong way round, attach() would clear the updated
    // region.
    for (auto record = records.crbegin(); record != records.crend(); ++record) {
        const Surface::CommandBase* command = record->get();
        // Records of other kinds change nothing here. A copy counts for its destination only: a
        // region at x 10 with an offset of 50 is noted at x 60.
        if (const auto* create = dynamic_cast<const Surface::CreateCommand*>(command))
            attach(create->id, create->size);
        else if (const auto* resized = dynamic_cast<const Surface::ResizeCommand*>(command))
            resize(resized->id, resized->size);
        else if (const auto* destroy = dynamic_cast<const Surface::DestroyCommand*>(command))
            detach(destroy->id);
        else if (const auto* copy = dynamic_cast<const Surface::CopyCommand*>(command))
            changeContents(copy->dstId, copy->region.translated(copy->offset));
        else if (const auto* update = dynamic_cast<const Surface::UpdateCommand*>(command))
            changeContents(update->id, update->region);
    }
}

VnSurfaceChanges::Pending& VnSurfaceChanges::pendingOf(int surface)
{
    // An existing entry is left as it is, so a surface is listed once and keeps its first place.
    const auto [found, made] = pending.try_emplace(surface);
    if (made)
        order.push_back(surface);
    return found->second;
}

void VnSurfaceChanges::detach(int surface)
{
    Pending& changes = pendingOf(surface);
    // A life that began since the GUI last looked ends unheard of; one the
    // GUI knew ends here, whatever it did meanwhile.
    if (changes.attached)
        changes.attached = false;
    else
        changes.detached = true;
    // For a surface the GUI knew, destroy, create, destroy leaves just one Detached; create and
    // destroy alone leave nothing to signal.
    changes.resized = false;
    changes.contents = QRegion();
}

void VnSurfaceChanges::attach(int surface, QSize size)
{
    Pending& changes = pendingOf(surface);
    // A detached mark stays, so a known surface destroyed and made again is signalled as Detached,
    // then Attached.
    changes.attached = true;
    changes.attachedSize = size;
    changes.resized = false;
    changes.contents = QRegion();
}

void VnSurfaceChanges::resize(int surface, QSize size)
{
    Pending& changes = pendingOf(surface);
    // A new size repaints the whole surface: what changed before it is moot.
    changes.resized = true;
    // Kept apart from attachedSize: a surface made at 800 by 600 and resized to 1024 by 768 gives
    // Attached with the first size, then Resized with the second.
    changes.size = size;
    changes.contents = QRegion();
}

void VnSurfaceChanges::changeContents(int surface, const QRegion& region)
{
    // Tested before pendingOf(), which would list the surface with nothing to signal.
    if (region.isEmpty())
        return;
    Pending& changes = pendingOf(surface);
    changes.contents += region;
    // At 4096 rectangles the region is still exact; one more makes it a single rectangle, to which
    // later changes are added.
    if (changes.contents.rectCount() > MostRects)
        changes.contents = changes.contents.boundingRect();
}

std::vector<VnSurfaceChanges::Change> VnSurfaceChanges::take()
{
    using Kind = Change::Kind;
    std::vector<Change> changes;
    for (const int surface : order) {
        const Pending& p = pending[surface];
        if (p.detached)
            changes.push_back({Kind::Detached, surface, {}, {}});
        if (p.attached)
            changes.push_back({Kind::Attached, surface, p.attachedSize, {}});
        if (p.resized)
            changes.push_back({Kind::Resized, surface, p.size, {}});
        if (!p.contents.isEmpty())
            changes.push_back({Kind::Contents, surface, {}, p.contents});
    }
    order.clear();
    pending.clear();
    return changes;
}
