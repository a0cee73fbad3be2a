#pragma once

#include "surface/command_base.h"

#include <QRegion>
#include <QSize>

#include <map>
#include <vector>

// What the frames applied since the GUI last looked changed, surface by
// surface, in the form the GUI signals it: the surface went, it was made
// (and at what size), its last size, and where its pixels changed. A GUI
// thread that cannot keep up (a display that stopped reading) finds the
// changes of every frame it missed folded into one of these, which holds a
// few entries a surface however many frames went by: a later change takes
// in or drops what an earlier one said of the same surface.
//
// Guarded by the owner (the store's lock).
class VnSurfaceChanges {
public:
    struct Change {
        enum class Kind { Detached, Attached, Resized, Contents };
        Kind kind;
        int surface;
        QSize size;      // Attached, Resized
        QRegion region;  // Contents, in surface coordinates
    };

    // Past this many rectangles the changed area of a surface is held as its
    // bounding rectangle: it is repainted, never drawn from.
    static constexpr int MostRects = 4096;

    // The records that applying commands made, newest first.
    void add(const Surface::CommandList& records);
    // Every change since the last take, in the order to signal them: the
    // surfaces in the order they first changed, each one's changes in the
    // order detached, attached, resized, contents.
    std::vector<Change> take();
    bool isEmpty() const { return order.empty(); }

    void detach(int surface);
    void attach(int surface, QSize size);
    void resize(int surface, QSize size);
    void changeContents(int surface, const QRegion& region);

private:
    struct Pending {
        bool detached = false;  // a life the GUI knew ended
        bool attached = false;  // a life the GUI has not heard of began
        QSize attachedSize;
        bool resized = false;
        QSize size;
        QRegion contents;
    };

    Pending& pendingOf(int surface);

    std::vector<int> order;
    std::map<int, Pending> pending;
};
