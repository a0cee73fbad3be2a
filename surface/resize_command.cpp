/*
 * Resizes one surface through the store and passes the outcome, with this command, to
 * recordCopyIf.
 */
#include "surface/resize_command.h"

#include "surface/pixel_data_store.h"

namespace Surface {

ResizeCommand::ResizeCommand(int id, QSize size) : id(id), size(size) {}

bool ResizeCommand::apply(PixelDataStore& store, CommandList& applied) const
{
    return recordCopyIf(store.resize(id, size), *this, applied);
}

}  // namespace Surface
