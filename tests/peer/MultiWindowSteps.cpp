// Steps of the "multiwindow" channel (rootless mode): the server's windows,
// their deletion, activation and stacking order, and desktop syncs.

#include "tests/peer/ChannelSteps.h"
#include "tests/peer/MultiWindowFrames.h"
#include "tests/peer/StepRegistry.h"

namespace Peer {

using namespace Protocol;
using Protocol::MultiWindow::UpdateWindowData;

namespace {

// Each step below reads its arguments when it is built and captures the values by copy. The
// encoder runs later, when onChannel supplies the number that the channel was given.
const QString Channel = QStringLiteral("multiwindow");

// Accepts the full unsigned 32-bit range. `key` lets other members that hold a window id, such as
// "owner", share the same limits.
Word windowOf(StepArguments& a, const char* key = "window")
{
    return static_cast<Word>(a.integer(key, 0, 0xFFFFFFFF));
}

StepAction capabilitiesStep(StepArguments& a)
{
    // Leaving "capabilities" out sends an empty list, so the step also works without arguments.
    const std::list<Blob> capabilities = a.has("capabilities") ? hexBlobs(a, "capabilities") : std::list<Blob>{};
    return onChannel(Channel, QStringLiteral("Capabilities"),
                     [=](Byte number) { return encodeMultiWindowCapabilities(number, capabilities); });
}

// Every member given sets its field's bit; "fields" replaces the mask the
// members make, to send bits without their members or members without bits.
StepAction updateStep(StepArguments& a)
{
    const Word window = windowOf(a);
    UpdateWindowData data;
    data.options = static_cast<Byte>(a.integer("options", 0, 0, 255));
    // Records that a member is present by setting its bit and returns the same answer, so each
    // block below fills in its value only when the bit is set. A member given as 0 still counts as
    // present.
    const auto member = [&](const char* key, UpdateWindowData::OptionalField bit) {
        const bool given = a.has(key);
        if (given)
            data.fields |= bit;
        return given;
    };
    if (member("owner", UpdateWindowData::OwnerField))
        data.owner = windowOf(a, "owner");
    if (member("type", UpdateWindowData::WindowTypeField))
        data.windowType = static_cast<Word>(a.integer("type", 0, 0xFFFFFFFF));
    if (member("state", UpdateWindowData::ShowStateField))
        data.showState = static_cast<Byte>(a.integer("state", 0, 255));
    if (member("title", UpdateWindowData::TitleField))
        data.title = a.string("title").toStdString();
    if (member("position", UpdateWindowData::PositionField)) {
        // One bit covers both coordinates, so they are given as a single point.
        const Point position = a.point("position", {});
        data.x = position.x;
        data.y = position.y;
    }
    // Either member sets the shared size bit and the absent one becomes 0: "width": 640 alone
    // sends 640 by 0.
    if (a.has("width") || a.has("height")) {
        data.fields |= UpdateWindowData::SizeField;
        data.width = static_cast<std::uint16_t>(a.integer("width", 0, 0, 65535));
        data.height = static_cast<std::uint16_t>(a.integer("height", 0, 0, 65535));
    }
    if (member("surface", UpdateWindowData::SurfaceField))
        data.surface = static_cast<Word>(a.integer("surface", 0, 0xFFFFFFFF));
    if (member("rects", UpdateWindowData::RectsField))
        data.rects = a.rects("rects");
    if (member("icons", UpdateWindowData::IconsField)) {
        data.icons = hexBlobs(a, "icons");
    }
    if (member("offset", UpdateWindowData::SurfaceOffsetField)) {
        const Point offset = a.point("offset", {});
        data.surfaceX = offset.x;
        data.surfaceY = offset.y;
    }
    // Has to stay after all the members, since it overwrites the bits they set. With "title" given
    // and "fields": 0, the title is stored in data but its bit is not set.
    if (a.has("fields"))
        data.fields = static_cast<UpdateWindowData::OptionalFields>(a.integer("fields", 0, 0xFFFFFFFF));
    return onChannel(Channel, QStringLiteral("UpdateWindow"),
                     [=](Byte number) { return encodeUpdateWindow(number, window, data); });
}

// The encoder is a template argument, so messages that carry just a window id share this body and
// differ in function and name.
template <Frame (*encode)(Byte, Word)>
StepAction windowStep(StepArguments& a, const char* message)
{
    const Word window = windowOf(a);
    return onChannel(Channel, QLatin1String(message), [=](Byte number) { return encode(number, window); });
}

// "windows": ids from the bottom of the stack to the top.
StepAction zOrderStep(StepArguments& a)
{
    std::vector<Word> windows;
    for (const QJsonValue& item : a.array("windows")) {
        // Anything that is not a number becomes -1 here and is caught by the check below.
        const double id = item.toDouble(-1);
        // The range tests come before the cast because converting a double outside the range of
        // Word is undefined. The last test finds fractions: 7.5 casts to 7 and differs.
        if (!item.isDouble() || id < 0 || id > 0xFFFFFFFF || id != static_cast<Word>(id))
            a.fail(QStringLiteral("\"windows\" must hold window ids"));
        windows.push_back(static_cast<Word>(id));
    }
    return onChannel(Channel, QStringLiteral("ZOrder"), [=](Byte number) { return encodeZOrder(number, windows); });
}

StepAction desktopSyncStep(StepArguments& a)
{
    // "begin" defaults to true, so a plain step starts a resend; false sends the 0 that ends it.
    const Byte phase = a.boolean("begin", true) ? 1 : 0;
    return onChannel(Channel, QStringLiteral("DesktopSync"),
                     [=](Byte number) { return encodeDesktopSync(number, phase); });
}

}  // namespace

// The names given here are the ones scenarios use. The lambdas adapt windowStep, which needs an
// encoder and a message name as well, to the one-argument form of a step.
void addMultiWindowSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("multiwindow-capabilities"), capabilitiesStep);
    registry.add(QStringLiteral("multiwindow-update"), updateStep);
    registry.add(QStringLiteral("multiwindow-delete"),
                 [](StepArguments& a) { return windowStep<encodeDeleteWindow>(a, "DeleteWindow"); });
    registry.add(QStringLiteral("multiwindow-activate"),
                 [](StepArguments& a) { return windowStep<encodeActivateWindow>(a, "ActivateWindow"); });
    registry.add(QStringLiteral("multiwindow-raise"),
                 [](StepArguments& a) { return windowStep<encodeRaiseWindow>(a, "RaiseWindow"); });
    registry.add(QStringLiteral("multiwindow-zorder"), zOrderStep);
    registry.add(QStringLiteral("multiwindow-desktop-sync"), desktopSyncStep);
}

}  // namespace Peer
