/*
 * Keeps a set of surface ids known to be opaque, changed as each command is applied, and a set of
 * noted update addresses that decides which way an update changes it.
 */
#include "connection/VnSurfaceOpacity.h"

#include "surface/cell_update_command.h"
#include "surface/create_command.h"
#include "surface/destroy_command.h"
#include "surface/pixel_data_store.h"
#include "surface/resize_command.h"
#include "surface/update_command.h"

void VnSurfaceOpacity::noteOpaqueUpdate(const Surface::CommandBase* update)
{
    opaqueUpdates.insert(update);
}

void VnSurfaceOpacity::forgetNote(const Surface::CommandBase* update)
{
    // Erasing an address that was never noted does nothing, so translucent updates can be passed
    // too.
    opaqueUpdates.erase(update);
}

void VnSurfaceOpacity::applied(const Surface::CommandBase& command, const Surface::PixelDataStore& store)
{
    if (const auto* create = dynamic_cast<const Surface::CreateCommand*>(&command)) {
        opaque.insert(create->id);
    } else if (const auto* resize = dynamic_cast<const Surface::ResizeCommand*>(&command)) {
        opaque.insert(resize->id);
    } else if (const auto* destroy = dynamic_cast<const Surface::DestroyCommand*>(&command)) {
        opaque.erase(destroy->id);
    } else if (const auto* update = dynamic_cast<const Surface::UpdateCommand*>(&command)) {
        appliedUpdate(command, update->id, update->region, store);
    } else if (const auto* cells = dynamic_cast<const Surface::CellUpdateCommand*>(&command)) {
        appliedUpdate(command, cells->id, cells->region, store);
    }
    // A copy draws over what is there: an opaque target stays opaque, and a
    // translucent one is still taken for translucent.
}

void VnSurfaceOpacity::appliedUpdate(const Surface::CommandBase& update, int surface, const QRegion& region,
                                     const Surface::PixelDataStore& store)
{
    // Without a note even a one-pixel update costs the whole surface its mark.
    if (opaqueUpdates.count(&update) == 0) {
        opaque.erase(surface);
        return;
    }
    const auto image = store.image(surface);
    // On a 100x100 image, a region of 100x60 leaves 100x40 uncovered, so the surface keeps
    // whichever state it had.
    if (image && (QRegion(image->rect()) - region).isEmpty())
        opaque.insert(surface);
}

void VnSurfaceOpacity::forgetNotes()
{
    // A later command allocated at an old address would otherwise pass for opaque.
    opaqueUpdates.clear();
}
