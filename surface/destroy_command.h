#pragma once

#include "surface/command_base.h"

namespace Surface {

// Removes a surface; an image that a record still shares lives on with it.
class DestroyCommand : public CommandBase {
public:
    explicit DestroyCommand(int id);
    bool apply(PixelDataStore& store, CommandList& applied) const override;

    const int id;
};

}  // namespace Surface
