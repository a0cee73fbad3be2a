// Steps that create and draw surfaces and bracket frames.

#include "protocol/ids.h"
#include "tests/peer/BlobSpecs.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/ScenarioBuild.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/StepRegistry.h"
#include "tests/peer/SurfaceFrames.h"

#include <optional>

namespace Peer {

using namespace Protocol;

namespace {

Word surfaceId(StepArguments& a, const char* key = "surface")
{
    // The full 32-bit range fits because integer() works in qint64.
    return static_cast<Word>(a.integer(key, 0, 0xFFFFFFFF));
}

// Serves for frame numbers as well, which have the same range.
std::uint16_t size16(StepArguments& a, const char* key)
{
    return static_cast<std::uint16_t>(a.integer(key, 0, 65535));
}

// Create and resize carry the same members; `track` follows what the step
// does to the client's tile cache.
StepRegistry::Factory surfaceSizeStep(Frame (*encode)(Word, std::uint16_t, std::uint16_t), const QString& message,
                                      void (*track)(ScenarioBuild&, Word, std::uint16_t, std::uint16_t))
{
    // Works in three stages: registering fixes the encoder and the tracker, loading reads the
    // members, running sends the frame.
    return [encode, message, track](StepArguments& a) -> StepAction {
        const Word surface = surfaceId(a);
        const auto width = size16(a, "width");
        const auto height = size16(a, "height");
        // Tracking happens at load, in the order the steps are read, because tiles are coded at
        // load too and a correction depends on what came before. Arguments made without a build
        // skip it.
        if (a.build())
            track(*a.build(), surface, width, height);
        return [=](ScenarioContext& c) { c.send(encode(surface, width, height), message); };
    };
}

void createdSurface(ScenarioBuild& build, Word surface, std::uint16_t, std::uint16_t)
{
    // A new surface has no earlier tiles, even if its id was in use before, so the next
    // progressive tile on it is coded in full. The sizes are there only to fit the `track`
    // signature.
    build.forgetSurface(surface);
}

void resizedSurface(ScenarioBuild& build, Word surface, std::uint16_t width, std::uint16_t height)
{
    build.trimSurface(surface, width, height);
}

StepAction surfaceDestroyStep(StepArguments& a)
{
    const Word surface = surfaceId(a);
    // Forgotten at load, so that later steps using the same id do not correct tiles of the
    // destroyed surface.
    if (a.build())
        a.build()->forgetSurface(surface);
    return [=](ScenarioContext& c) { c.send(encodeSurfaceDestroy(surface), QStringLiteral("SurfaceDestroy")); };
}

StepAction surfaceCopyStep(StepArguments& a)
{
    const Word source = surfaceId(a, "source");
    const auto rects = a.rects("rects");
    const Word destination = surfaceId(a, "destination");
    const Point offset = a.point("offset", Point{});
    return [=](ScenarioContext& c) {
        c.send(encodeSurfaceCopy(source, rects, destination, offset), QStringLiteral("SurfaceCopy"));
    };
}

bool isRfx7(Byte codec)
{
    return codec == Rfx7Codec || codec == Rfx7ProgressiveCodec;
}

Rfx7Quantisation readQuantisation(StepArguments& a)
{
    // Planes that are not named keep the usual values: "quant" with only "y" leaves cb and cr as
    // they are.
    Rfx7Quantisation quantisation = Rfx7Quantisation::usual();
    if (!a.has("quant"))
        return quantisation;
    // The planes get arguments of their own, so a misspelt plane name is found as an unknown
    // member.
    StepArguments planes(a.object("quant"));
    const auto plane = [&planes](const char* key, std::array<Byte, 10>& values) {
        if (!planes.has(key))
            return;
        const QJsonArray list = planes.array(key);
        // The size is tested before the loop, so a list of eleven never writes past the array.
        bool valid = list.size() == 10;
        for (int i = 0; valid && i < 10; ++i) {
            // toInt(-1) also gives -1 for a fraction, so 6.5 is refused like 0 or 16. The first
            // bad value ends the loop.
            valid = list[i].isDouble() && list[i].toInt(-1) >= 1 && list[i].toInt(-1) <= 15;
            values[static_cast<std::size_t>(i)] = static_cast<Byte>(list[i].toInt());
        }
        if (!valid)
            planes.fail(QStringLiteral("\"%1\" needs ten values from 1 to 15").arg(QLatin1String(key)));
    };
    plane("y", quantisation.y);
    plane("cb", quantisation.cb);
    plane("cr", quantisation.cr);
    // The problems collected in `planes` would be lost with it, so they are handed on to the step.
    for (const QString& problem : planes.problems())
        a.fail(QStringLiteral("\"quant\": %1").arg(problem));
    return quantisation;
}

// How the pictures of one SurfaceBits step are coded.
struct TileCoding {
    Byte codec = 0;
    Word surface = 0;
    // Null when the step is loaded without a build; then no tile is remembered and each one is
    // coded in full.
    ScenarioBuild* build = nullptr;
    // Filled only for the two Rfx7 codecs. codeRfx7 uses it unchecked, so surfaceBitsStep must set
    // it before reading tiles.
    std::optional<TestSupport::Rfx7TileBuilder> rfx7;
};

// An Rfx7 tile from a 64x64 picture, its alpha going along when it has
// one. A progressive tile corrects the last tile at its place; where there
// is none it starts the place, as the client then decodes it in full.
QByteArray codeRfx7(const QImage& picture, Point position, TileCoding& coding, StepArguments& t)
{
    // This also catches a null picture, whose size is 0 x 0.
    if (picture.size() != QSize(64, 64)) {
        t.fail(QStringLiteral("an Rfx7 tile is 64 x 64 pixels"));
        return {};
    }
    const TestSupport::Rfx7Tile* last = coding.build ? coding.build->lastRfx7Tile(coding.surface, position) : nullptr;
    // `last` is used before the new tile takes its place in the build below.
    const TestSupport::Rfx7Tile tile = coding.codec == Rfx7ProgressiveCodec && last
                                           ? coding.rfx7->buildCorrection(picture, *last)
                                           : coding.rfx7->build(picture, picture.hasAlphaChannel());
    // Recorded for both codecs, so a plain tile can be the base of a later correction. Three
    // progressive tiles at one place give a full tile, a correction of the first and a correction
    // of the second.
    if (coding.build)
        coding.build->setLastRfx7Tile(coding.surface, position, tile);
    return QByteArray(tile.data.data(), static_cast<int>(tile.data.size()));
}

// One tile: its corner "x", "y" and either its coded bytes as "hex" (with
// "width" and "height" for the default rectangle) or a picture to code.
bool readTile(StepArguments& t, TileCoding& coding, Tile& tile, Rect& rect)
{
    tile.position.x = static_cast<std::int16_t>(t.integer("x", -32768, 32767));
    tile.position.y = static_cast<std::int16_t>(t.integer("y", -32768, 32767));
    QByteArray coded;
    int width = 64;
    int height = 64;
    if (t.has("hex")) {
        coded = t.hex("hex");
        // The sizes shape only the default rectangle; the coded bytes are sent as given.
        width = static_cast<int>(t.integer("width", 64, 0, 65535));
        height = static_cast<int>(t.integer("height", 64, 0, 65535));
    } else {
        // "quality" is not read for Rfx7, so giving it there is reported as an unknown member.
        const int quality = isRfx7(coding.codec) ? -1 : static_cast<int>(t.integer("quality", -1, -1, 100));
        const QImage picture = readPicture(t);
        QString error;
        if (isRfx7(coding.codec)) {
            coded = codeRfx7(picture, tile.position, coding, t);
        } else if (!encodePicture(picture, coding.codec, quality, coded, &error)) {
            t.fail(error);
            return false;
        }
        width = picture.width();
        height = picture.height();
    }
    // A failed codeRfx7 gets here with empty bytes, its problem already noted in `t`.
    tile.data.assign(coded.begin(), coded.end());
    rect =
        Rect{tile.position.x, tile.position.y, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    return true;
}

// "codec" by name or id; "tiles" as readTile reads them; "rects" defaults
// to the tiles' own rectangles; Rfx7 takes "quant" {"y", "cb", "cr"}.
StepAction surfaceBitsStep(StepArguments& a)
{
    TileCoding coding;
    coding.surface = surfaceId(a);
    coding.build = a.build();
    // Reading goes on after a bad codec, so that problems in the tiles are reported along with it.
    if (!parseCodec(a.value("codec"), coding.codec))
        a.fail(QStringLiteral("\"codec\" must name a codec or give its id"));
    const bool rfx7 = isRfx7(coding.codec);
    const Rfx7Quantisation quantisation = rfx7 ? readQuantisation(a) : Rfx7Quantisation{};
    // Built from the same tables that go into the frame, so the client decodes with the values the
    // tiles were coded with.
    if (rfx7)
        coding.rfx7.emplace(Rfx7Decoder::Quants{quantisation.y, quantisation.cb, quantisation.cr});
    const QJsonArray tileList = a.array("tiles");
    std::list<Tile> tiles;
    std::vector<Rect> tileRects;
    for (int i = 0; i < tileList.size(); ++i) {
        StepArguments t(tileList[i].toObject());
        Tile tile;
        Rect rect;
        // Both lists grow together, so the default rectangles match the tiles one for one and in
        // order.
        if (readTile(t, coding, tile, rect)) {
            tiles.push_back(std::move(tile));
            tileRects.push_back(rect);
        }
        for (const QString& problem : t.problems())
            a.fail(QStringLiteral("tile %1: %2").arg(i + 1).arg(problem));
    }
    // An explicit empty "rects" is kept and does not bring the default back.
    const std::vector<Rect> rects = a.has("rects") ? a.rects("rects") : tileRects;
    // Copied out so that the action captures just the id and not `coding`, whose builder and build
    // pointer serve loading only.
    const Word surface = coding.surface;
    if (rfx7) {
        const bool progressive = coding.codec == Rfx7ProgressiveCodec;
        // The tiles are finished by now; running the step only frames and sends them.
        return [=](ScenarioContext& c) {
            c.send(encodeRfx7SurfaceBits(surface, progressive, quantisation, rects, tiles),
                   QStringLiteral("SurfaceBits"));
        };
    }
    const Byte codec = coding.codec;
    return [=](ScenarioContext& c) {
        c.send(encodeImageSurfaceBits(surface, codec, rects, tiles), QStringLiteral("SurfaceBits"));
    };
}

StepAction frameBeginStep(StepArguments& a)
{
    const auto frame = size16(a, "frame");
    return [=](ScenarioContext& c) { c.send(encodeSurfaceFrameBegin(frame), QStringLiteral("SurfaceFrameBegin")); };
}

void waitForAck(ScenarioContext& c, std::uint16_t frame, int timeout)
{
    const FrameMatcher isAck = [frame](const ReceivedFrame& f) {
        // A summary without "frame" reads as -1, which no 16-bit number equals, so it cannot pass
        // for an acknowledgement of frame 0.
        return f.channel == 0 && f.id == ControlId::SurfaceFrameAck &&
               f.summary.value(QStringLiteral("frame")).toInt(-1) == frame;
    };
    c.waitUntil([&c, isAck] { return c.takeFrame(isAck); }, timeout,
                QStringLiteral("the acknowledgement of frame %1").arg(frame));
}

// With "ack": true the scenario goes on only once the client has
// acknowledged the frame.
StepAction frameEndStep(StepArguments& a)
{
    const auto frame = size16(a, "frame");
    const bool ack = a.boolean("ack", false);
    // Read even without "ack", so a "timeout" given there is not reported as unknown.
    const int timeout = a.timeout();
    return [=](ScenarioContext& c) {
        c.send(encodeSurfaceFrameEnd(frame), QStringLiteral("SurfaceFrameEnd"));
        // Inside a repeat this wait is refused, so frame-end can be repeated only without "ack".
        if (ack)
            waitForAck(c, frame, timeout);
    };
}

// Waits apart from frame-end, so other steps can run between the end of a frame and its
// acknowledgement.
StepAction waitAckStep(StepArguments& a)
{
    const auto frame = size16(a, "frame");
    const int timeout = a.timeout();
    return [=](ScenarioContext& c) { waitForAck(c, frame, timeout); };
}

}  // namespace

void addSurfaceSteps(StepRegistry& registry)
{
    // surfaceSizeStep is called here to make the factory, while the other entries are factories
    // themselves.
    registry.add(QStringLiteral("surface-create"),
                 surfaceSizeStep(encodeSurfaceCreate, QStringLiteral("SurfaceCreate"), createdSurface));
    registry.add(QStringLiteral("surface-destroy"), surfaceDestroyStep);
    registry.add(QStringLiteral("surface-resize"),
                 surfaceSizeStep(encodeSurfaceResize, QStringLiteral("SurfaceResize"), resizedSurface));
    registry.add(QStringLiteral("surface-copy"), surfaceCopyStep);
    registry.add(QStringLiteral("surface-bits"), surfaceBitsStep);
    registry.add(QStringLiteral("frame-begin"), frameBeginStep);
    registry.add(QStringLiteral("frame-end"), frameEndStep);
    // No connection is required, as an acknowledgement may have come before the client closed.
    registry.add(QStringLiteral("wait-ack"), waitAckStep, false);
}

}  // namespace Peer
