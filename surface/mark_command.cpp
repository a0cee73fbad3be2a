/*
 * Turns a statement about a region into a record without writing pixels: the mark itself, or an
 * update sharing the stored image.
 */
#include "surface/mark_command.h"

#include "surface/pixel_data_store.h"
#include "surface/update_command.h"

namespace Surface {

MarkCommand::MarkCommand(int id, QRegion region, bool unchanged)
    : id(id), region(std::move(region)), unchanged(unchanged)
{
}

bool MarkCommand::apply(PixelDataStore& store, CommandList& applied) const
{
    if (unchanged)
        return recordCopyIf(true, *this, applied);
    auto stored = store.image(id);
    if (!stored)
        return false;
    // Shared ownership keeps the image alive for this record even after the surface is destroyed.
    applied.push_front(std::make_shared<UpdateCommand>(id, std::move(stored), region, QPoint(0, 0), true));
    return true;
}

}  // namespace Surface
