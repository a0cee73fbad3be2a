#pragma once

#include "surface/command_base.h"

#include <QPoint>
#include <QRegion>

namespace Surface {

// Copies `region` (source coordinates) of surface `srcId` to `region` moved by
// `offset` in surface `dstId`, which may be the same surface. Refused, with a
// warning, when either area leaves its surface.
class CopyCommand : public CommandBase {
public:
    CopyCommand(int srcId, QRegion region, int dstId, QPoint offset);
    bool apply(PixelDataStore& store, CommandList& applied) const override;

    const int srcId;
    const QRegion region;
    const int dstId;
    const QPoint offset;
};

}  // namespace Surface
