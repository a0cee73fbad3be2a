/*
 * Adds a surface to the store and records the values it was created with.
 */
#include "surface/create_command.h"

#include "surface/pixel_data_store.h"

namespace Surface {

CreateCommand::CreateCommand(int id, QSize size, QImage::Format format) : id(id), size(size), format(format) {}

bool CreateCommand::apply(PixelDataStore& store, CommandList& applied) const
{
    // A repeated id gives false and no record.
    return recordCopyIf(store.create(id, size, format), *this, applied);
}

}  // namespace Surface
