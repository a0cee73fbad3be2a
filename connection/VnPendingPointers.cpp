#include "connection/VnPendingPointers.h"

#include <QMutexLocker>

bool VnPendingPointers::startWaiting()
{
    return !std::exchange(waiting, true);
}

bool VnPendingPointers::create(std::uint8_t id, Shape shape)
{
    QMutexLocker locker(&lock);
    const bool loaded = !shape.image.isNull();
    held[id] = loaded;
    if (loaded)
        shown = Shown{false, id};
    else if (!shown.system && shown.id == id)
        shown = Shown{};
    waitingShapes[id] = std::move(shape);
    return startWaiting();
}

bool VnPendingPointers::select(std::uint8_t id)
{
    QMutexLocker locker(&lock);
    if (held[id])
        shown = Shown{false, id};
    return startWaiting();
}

bool VnPendingPointers::selectSystem()
{
    QMutexLocker locker(&lock);
    shown = Shown{};
    return startWaiting();
}

std::optional<VnPendingPointers::Changes> VnPendingPointers::take()
{
    QMutexLocker locker(&lock);
    if (!std::exchange(waiting, false))
        return std::nullopt;
    Changes changes;
    for (std::size_t id = 0; id < waitingShapes.size(); ++id) {
        if (std::optional<Shape>& shape = waitingShapes[id]) {
            changes.shapes.emplace_back(std::uint8_t(id), std::move(*shape));
            shape.reset();
        }
    }
    changes.shown = shown;
    return changes;
}
