/*
 * Forwards a copy between surfaces to the store and records it on success.
 */
#include "surface/copy_command.h"

#include "surface/pixel_data_store.h"

namespace Surface {

CopyCommand::CopyCommand(int srcId, QRegion region, int dstId, QPoint offset)
    : srcId(srcId), region(std::move(region)), dstId(dstId), offset(offset)
{
}

bool CopyCommand::apply(PixelDataStore& store, CommandList& applied) const
{
    // The record carries ids, region and offset, not the copied pixels.
    return recordCopyIf(store.copy(srcId, region, dstId, offset), *this, applied);
}

}  // namespace Surface
