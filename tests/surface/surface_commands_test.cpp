/*
 * Applies commands to a PixelDataStore and checks what apply returns, what it leaves in the store
 * and what it adds to the CommandList. New records go to the front of that list, so index 0 is the
 * newest and older records lie behind it. One table drives the commands that forward to the store,
 * while marks, cell updates and the beforeWrite and readsAtOnce hooks have tests of their own.
 * Each test builds its own store and list, so no state passes from one test to the next.
 */
#include "surface/cell_update_command.h"
#include "surface/command_base.h"
#include "surface/copy_command.h"
#include "surface/create_command.h"
#include "surface/destroy_command.h"
#include "surface/mark_command.h"
#include "surface/pixel_data_store.h"
#include "surface/resize_command.h"
#include "surface/update_command.h"

#include "tests/support/message_log.h"
#include "tests/support/qt_printers.h"
#include "tests/surface/surface_images.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

using namespace Surface;
using namespace SurfaceTest;
using TestSupport::MessageLog;

namespace {

// A record left by an earlier frame, which no later apply may touch.
std::shared_ptr<CommandBase> earlierRecord()
{
    // Id 99 names no surface in these tests. The record is held in a list and not applied, so it
    // needs no surface behind it.
    return std::make_shared<DestroyCommand>(99);
}

// Surfaces 1 (64x48, patterned) and 2 (32x32, black).
PixelDataStore twoSurfaces()
{
    // The ids left free matter as much as those taken: the tables below expect 3 to be absent for
    // a destroy or a copy and free for a create, 5 to be free, and 7 to be absent for a mark. A
    // further surface here under one of those ids would turn those results round.
    PixelDataStore store;
    store.create(1, QSize(64, 48), QImage::Format_ARGB32);
    store.create(2, QSize(32, 32), QImage::Format_ARGB32);
    store.update(1, pattern(QSize(64, 48)), QRegion(0, 0, 64, 48), QPoint(0, 0));
    return store;
}

// Counts from the front, so 0 is the newest record. The caller has to know that the list is longer
// than `fromFront`, since advancing past the end is undefined. A record of another type fails the
// EXPECT, and if it cannot be cast at all the reference cast throws std::bad_cast, which ends the
// test instead of reading the wrong fields. The reference stays valid as long as something still
// owns the record.
template <class Command>
const Command& recordAt(const CommandList& applied, std::size_t fromFront)
{
    auto it = applied.begin();
    std::advance(it, fromFront);
    const Surface::CommandBase& command = **it;
    EXPECT_EQ(typeid(command), typeid(Command));
    return dynamic_cast<const Command&>(command);
}

TEST(SurfaceCommandsTest, BaseCommandChangesNothing)
{
    PixelDataStore store = twoSurfaces();
    // Starting with one record lets the count show a removed record as well as an added one.
    CommandList applied{earlierRecord()};
    EXPECT_FALSE(CommandBase().apply(store, applied));
    EXPECT_EQ(applied.size(), 1u);
}

// A command that forwards to the store records a new copy of itself, with the
// same fields, on success, and nothing on a refusal.
struct ForwardingCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only characters that GoogleTest accepts there.
    const char* name;
    // A factory, so that each run applies a command of its own.
    std::function<std::shared_ptr<CommandBase>()> make;
    // What apply has to return; false also means that the list must stay as it was.
    bool result;
    // Checks the record's fields against the applied command's.
    std::function<void(const CommandBase& record, const CommandBase& command)> sameFields;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const ForwardingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Turns a getter for one command type into a comparison on CommandBase, so that cases for
// different commands fit in one table. `Fields` may return anything that has operator== for
// EXPECT_EQ, such as a single id or a tuple.
template <class Command, class Fields>
std::function<void(const CommandBase&, const CommandBase&)> fieldsOf(Fields fields)
{
    return [fields](const CommandBase& record, const CommandBase& command) {
        // ASSERT leaves just this lambda, which is enough to keep a record of the wrong type from
        // reaching the cast below and throwing.
        ASSERT_EQ(typeid(record), typeid(Command));
        EXPECT_EQ(fields(dynamic_cast<const Command&>(record)), fields(dynamic_cast<const Command&>(command)));
    };
}

// A field missing from one of these getters goes unchecked, so a field added to a command has to
// be added here too.
const auto createFields =
    fieldsOf<CreateCommand>([](const CreateCommand& c) { return std::make_tuple(c.id, c.size, c.format); });
const auto destroyFields = fieldsOf<DestroyCommand>([](const DestroyCommand& c) { return c.id; });
const auto resizeFields = fieldsOf<ResizeCommand>([](const ResizeCommand& c) { return std::make_tuple(c.id, c.size); });
const auto copyFields =
    fieldsOf<CopyCommand>([](const CopyCommand& c) { return std::make_tuple(c.srcId, c.region, c.dstId, c.offset); });

class ForwardingTest : public ::testing::TestWithParam<ForwardingCase> {};

TEST_P(ForwardingTest, RecordsACopyOnlyOnSuccess)
{
    const ForwardingCase& c = GetParam();
    PixelDataStore store = twoSurfaces();
    // Kept apart from the list so that the last check can compare pointers and not merely types.
    const auto earlier = earlierRecord();
    CommandList applied{earlier};
    const auto command = c.make();

    EXPECT_EQ(command->apply(store, applied), c.result);
    if (!c.result) {
        EXPECT_EQ(applied.size(), 1u);
        return;
    }
    ASSERT_EQ(applied.size(), 2u);
    // The record must be another object than the command, or a later change to the command would
    // alter the history.
    EXPECT_NE(applied.front(), command);
    c.sameFields(*applied.front(), *command);
    // The earlier record at the back shows that the new one went in front of it.
    EXPECT_EQ(applied.back(), earlier);
}

// Two separate rectangles within a 24x24 bound, so a record that kept just the bounding rectangle
// would differ. As they stand and moved by (4, 4) they end by column and row 27, inside the 32x32
// of surface 2.
const QRegion twoRects = QRegion(0, 0, 8, 8) + QRect(20, 20, 4, 4);

// Each command appears once accepted and once refused. The refusals come from an id already in
// use, an absent surface, a width of 0 and an absent destination.
INSTANTIATE_TEST_SUITE_P(
    Commands, ForwardingTest,
    ::testing::Values(
        ForwardingCase{"Create",
                       [] { return std::make_shared<CreateCommand>(5, QSize(640, 480), QImage::Format_ARGB32); }, true,
                       createFields},
        ForwardingCase{"CreateExisting",
                       [] { return std::make_shared<CreateCommand>(1, QSize(8, 8), QImage::Format_ARGB32); }, false,
                       createFields},
        ForwardingCase{"Destroy", [] { return std::make_shared<DestroyCommand>(2); }, true, destroyFields},
        ForwardingCase{"DestroyAbsent", [] { return std::make_shared<DestroyCommand>(3); }, false, destroyFields},
        ForwardingCase{"Resize", [] { return std::make_shared<ResizeCommand>(1, QSize(100, 20)); }, true, resizeFields},
        ForwardingCase{"ResizeToZero", [] { return std::make_shared<ResizeCommand>(1, QSize(0, 20)); }, false,
                       resizeFields},
        ForwardingCase{"Copy", [] { return std::make_shared<CopyCommand>(1, twoRects, 2, QPoint(4, 4)); }, true,
                       copyFields},
        ForwardingCase{"CopyToAbsent", [] { return std::make_shared<CopyCommand>(1, twoRects, 3, QPoint(4, 4)); },
                       false, copyFields}),
    [](const auto& info) { return std::string(info.param.name); });

// The rectangle covers rows 40 to 49 and the source ends at row 47. Rows 40 to 47 could be copied,
// yet the whole copy is refused and the destination keeps its pixels.
TEST(SurfaceCommandsTest, CopyOutOfBoundsWarnsAndRecordsNothing)
{
    PixelDataStore store = twoSurfaces();
    const QImage before = store.image(2)->copy();
    CommandList applied;
    MessageLog log;
    EXPECT_FALSE(CopyCommand(1, QRegion(0, 40, 10, 10), 2, QPoint(0, 0)).apply(store, applied));
    // Comparing the whole list also fails on a second warning.
    EXPECT_EQ(log.warnings, QStringList{"QRect(0,40 10x10) outside of source image rect QRect(0,0 64x48)"});
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(samePixels(*store.image(2), before));
}

// Every apply puts its records in front, so the list read from the back gives
// the changes in the order they were made, across frames.
TEST(SurfaceCommandsTest, RecordsGoInFrontInApplyOrder)
{
    PixelDataStore store;
    CommandList applied;
    const auto pixels = std::make_shared<QImage>(pattern(QSize(16, 16)));
    // The offset leads from surface to image coordinates: surface pixel (16, 16) takes image pixel
    // (0, 0).
    const std::vector<std::shared_ptr<CommandBase>> frame1{
        std::make_shared<CreateCommand>(5, QSize(640, 480), QImage::Format_ARGB32),
        std::make_shared<UpdateCommand>(5, pixels, QRegion(16, 16, 16, 16), QPoint(-16, -16), false)};
    const std::vector<std::shared_ptr<CommandBase>> frame2{
        std::make_shared<ResizeCommand>(5, QSize(320, 240)), std::make_shared<DestroyCommand>(5),
        std::make_shared<CreateCommand>(5, QSize(8, 8), QImage::Format_ARGB32)};
    // ASSERT, because each command needs surface 5 as the previous one left it: the last create is
    // accepted only because the destroy has freed the id.
    for (const auto& frame : {frame1, frame2})
        for (const auto& command : frame)
            ASSERT_TRUE(command->apply(store, applied));

    // From the front the list now reads Create 8x8, Destroy, Resize, Update, Create 640x480, which
    // gives the indices 0, 2 and 4 used below.
    std::vector<std::string> fromBack;
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
        const Surface::CommandBase& command = **it;
        fromBack.push_back(typeid(command).name());
    }
    EXPECT_EQ(fromBack, (std::vector<std::string>{typeid(CreateCommand).name(), typeid(UpdateCommand).name(),
                                                  typeid(ResizeCommand).name(), typeid(DestroyCommand).name(),
                                                  typeid(CreateCommand).name()}));
    EXPECT_EQ(recordAt<CreateCommand>(applied, 0).size, QSize(8, 8));
    EXPECT_EQ(recordAt<ResizeCommand>(applied, 2).size, QSize(320, 240));
    EXPECT_EQ(recordAt<CreateCommand>(applied, 4).size, QSize(640, 480));
}

// The commands are temporaries that are gone after each statement, so what remains is what the
// records own. After the destroy the list reads Destroy, Update, Create, which puts the update at
// index 1.
TEST(SurfaceCommandsTest, RecordKeepsSharedImageAliveAfterDestroy)
{
    PixelDataStore store;
    CommandList applied;
    ASSERT_TRUE(CreateCommand(1, QSize(16, 16), QImage::Format_ARGB32).apply(store, applied));
    const auto pixels = std::make_shared<QImage>(pattern(QSize(16, 16)));
    ASSERT_TRUE(UpdateCommand(1, pixels, QRegion(0, 0, 16, 16), QPoint(0, 0), false).apply(store, applied));
    ASSERT_TRUE(DestroyCommand(1).apply(store, applied));
    EXPECT_TRUE(samePixels(*recordAt<UpdateCommand>(applied, 1).image, pattern(QSize(16, 16))));
}

// ---- mark

TEST(MarkCommandTest, UnchangedMarkRecordsACopyEvenWithoutTheSurface)
{
    // Left empty on purpose: an unchanged mark succeeds without its surface, while a changed one
    // is refused, as the next test shows for id 7.
    PixelDataStore store;
    CommandList applied;
    const MarkCommand mark(42, QRegion(0, 0, 64, 64), true);
    EXPECT_TRUE(mark.apply(store, applied));
    ASSERT_EQ(applied.size(), 1u);
    const auto& record = recordAt<MarkCommand>(applied, 0);
    EXPECT_NE(&record, &mark);
    EXPECT_EQ(record.id, 42);
    EXPECT_EQ(record.region, QRegion(0, 0, 64, 64));
    EXPECT_TRUE(record.unchanged);
    EXPECT_TRUE(store.surfaces.empty());
}

TEST(MarkCommandTest, ChangedMarkRecordsAnUpdateOfTheStoredImage)
{
    PixelDataStore store = twoSurfaces();
    const QImage before = store.image(1)->copy();
    CommandList applied{earlierRecord()};
    const QRegion region = QRegion(0, 0, 10, 10) + QRect(30, 30, 5, 5);

    EXPECT_TRUE(MarkCommand(1, region, false).apply(store, applied));
    ASSERT_EQ(applied.size(), 2u);
    const auto& record = recordAt<UpdateCommand>(applied, 0);
    EXPECT_EQ(record.id, 1);
    // Compares pointers: the record refers to the store's own image, not to a copy of it. The
    // region is already in surface coordinates, hence the zero offset.
    EXPECT_EQ(record.image, store.image(1));
    EXPECT_EQ(record.region, region);
    EXPECT_EQ(record.offset, QPoint(0, 0));
    EXPECT_TRUE(record.compare);
    EXPECT_TRUE(samePixels(*store.image(1), before));

    EXPECT_FALSE(MarkCommand(7, region, false).apply(store, applied));
    EXPECT_EQ(applied.size(), 2u);
}

// A cell update draws the cells it holds and clears the rest of its region,
// however its rows are written: streamed past the caches where they are
// aligned, copied where not, and written through the caches when the owner
// reads them at once, up to the size the caches hold.
TEST(CellUpdateCommandTest, DrawsTheSamePixelsHoweverItWritesThem)
{
    // Three whole 64-pixel columns and 8 pixels more, two whole rows and 8 lines more, so the
    // surface ends inside a cell both ways.
    const QSize size(200, 136);
    // Cells (column, row) (0, 0), (2, 0) and (1, 1) held; (1, 0), (0, 1),
    // (2, 1) and the third row not.
    const std::vector<GridCell> held{{0, 0}, {2, 0}, {1, 1}};
    // The held cells' blocks lie one below the other in the order of `held`, so block i starts at
    // line i * 64.
    const QImage blocks = pattern(QSize(64, 64 * int(held.size())), 11);
    const auto cells = std::make_shared<const UpdateCells>(held, blocks);
    // An independent model of the lookup. Pixel (70, 70) is in cell (1, 1), which is entry 2 of
    // `held`, so its colour is at (6, 134) in `blocks`. No value means that the cell is not held.
    const auto cellPixel = [&](int x, int y) -> std::optional<QRgb> {
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (held[i].column == x / 64 && held[i].row == y / 64)
                return blocks.pixel(x % 64, int(i) * 64 + y % 64);
        }
        return std::nullopt;
    };
    struct Case {
        const char* name;
        QRegion region;
    };
    const Case cases[] = {
        {"whole cells", QRegion(0, 0, 192, 128)},
        {"aligned parts of cells", QRegion(16, 8, 160, 100)},
        {"rows starting at odd columns", QRegion(3, 5, 121, 70) + QRect(131, 77, 9, 30)},
        {"past the surface's edges", QRegion(150, 100, 100, 100)},
    };
    for (const Case& c : cases) {
        for (const bool readAtOnce : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (readAtOnce ? ", read at once" : ""));
            PixelDataStore store;
            store.create(5, size, QImage::Format_ARGB32);
            // Opaque everywhere, so a cleared pixel, which is 0, differs from one left alone.
            const QImage before = pattern(size, 3);
            store.update(5, before, QRegion(QRect(QPoint(0, 0), size)), QPoint(0, 0));
            int asked = 0;
            if (readAtOnce) {
                // The count shows that the hook is asked once for an apply, not once for each row
                // or cell.
                store.readsAtOnce = [&asked](int id) {
                    ++asked;
                    return id == 5;
                };
            }
            CommandList applied;
            ASSERT_TRUE(CellUpdateCommand(5, cells, c.region).apply(store, applied));
            EXPECT_EQ(asked, readAtOnce ? 1 : 0);
            QImage expected = before;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    // Only the region may change. The loops stop at the surface's edges, so of the
                    // region at (150, 100) just columns 150 to 199 and rows 100 to 135 are
                    // expected to change.
                    if (c.region.contains(QPoint(x, y)))
                        expected.setPixel(x, y, cellPixel(x, y).value_or(0));
                }
            }
            EXPECT_TRUE(samePixels(*store.image(5), expected));
        }
    }
}

// What writes a stored image's pixels where they lie says so first, with the
// surface it writes (whoever shares those pixels outside the store's lock is
// waited for there); what replaces an image whole or makes one says nothing.
TEST(SurfaceCommandsTest, WritesInPlaceAreAnnouncedBeforeTheFirstPixel)
{
    struct Case {
        const char* name;
        std::shared_ptr<CommandBase> command;
        std::vector<int> announced;
    };
    const auto update = [](int id, QSize size, const QRegion& region) {
        return std::make_shared<UpdateCommand>(id, std::make_shared<QImage>(pattern(size, 5)), region, QPoint(0, 0),
                                               false);
    };
    const auto cells = std::make_shared<const UpdateCells>(std::vector<GridCell>{{0, 0}}, pattern(QSize(64, 64), 9));
    // What counts is whether the stored image is kept, not how much of it is covered: the cells
    // fill all 32x32 pixels of surface 2 and are announced, while an update of all 64x48 pixels of
    // surface 1 is not. A copy announces its destination alone.
    const Case cases[] = {
        {"an update of part of a surface", update(1, QSize(16, 16), QRegion(0, 0, 16, 16)), {1}},
        {"an update of every pixel, taken over whole", update(1, QSize(64, 48), QRegion(0, 0, 64, 48)), {}},
        {"an update that reaches no pixel", update(1, QSize(16, 16), QRegion(20, 20, 8, 8)), {}},
        {"a copy into another surface", std::make_shared<CopyCommand>(1, QRegion(0, 0, 8, 8), 2, QPoint(4, 4)), {2}},
        {"a copy within a surface", std::make_shared<CopyCommand>(1, QRegion(0, 0, 8, 8), 1, QPoint(4, 4)), {1}},
        {"cells", std::make_shared<CellUpdateCommand>(2, cells, QRegion(0, 0, 32, 32)), {2}},
        {"a create", std::make_shared<CreateCommand>(3, QSize(8, 8), QImage::Format_ARGB32), {}},
        {"a resize", std::make_shared<ResizeCommand>(1, QSize(32, 32)), {}},
        {"a destroy", std::make_shared<DestroyCommand>(2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelDataStore store = twoSurfaces();
        // Deep copies, indexed by id - 1, which the hook compares with the store while apply is
        // still running.
        const QImage before[] = {store.image(1)->copy(), store.image(2)->copy()};
        std::vector<int> announced;
        store.beforeWrite = [&](int id) {
            announced.push_back(id);
            // Guards the index into `before`; on failure it leaves the hook, not the test.
            ASSERT_TRUE(id == 1 || id == 2);
            EXPECT_TRUE(samePixels(*store.image(id), before[id - 1])) << "written before it was announced";
        };
        CommandList applied;
        EXPECT_TRUE(c.command->apply(store, applied));
        // Compares order and number too, so announcing one write twice would fail.
        EXPECT_EQ(announced, c.announced);
    }
}

}  // namespace
