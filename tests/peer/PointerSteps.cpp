// Steps that shape, show, hide and move the remote pointer.

#include "protocol/ids.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/PointerFrames.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/StepRegistry.h"

namespace Peer {

using namespace Protocol;

namespace {

// The picture as "hex" PNG bytes (any bytes: the client must cope with a
// picture that does not load), or described as Pictures.h reads it.
StepAction pointerCreateStep(StepArguments& a)
{
    // The id has no default, while the hotspot falls back to the top left corner.
    const auto id = static_cast<Byte>(a.integer("id", 0, 255));
    const auto hotspotX = static_cast<std::uint16_t>(a.integer("hotspotX", 0, 0, 65535));
    const auto hotspotY = static_cast<std::uint16_t>(a.integer("hotspotY", 0, 0, 65535));
    QByteArray png;
    // "hex" wins: when it is present, the members that describe a picture are not read at all.
    if (a.has("hex")) {
        png = a.hex("hex");
    } else {
        QString error;
        if (!encodePicture(readPicture(a), PngCodec, -1, png, &error))
            a.fail(error);
    }
    // The picture is coded once, while the step is read, so a coding error shows before the action
    // runs and a repeated action sends identical bytes.
    const Blob image(png.begin(), png.end());
    // Captures by value, because the action runs later and must not depend on the arguments or on
    // these locals.
    return [=](ScenarioContext& c) {
        c.send(encodePointerCreate(id, hotspotX, hotspotY, image), QStringLiteral("PointerCreate"));
    };
}

StepAction pointerCachedStep(StepArguments& a)
{
    const auto id = static_cast<Byte>(a.integer("id", 0, 255));
    return [=](ScenarioContext& c) {
        c.send(encodePointerSetCachedPointer(id), QStringLiteral("PointerSetCachedPointer"));
    };
}

StepAction pointerHideStep(StepArguments&)
{
    return [](ScenarioContext& c) { c.send(encodePointerHide(), QStringLiteral("PointerHide")); };
}

StepAction pointerSystemStep(StepArguments&)
{
    return
        [](ScenarioContext& c) { c.send(encodePointerSetSystemPointer(), QStringLiteral("PointerSetSystemPointer")); };
}

StepAction pointerPositionStep(StepArguments& a)
{
    // The range is that of the 16-bit field, so a value within it survives the cast unchanged.
    const auto x = static_cast<std::uint16_t>(a.integer("x", 0, 65535));
    const auto y = static_cast<std::uint16_t>(a.integer("y", 0, 65535));
    return
        [=](ScenarioContext& c) { c.send(encodePointerPositionUpdate(x, y), QStringLiteral("PointerPositionUpdate")); };
}

}  // namespace

// Ties the step names to the functions above. Each function reads its arguments and returns the
// action; nothing is sent until that action runs with a context.
void addPointerSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("pointer-create"), pointerCreateStep);
    registry.add(QStringLiteral("pointer-cached"), pointerCachedStep);
    registry.add(QStringLiteral("pointer-hide"), pointerHideStep);
    registry.add(QStringLiteral("pointer-system"), pointerSystemStep);
    registry.add(QStringLiteral("pointer-position"), pointerPositionStep);
}

}  // namespace Peer
