// Steps that create and draw surfaces and bracket frames.

#include "protocol/ids.h"
#include "tests/peer/BlobSpecs.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/StepRegistry.h"
#include "tests/peer/SurfaceFrames.h"

namespace Peer {

using namespace Protocol;

namespace {

Word surfaceId(StepArguments& a, const char* key = "surface")
{
    return static_cast<Word>(a.integer(key, 0, 0xFFFFFFFF));
}

std::uint16_t size16(StepArguments& a, const char* key)
{
    return static_cast<std::uint16_t>(a.integer(key, 0, 65535));
}

// Create and resize carry the same members.
StepRegistry::Factory surfaceSizeStep(Frame (*encode)(Word, std::uint16_t, std::uint16_t), const QString& message)
{
    return [encode, message](StepArguments& a) -> StepAction {
        const Word surface = surfaceId(a);
        const auto width = size16(a, "width");
        const auto height = size16(a, "height");
        return [=](ScenarioContext& c) { c.send(encode(surface, width, height), message); };
    };
}

StepAction surfaceDestroyStep(StepArguments& a)
{
    const Word surface = surfaceId(a);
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
    // The usual RemoteFX values, coarser towards the high sub-bands.
    const std::array<Byte, 10> usual{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    Rfx7Quantisation quantisation{usual, usual, usual};
    if (!a.has("quant"))
        return quantisation;
    StepArguments planes(a.object("quant"));
    const auto plane = [&planes](const char* key, std::array<Byte, 10>& values) {
        if (!planes.has(key))
            return;
        const QJsonArray list = planes.array(key);
        if (list.size() != 10) {
            planes.fail(QStringLiteral("\"%1\" needs ten values").arg(QLatin1String(key)));
            return;
        }
        for (int i = 0; i < 10; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<Byte>(list[i].toInt());
    };
    plane("y", quantisation.y);
    plane("cb", quantisation.cb);
    plane("cr", quantisation.cr);
    for (const QString& problem : planes.problems())
        a.fail(QStringLiteral("\"quant\": %1").arg(problem));
    return quantisation;
}

// One tile: its corner "x", "y" and either its coded bytes as "hex" (with
// "width" and "height" for the default rectangle) or a picture to code.
bool readTile(StepArguments& t, Byte codec, Tile& tile, Rect& rect)
{
    tile.position.x = static_cast<std::int16_t>(t.integer("x", -32768, 32767));
    tile.position.y = static_cast<std::int16_t>(t.integer("y", -32768, 32767));
    QByteArray coded;
    int width = 64;
    int height = 64;
    if (t.has("hex")) {
        coded = t.hex("hex");
        width = static_cast<int>(t.integer("width", 64, 0, 65535));
        height = static_cast<int>(t.integer("height", 64, 0, 65535));
    } else if (isRfx7(codec)) {
        t.fail(QStringLiteral("Rfx7 tiles are given as \"hex\""));
        return false;
    } else {
        const int quality = static_cast<int>(t.integer("quality", -1, -1, 100));
        const QImage picture = readPicture(t);
        QString error;
        if (!encodePicture(picture, codec, quality, coded, &error)) {
            t.fail(error);
            return false;
        }
        width = picture.width();
        height = picture.height();
    }
    tile.data.assign(coded.begin(), coded.end());
    rect =
        Rect{tile.position.x, tile.position.y, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    return true;
}

// "codec" by name or id; "tiles" as readTile reads them; "rects" defaults
// to the tiles' own rectangles; Rfx7 takes "quant" {"y", "cb", "cr"}.
StepAction surfaceBitsStep(StepArguments& a)
{
    const Word surface = surfaceId(a);
    Byte codec = 0;
    if (!parseCodec(a.value("codec"), codec))
        a.fail(QStringLiteral("\"codec\" must name a codec or give its id"));
    const QJsonArray tileList = a.array("tiles");
    std::list<Tile> tiles;
    std::vector<Rect> tileRects;
    for (int i = 0; i < tileList.size(); ++i) {
        StepArguments t(tileList[i].toObject());
        Tile tile;
        Rect rect;
        if (readTile(t, codec, tile, rect)) {
            tiles.push_back(std::move(tile));
            tileRects.push_back(rect);
        }
        for (const QString& problem : t.problems())
            a.fail(QStringLiteral("tile %1: %2").arg(i + 1).arg(problem));
    }
    const std::vector<Rect> rects = a.has("rects") ? a.rects("rects") : tileRects;
    if (isRfx7(codec)) {
        const Rfx7Quantisation quantisation = readQuantisation(a);
        const bool progressive = codec == Rfx7ProgressiveCodec;
        return [=](ScenarioContext& c) {
            c.send(encodeRfx7SurfaceBits(surface, progressive, quantisation, rects, tiles),
                   QStringLiteral("SurfaceBits"));
        };
    }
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
    const int timeout = a.timeout();
    return [=](ScenarioContext& c) {
        c.send(encodeSurfaceFrameEnd(frame), QStringLiteral("SurfaceFrameEnd"));
        if (ack)
            waitForAck(c, frame, timeout);
    };
}

StepAction waitAckStep(StepArguments& a)
{
    const auto frame = size16(a, "frame");
    const int timeout = a.timeout();
    return [=](ScenarioContext& c) { waitForAck(c, frame, timeout); };
}

}  // namespace

void addSurfaceSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("surface-create"),
                 surfaceSizeStep(encodeSurfaceCreate, QStringLiteral("SurfaceCreate")));
    registry.add(QStringLiteral("surface-destroy"), surfaceDestroyStep);
    registry.add(QStringLiteral("surface-resize"),
                 surfaceSizeStep(encodeSurfaceResize, QStringLiteral("SurfaceResize")));
    registry.add(QStringLiteral("surface-copy"), surfaceCopyStep);
    registry.add(QStringLiteral("surface-bits"), surfaceBitsStep);
    registry.add(QStringLiteral("frame-begin"), frameBeginStep);
    registry.add(QStringLiteral("frame-end"), frameEndStep);
    registry.add(QStringLiteral("wait-ack"), waitAckStep, false);
}

}  // namespace Peer
