// Which surfaces hold opaque pixels only, as the queued commands are
// applied: the knowledge that lets the desktop view copy instead of blend.

#include "connection/VnSurfaceOpacity.h"

#include "surface/copy_command.h"
#include "surface/create_command.h"
#include "surface/destroy_command.h"
#include "surface/pixel_data_store.h"
#include "surface/resize_command.h"
#include "surface/update_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Command = std::shared_ptr<Surface::CommandBase>;

const QRect whole(0, 0, 64, 64);
const QRect part(0, 0, 32, 32);

Command create(int id)
{
    return std::make_shared<Surface::CreateCommand>(id, whole.size(), QImage::Format_ARGB32);
}

Command update(int id, const QRect& area)
{
    // The picture is transparent even in steps marked opaque, so an expected true after such a
    // step can only come from the note, not from looking at the pixels.
    auto picture = std::make_shared<QImage>(area.size(), QImage::Format_ARGB32);
    picture->fill(Qt::transparent);
    return std::make_shared<Surface::UpdateCommand>(id, picture, QRegion(area), -area.topLeft(), false);
}

// One command and whether its picture is known to be opaque.
struct Step {
    // Notes are taken by raw address; the shared pointer keeps the command alive, so no other
    // command can take that address during a case.
    Command command;
    bool opaquePicture = false;
};

struct OpacityCase {
    const char* name;
    std::vector<Step> steps;
    // Index 0 is surface 1 and index 1 is surface 2; a surface the steps never create is expected
    // to be false.
    std::vector<bool> opaque;  // surfaces 1 and 2 afterwards
};

class SurfaceOpacity : public testing::TestWithParam<OpacityCase> {};

TEST_P(SurfaceOpacity, FollowsTheAppliedCommands)
{
    Surface::PixelDataStore store;
    Surface::CommandList applied;
    VnSurfaceOpacity opacity;
    for (const Step& step : GetParam().steps) {
        // The note has to be there before applied() is told of the command, since that is where it
        // can count.
        if (step.opaquePicture)
            opacity.noteOpaqueUpdate(step.command.get());
        ASSERT_TRUE(step.command->apply(store, applied));
        opacity.applied(*step.command, store);
    }
    // What the applied commands established must outlast the notes, so the surfaces are asked only
    // after these are dropped.
    opacity.forgetNotes();
    EXPECT_EQ(std::vector<bool>({opacity.isOpaque(1), opacity.isOpaque(2)}), GetParam().opaque);
}

// Opacity is expected per surface, not per region: after an unknown update of the 32x32 part, an
// opaque update of that same part still gives false, while one of the whole 64x64 gives true
// again.
const OpacityCase opacityCases[] = {
    {"NeverCreated", {}, {false, false}},
    {"CreatedBlack", {{create(1)}}, {true, false}},
    {"AnUpdateOfUnknownPixels", {{create(1)}, {update(1, part)}}, {false, false}},
    {"AnOpaqueUpdateOfPart", {{create(1)}, {update(1, part), true}}, {true, false}},
    {"AnOpaqueUpdateOfPartOverTranslucentPixels",
     {{create(1)}, {update(1, part)}, {update(1, part), true}},
     {false, false}},
    {"AnOpaqueUpdateOfAll", {{create(1)}, {update(1, part)}, {update(1, whole), true}}, {true, false}},
    {"AResizeDrawsOverBlack",
     {{create(1)}, {update(1, part)}, {std::make_shared<Surface::ResizeCommand>(1, QSize(80, 80))}},
     {true, false}},
    {"DestroyedAndCreatedAgain",
     {{create(1)}, {update(1, whole)}, {std::make_shared<Surface::DestroyCommand>(1)}, {create(1)}},
     {true, false}},
    {"ACopyDrawsOverItsTarget",
     {{create(1)},
      {create(2)},
      {update(2, whole)},
      {std::make_shared<Surface::CopyCommand>(2, QRegion(part), 1, QPoint(8, 8))}},
     {true, false}},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, SurfaceOpacity, testing::ValuesIn(opacityCases),
                         [](const testing::TestParamInfo<OpacityCase>& info) { return info.param.name; });

// The notes name queued commands; once the queue is gone, a new command at
// the same address must not pass for one of them.
TEST(SurfaceOpacityNotes, AreForgottenWithTheQueue)
{
    Surface::PixelDataStore store;
    Surface::CommandList applied;
    VnSurfaceOpacity opacity;
    // Creation alone leaves the surface opaque, as in CreatedBlack, so the false at the end must
    // come from the later update.
    const Command created = create(1);
    ASSERT_TRUE(created->apply(store, applied));
    opacity.applied(*created, store);
    const Command later = update(1, whole);
    opacity.noteOpaqueUpdate(later.get());
    // Applying the very command that was noted stands for a new one at the same address: had its
    // note survived, the surface would stay opaque.
    opacity.forgetNotes();
    ASSERT_TRUE(later->apply(store, applied));
    opacity.applied(*later, store);
    EXPECT_FALSE(opacity.isOpaque(1));
}

}  // namespace
