#pragma once

#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QSize>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Pointer shapes, and the pointer to show, on their way from the connection
// thread to the thread that shows them. A server may send pointer messages
// far faster than that thread makes and sets cursors: what waits is the
// newest shape of each id (bounded by the id space, each picture pointless
// once the next one of its id has come) and the pointer to show after all of
// them, never a queue of messages.
//
// Whether selecting a cached id shows anything depends on the shapes the
// receiver holds (an id without a shape selects nothing), so this keeps the
// same account: which ids hold a shape after every create so far. It agrees
// with the receiver as long as the receiver's shapes come from here alone.
class VnPendingPointers {
public:
    // Pointers are small: larger pictures are taken as pictures that do
    // not load. X servers and cursor themes show cursors of 256x256 at most.
    static constexpr QSize LargestPointer{256, 256};

    struct Shape {
        QPoint hotspot;
        QImage image;  // null: a picture that did not load
    };

    // The pointer shown: the system's (the default cursor) or an id's shape.
    struct Shown {
        bool system = true;
        std::uint8_t id = 0;

        bool operator==(const Shown& other) const { return system == other.system && id == other.id; }
    };

    // What changed since the receiver last took it.
    struct Changes {
        // The newest shape of each id created meanwhile, by id; a null
        // picture leaves the id without a shape.
        std::vector<std::pair<std::uint8_t, Shape>> shapes;
        // The pointer to show once the shapes are in place.
        Shown shown;
    };

    // Connection thread; each returns true when nothing waited before, and
    // the receiver is to be told.
    //
    // The id's shape, shown when its picture loaded; one that did not load
    // leaves the id without a shape, and the system's pointer is shown if
    // the id's was.
    bool create(std::uint8_t id, Shape shape);
    // The id's shape, when it holds one; otherwise nothing changes.
    bool select(std::uint8_t id);
    bool selectSystem();

    // Any thread. What changed since the last take, or nothing.
    std::optional<Changes> take();

private:
    // Under the lock: something waits now; whether nothing did.
    bool startWaiting();

    QMutex lock;
    std::bitset<256> held;
    Shown shown;
    std::array<std::optional<Shape>, 256> waitingShapes;
    bool waiting = false;
};
