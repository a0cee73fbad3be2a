#pragma once

#include <QImage>
#include <QMetaType>
#include <QMutex>
#include <QPoint>
#include <QSize>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// Pointer shapes on their way from the connection thread to the thread that
// shows them. A burst of shapes for one id would pile up decoded pictures
// there, each of them pointless once the next one of its id has come: only
// the newest one of each id waits, so what waits is bounded by the id space.
class VnPendingPointers {
public:
    // Pointers are small: larger pictures are taken as pictures that do
    // not load. X servers and cursor themes show cursors of 256x256 at most.
    static constexpr QSize LargestPointer{256, 256};

    struct Shape {
        QPoint hotspot;
        QImage image;  // null: a picture that did not load
    };

    // One shape sent on: what its receiver takes.
    class Handle {
    public:
        Handle() = default;
        // Any thread. The shape, when no newer one of its id has come since
        // and it was not taken before; taken once.
        std::optional<Shape> take() const;

    private:
        friend class VnPendingPointers;
        struct Slot;
        Handle(std::shared_ptr<Slot> slot, std::uint64_t number) : slot(std::move(slot)), number(number) {}

        std::shared_ptr<Slot> slot;
        std::uint64_t number = 0;
    };

    VnPendingPointers();

    // Keeps the shape as the one of its id that waits, in place of an older
    // one still waiting.
    Handle put(std::uint8_t id, Shape shape);

private:
    std::array<std::shared_ptr<Handle::Slot>, 256> places;
};

struct VnPendingPointers::Handle::Slot {
    QMutex lock;
    std::uint64_t newest = 0;
    std::optional<Shape> waiting;
};

Q_DECLARE_METATYPE(VnPendingPointers::Handle)
