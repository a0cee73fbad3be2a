/*
 * Erases a surface from the store; an unknown id gives false and no record.
 */
#include "surface/destroy_command.h"

#include "surface/pixel_data_store.h"

namespace Surface {

DestroyCommand::DestroyCommand(int id) : id(id) {}

bool DestroyCommand::apply(PixelDataStore& store, CommandList& applied) const
{
    return recordCopyIf(store.destroy(id), *this, applied);
}

}  // namespace Surface
