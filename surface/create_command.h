#pragma once

#include "surface/command_base.h"

#include <QImage>
#include <QSize>

namespace Surface {

// A new surface, filled with opaque black; refused when `id` exists.
class CreateCommand : public CommandBase {
public:
    CreateCommand(int id, QSize size, QImage::Format format);
    bool apply(PixelDataStore& store, CommandList& applied) const override;

    const int id;
    const QSize size;
    const QImage::Format format;
};

}  // namespace Surface
