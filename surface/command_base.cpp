/*
 * Gives commands their defaults: one without its own apply reports failure.
 */
#include "surface/command_base.h"

namespace Surface {

CommandBase::~CommandBase() = default;

bool CommandBase::apply(PixelDataStore&, CommandList&) const
{
    return false;
}

}  // namespace Surface
