#pragma once

#include "surface/command_base.h"

#include <QSize>

namespace Surface {

// A new size for a surface; the old pixels stay at the top left.
class ResizeCommand : public CommandBase {
public:
    ResizeCommand(int id, QSize size);
    bool apply(PixelDataStore& store, CommandList& applied) const override;

    const int id;
    const QSize size;
};

}  // namespace Surface
