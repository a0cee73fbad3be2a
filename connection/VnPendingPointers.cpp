#include "connection/VnPendingPointers.h"

#include <QMutexLocker>

#include <utility>

std::optional<VnPendingPointers::Shape> VnPendingPointers::Handle::take() const
{
    if (!slot)
        return std::nullopt;
    QMutexLocker locker(&slot->lock);
    if (slot->newest != number)
        return std::nullopt;
    std::optional<Shape> shape = std::move(slot->waiting);
    slot->waiting.reset();
    return shape;
}

VnPendingPointers::VnPendingPointers()
{
    for (auto& slot : places)
        slot = std::make_shared<Handle::Slot>();
}

VnPendingPointers::Handle VnPendingPointers::put(std::uint8_t id, Shape shape)
{
    const std::shared_ptr<Handle::Slot>& slot = places[id];
    QMutexLocker locker(&slot->lock);
    slot->waiting = std::move(shape);
    return Handle(slot, ++slot->newest);
}

namespace {

// Under this name the handle travels in queued signals.
void registerHandleType()
{
    qRegisterMetaType<VnPendingPointers::Handle>("VnPendingPointers::Handle");
}
Q_CONSTRUCTOR_FUNCTION(registerHandleType)

}  // namespace
