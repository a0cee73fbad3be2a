#include "connection/VnSurfaceOpacity.h"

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
        if (opaqueUpdates.count(update) == 0) {
            opaque.erase(update->id);
            return;
        }
        const auto image = store.image(update->id);
        if (image && (QRegion(image->rect()) - update->region).isEmpty())
            opaque.insert(update->id);
    }
    // A copy draws over what is there: an opaque target stays opaque, and a
    // translucent one is still taken for translucent.
}

void VnSurfaceOpacity::forgetNotes()
{
    opaqueUpdates.clear();
}
