#pragma once

#include "surface/command_base.h"

#include <QRegion>

namespace Surface {

// A statement about `region` of surface `id` that changes no pixel. With
// `unchanged` the region holds the same pixels as before and the mark is
// recorded as it is (the surface need not exist); without it the region is to
// be taken as changed, and is recorded as an update of the stored pixels.
class MarkCommand : public CommandBase {
public:
    MarkCommand(int id, QRegion region, bool unchanged);
    bool apply(PixelDataStore& store, CommandList& applied) const override;

    const int id;
    const QRegion region;
    const bool unchanged;
};

}  // namespace Surface
