// What the frames a GUI thread has not yet taken changed, folded surface by
// surface: however many frames go by, the changes to signal stay a few a
// surface and say what the frames one by one would have.

#include "session/VnSurfaceChanges.h"

#include "surface/copy_command.h"
#include "surface/create_command.h"
#include "surface/pixel_data_store.h"
#include "surface/update_command.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Writes the changes in the order given, joined by "; ", so that one string comparison covers
// kind, surface, size, region and order. No changes give an empty string.
QString described(const std::vector<VnSurfaceChanges::Change>& changes)
{
    using Kind = VnSurfaceChanges::Change::Kind;
    QStringList lines;
    for (const VnSurfaceChanges::Change& c : changes) {
        const QString size = QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height());
        switch (c.kind) {
            case Kind::Detached:
                lines << QStringLiteral("detached %1").arg(c.surface);
                break;
            case Kind::Attached:
                lines << QStringLiteral("attached %1 %2").arg(c.surface).arg(size);
                break;
            case Kind::Resized:
                lines << QStringLiteral("resized %1 %2").arg(c.surface).arg(size);
                break;
            case Kind::Contents: {
                QStringList rects;
                // A QRegion iterates over rectangles that do not overlap, so areas it has merged
                // appear as one: two 1x1 pixels side by side read "0,0 2x1".
                for (const QRect& r : c.region)
                    rects << QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
                lines << QStringLiteral("contents %1 %2").arg(c.surface).arg(rects.join(QLatin1Char(' ')));
                break;
            }
        }
    }
    return lines.join(QLatin1String("; "));
}

// Each case plays its calls into an accumulator and takes the result once, as a GUI thread would
// after missing all those frames.
TEST(SurfaceChanges, LaterChangesFoldIntoEarlierOnes)
{
    struct Case {
        const char* name;
        std::function<void(VnSurfaceChanges&)> frames;
        const char* changes;
    };
    const Case cases[] = {
        {"a new surface and its first pixels",
         [](VnSurfaceChanges& c) {
             // Attaching does not swallow the pixels that follow; both are reported, the attach
             // first.
             c.attach(5, QSize(640, 480));
             c.changeContents(5, QRect(10, 10, 64, 64));
         },
         "attached 5 640x480; contents 5 10,10 64x64"},
        {"frame after frame of updates, one region",
         [](VnSurfaceChanges& c) {
             // The x runs through 0, 10, 20, 30 and 40, so 500 updates cover five touching tiles
             // that join into one 50x10 rectangle.
             for (int frame = 0; frame < 500; ++frame)
                 c.changeContents(0, QRect(frame % 5 * 10, 0, 10, 10));
         },
         "contents 0 0,0 50x10"},
        {"destroyed and made again",
         [](VnSurfaceChanges& c) {
             // These pixels belong to the life that ends on the next line, so the detach drops
             // them. The detach itself stays, because surface 5 was there before the batch.
             c.changeContents(5, QRect(0, 0, 8, 8));
             c.detach(5);
             c.attach(5, QSize(320, 240));
         },
         "detached 5; attached 5 320x240"},
        {"a life the GUI never heard of",
         [](VnSurfaceChanges& c) {
             // The surface is attached within the batch, so its detach cancels everything since,
             // the attach included.
             c.attach(7, QSize(64, 64));
             c.changeContents(7, QRect(0, 0, 8, 8));
             c.resize(7, QSize(32, 32));
             c.detach(7);
         },
         ""},
        {"a life the GUI knew, and a new one begun and ended",
         [](VnSurfaceChanges& c) {
             // The first detach ends a surface known before the batch and has to be reported. The
             // two lives after it begin and end unseen and leave no trace.
             c.detach(3);
             c.attach(3, QSize(64, 64));
             c.detach(3);
             c.attach(3, QSize(16, 16));
             c.detach(3);
         },
         "detached 3"},
        {"a new size repaints all that came before it",
         [](VnSurfaceChanges& c) {
             // The resizes drop this area and keep only the last size, 300x300. The contents
             // changed after them are still reported separately.
             c.changeContents(2, QRect(0, 0, 8, 8));
             for (int frame = 1; frame <= 300; ++frame)
                 c.resize(2, QSize(frame, frame));
             c.changeContents(2, QRect(1, 1, 2, 2));
         },
         "resized 2 300x300; contents 2 1,1 2x2"},
        {"surfaces in the order they first changed",
         [](VnSurfaceChanges& c) {
             // Surface 2 keeps its place at the front although it changes again after surface 4
             // appears; the second pixel joins the first in the earlier entry.
             c.changeContents(2, QRect(0, 0, 1, 1));
             c.attach(4, QSize(8, 8));
             c.changeContents(2, QRect(1, 0, 1, 1));
             c.detach(1);
         },
         "contents 2 0,0 2x1; attached 4 8x8; detached 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh accumulator for each case, so no surface counts as known from the case before.
        VnSurfaceChanges changes;
        c.frames(changes);
        EXPECT_EQ(described(changes.take()), QString::fromLatin1(c.changes));
        // Taking hands the changes over and leaves nothing behind, so a second take reports none
        // of them twice.
        EXPECT_TRUE(changes.isEmpty());
        EXPECT_EQ(described(changes.take()), QString());
    }
}

// A changed area of many pieces is held as its bounding rectangle past the
// bound: a repaint of more, never less.
TEST(SurfaceChanges, ManyPiecesAreHeldAsTheirBounds)
{
    VnSurfaceChanges changes;
    // A checkerboard: odd rows start at x = 1, which gives 50 pixels in each of 100 rows. No two
    // of the 5000 share an edge, so the region cannot merge them and has to pass the bound.
    for (int y = 0; y < 100; ++y)
        for (int x = y % 2; x < 100; x += 2)
            changes.changeContents(0, QRect(x, y, 1, 1));
    const std::vector<VnSurfaceChanges::Change> taken = changes.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_LE(taken.front().region.rectCount(), VnSurfaceChanges::MostRects);
    // The outermost pixels, (0,0) and (99,99), are both set, so the bounds are the full 100x100.
    EXPECT_EQ(taken.front().region.boundingRect(), QRect(0, 0, 100, 100));
}

// The records that applying commands leaves, read as the changes they are:
// a copy changes its destination where it lands.
TEST(SurfaceChanges, RecordsOfAppliedCommands)
{
    // The commands share one store and append to one list of records, so their order matters: both
    // surfaces have to exist before the update and the copy name them.
    Surface::PixelDataStore store;
    Surface::CommandList records;
    ASSERT_TRUE(Surface::CreateCommand(2, QSize(100, 100), QImage::Format_ARGB32).apply(store, records));
    ASSERT_TRUE(Surface::CreateCommand(3, QSize(100, 100), QImage::Format_ARGB32).apply(store, records));
    auto picture = std::make_shared<QImage>(QSize(10, 10), QImage::Format_ARGB32);
    picture->fill(Qt::red);
    ASSERT_TRUE(Surface::UpdateCommand(2, picture, QRegion(0, 0, 10, 10), QPoint(0, 0), false).apply(store, records));
    // The copied area starts at 0,0 in surface 2 and lands at 5,5 in surface 3, which is where the
    // change is expected. The source gets no further entry.
    ASSERT_TRUE(Surface::CopyCommand(2, QRegion(0, 0, 10, 10), 3, QPoint(5, 5)).apply(store, records));
    VnSurfaceChanges changes;
    // Both creates come first in the records, yet the result is grouped by surface: the contents
    // of 2 join its own attach, ahead of surface 3.
    changes.add(records);
    EXPECT_EQ(described(changes.take()),
              QStringLiteral("attached 2 100x100; contents 2 0,0 10x10; attached 3 100x100; contents 3 5,5 10x10"));
}

}  // namespace
