// Surface messages against the test peer through a socket: the frame end and
// its acknowledgement, immediate drawing, bad input beside the pointer
// messages, and the memory a message takes on the whole path. The decoder's
// own logic is tested without a socket in surface_decoder_test.cpp.

#include "tests/connection/ConnectionHarness.h"

#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "protocol/key_down_message.h"
#include "protocol/surface_bits_message.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/ScenarioFile.h"
#include "tests/peer/StepArguments.h"
#include "tests/support/locked_message_log.h"
#include "tests/support/resident_memory.h"
#include "tests/support/rfx7_tile_builder.h"
#include "tests/support/sanitizer_build.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

using namespace ConnectionTest;

namespace {

// Runs the peer's scenario against a connection whose frame ends apply to a
// store of the test's, and waits for the acknowledgement of `lastFrame`.
struct SurfaceSession {
    explicit SurfaceSession(const ::Peer::PeerConfig& config) : peer(config) { handOver.attach(*client.connection); }

    bool run(int lastFrame, const char* transport = "tcp")
    {
        if (!peer.listen(transport))
            return false;
        client.open(peer.url());
        return waitForAck(lastFrame);
    }

    bool waitForAck(int frame, int timeoutMs = WaitMs)
    {
        const QString ack = QStringLiteral("00 11 %1 %2")
                                .arg(frame & 0xFF, 2, 16, QChar('0'))
                                .arg(frame >> 8, 2, 16, QChar('0'))
                                .toUpper();
        return waitUntil([&] { return peer.clientHex().contains(ack) || !client.probe->finishes.isEmpty(); },
                         timeoutMs) &&
               client.probe->finishes.isEmpty();
    }

    TestPeer peer;
    SurfaceHandOver handOver;  // outlives the connection
    ConnectionThread client;
};

// ---------------------------------------------------------------------------
// Frame end, copy, immediate drawing

TEST(FrameEnd, IsAcknowledgedAfterTheCommandsWereApplied)
{
    SurfaceSession session(scenarioConfig(R"([
        {"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "frame-end", "frame": 513, "ack": true},
        {"step": "frame-end", "frame": 514, "ack": true}])"));
    ASSERT_TRUE(session.run(514));
    // The acknowledgement follows the application: the surface is there.
    EXPECT_FALSE(session.handOver.image(0).isNull());
    EXPECT_EQ(session.handOver.frameEnds(), 2);
    EXPECT_EQ(session.handOver.applications(), 1);  // the second found an empty queue
    const QStringList sent = session.peer.clientHex();
    EXPECT_EQ(sent.filter(QRegularExpression("^00 11 ")), (QStringList{"00 11 01 02", "00 11 02 02"}));
}

TEST(FrameEnd, BeforeTheSessionIsEstablishedAppliesButSendsNoAcknowledgement)
{
    SilentServer server;
    SurfaceHandOver handOver;
    ConnectionThread client;
    handOver.attach(*client.connection);
    client.open(QUrl(QStringLiteral("varno://127.0.0.1:%1").arg(server.port())));
    ASSERT_TRUE(waitUntil([&] { return client.probe->events.contains("connected"); }));
    const QByteArray identity = QByteArray::fromHex("09 00 02 01 05") + "Varno";
    ASSERT_TRUE(waitUntil([&] { return server.received() == identity; }));

    client.run([&] {
        client.connection->gotSurfaceCreate(0, 8, 8);
        client.connection->gotSurfaceFrameEnd(1);
    });
    client.run([] {});  // the posted writes and flush
    EXPECT_EQ(handOver.applications(), 1);
    EXPECT_FALSE(handOver.image(0).isNull());
    // Give a written acknowledgement every chance to arrive, then look.
    client.connection->sendBytes({0, 0x7F});
    ASSERT_TRUE(waitUntil([&] { return server.received().size() > identity.size(); }));
    EXPECT_EQ(server.received(), identity + QByteArray::fromHex("02 00 7F"));
}

TEST(DrawImmediately, AppliesEveryUpdateAndCopyAsSoonAsItIsQueued)
{
    SurfaceSession session(scenarioConfig(R"([
        {"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "frame-end", "frame": 1, "ack": true},
        {"step": "surface-bits", "surface": 0, "codec": "png", "tiles": [
            {"x": 0, "y": 0, "pattern": "solid", "color": "#123456"}]},
        {"step": "surface-copy", "source": 0, "rects": [[0, 0, 64, 64]], "destination": 0, "offset": [64, 0]},
        {"step": "wait-for", "message": "KeyDown"},
        {"step": "frame-end", "frame": 2, "ack": true}])"));
    session.client.connection->setDrawImmediately(true);
    ASSERT_TRUE(session.run(1));
    // Update and copy, each applied without a frame end.
    ASSERT_TRUE(waitUntil([&] { return session.handOver.applications() == 3; }));
    EXPECT_EQ(session.handOver.image(0).pixel(100, 10), 0xFF123456u);
    session.client.connection->sendMessage(Protocol::KeyDownMessage(0, 0x1C));
    ASSERT_TRUE(session.waitForAck(2));
    EXPECT_EQ(session.handOver.frameEnds(), 4);
    EXPECT_EQ(session.handOver.applications(), 3);
}

// ---------------------------------------------------------------------------
// Bad input

QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // The signature and an IHDR chunk: enough for the reader to tell the size.
    QByteArray ihdr("IHDR");
    for (quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char(value >> shift));
    ihdr.append(QByteArray::fromHex("0806000000"));
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : ihdr) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    QByteArray png = QByteArray::fromHex("89504E470D0A1A0A0000000D") + ihdr;
    for (int shift = 24; shift >= 0; shift -= 8)
        png.append(char(crc >> shift));
    return png;
}

TEST(BadInput, HugePicturesAndRectanglesAreSkippedWithoutACrash)
{
    const QString hugePng = QString(pngHeaderOnly(30000, 30000).toHex(' '));
    const QString steps = QStringLiteral(R"([
        {"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[-32768, -32768, 65535, 65535]],
         "tiles": [{"x": 32767, "y": 32767, "pattern": "noise"}, {"x": -32768, "y": 0, "pattern": "noise"}]},
        {"step": "surface-bits", "surface": 0, "codec": "png", "rects": [[0, 0, 65535, 65535]],
         "tiles": [{"x": 0, "y": 0, "hex": "%1"}, {"x": 0, "y": 32, "width": 64, "height": 32, "color": "#00ff00"}]},
        {"step": "surface-bits", "surface": 9, "codec": "png", "tiles": [{"x": 0, "y": 0, "pattern": "noise"}]},
        {"step": "pointer-create", "id": 1, "hotspotX": 2, "hotspotY": 3, "hex": "%1"},
        {"step": "pointer-create", "id": 2, "hex": "00 01 02"},
        {"step": "frame-end", "frame": 1, "ack": true}])")
                              .arg(hugePng);
    SurfaceSession session(scenarioConfig(steps.toUtf8().constData()));
    ASSERT_TRUE(session.run(1));
    const QImage surface = session.handOver.image(0);
    EXPECT_EQ(surface.pixel(10, 10), 0u);           // the huge tile: not drawn, cleared
    EXPECT_EQ(surface.pixel(10, 40), 0xFF00FF00u);  // its neighbour: drawn
    session.client.sync();
    EXPECT_EQ(session.client.probe->eventsOf("pointer-create"),
              (QStringList{"pointer-create 1 2 3 null", "pointer-create 2 0 0 null"}));
}

// What waits for the receiver is the newest shape of each id and the
// pointer the messages show after all of them.
TEST(Pointer, MessagesLeaveTheNewestShapesAndThePointerShown)
{
    SurfaceSession session(scenarioConfig(R"([
        {"step": "pointer-create", "id": 4, "hotspotX": 5, "hotspotY": 6, "width": 32, "height": 24,
         "color": "#80ff0000"},
        {"step": "pointer-cached", "id": 4},
        {"step": "pointer-position", "x": 300, "y": 200},
        {"step": "pointer-hide"},
        {"step": "pointer-cached", "id": 9},
        {"step": "frame-end", "frame": 1, "ack": true}])"));
    ASSERT_TRUE(session.run(1));
    session.client.sync();
    const ConnectionProbe& probe = *session.client.probe;
    EXPECT_EQ(probe.eventsOf("pointer-create"), (QStringList{"pointer-create 4 5 6 32x24"}));
    EXPECT_EQ(probe.eventsOf("pointer-move"), (QStringList{"pointer-move 300 200"}));
    // Nothing is cached under 9: the hidden pointer stays.
    ASSERT_FALSE(probe.eventsOf("pointer-shown").isEmpty());
    EXPECT_EQ(probe.eventsOf("pointer-shown").last(), "pointer-shown system");
    ASSERT_EQ(probe.pointers.size(), 1);
    EXPECT_EQ(qAlpha(probe.pointers[0].pixel(0, 0)), 0x80);
}

// Pointers as large as X servers show them; larger ones, and pictures that
// are no PNG, are passed on as pictures that do not load.
TEST(Pointer, PicturesUpToTheLargestPointerLoad)
{
    SurfaceSession session(scenarioConfig(R"([
        {"step": "pointer-create", "id": 1, "width": 256, "height": 256, "color": "#ff0000ff"},
        {"step": "pointer-create", "id": 2, "width": 257, "height": 16, "color": "#ff0000ff"},
        {"step": "pointer-create", "id": 3, "width": 16, "height": 257, "color": "#ff0000ff"},
        {"step": "pointer-create", "id": 4, "hex": "47 49 46 38 39 61 01 00 01 00 00 00 00 2C 00 00 00 00 01 00 01 00 00 02 02 44 01 00 3B"},
        {"step": "frame-end", "frame": 1, "ack": true}])"));
    ASSERT_TRUE(session.run(1));
    session.client.sync();
    EXPECT_EQ(session.client.probe->eventsOf("pointer-create"),
              (QStringList{"pointer-create 1 0 0 256x256", "pointer-create 2 0 0 null", "pointer-create 3 0 0 null",
                           "pointer-create 4 0 0 null"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// What one message may hold

// Tiles off the 64-pixel grid overlap and are drawn in message order; each
// used to keep a decoded picture of its own until all were drawn, so memory
// grew with the tile count (16 KB a tile) instead of with the picture.
TEST(MessageMemory, ManyTilesOffTheGridHoldTheirPictureAndAFewTilesNotOneATile)
{
    // ThreadSanitizer shadows every page the program touches with resident
    // memory of its own, larger than the page; the other builds check the bound.
    if (TestSupport::UnderThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's shadow memory counts as resident memory";
    constexpr int Tiles = 24000;  // 390 MB of tile pictures, were each kept
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(QColor(0x20, 0x80, 0x40));
    const Rfx7Decoder::QuantValues values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const Rfx7Decoder::Quants quants{values, values, values};
    const std::vector<char> coded = TestSupport::Rfx7TileBuilder(quants).build(flat).data;
    const QString hex = QString(QByteArray(coded.data(), int(coded.size())).toHex(' '));
    // Spread over some 200 cells of a 1024x1024 surface, all off the grid.
    QJsonArray tiles;
    for (int i = 0; i < Tiles; ++i)
        tiles.append(QJsonObject{{"x", 1 + (i * 37) % 959}, {"y", 1 + (i * 53 / 959 * 11) % 959}, {"hex", hex}});
    QJsonArray steps{QJsonObject{{"step", "surface-create"}, {"surface", 0}, {"width", 1024}, {"height", 1024}},
                     QJsonObject{{"step", "surface-bits"}, {"surface", 0}, {"codec", "rfx7"}, {"tiles", tiles}},
                     QJsonObject{{"step", "frame-end"}, {"frame", 1}, {"ack", true}, {"timeout", 120000}}};
    const std::string scenario = QJsonDocument(steps).toJson(QJsonDocument::Compact).toStdString();

    SurfaceSession session(scenarioConfig(scenario.c_str()));
    const TestSupport::PeakResidentGrowth growth;
    if (!growth.measures())
        GTEST_SKIP() << "this system does not tell a process's peak resident memory";
    ASSERT_TRUE(session.peer.listen("tcp"));
    session.client.open(session.peer.url());
    // Sanitizer builds with the reference kernels take their time.
    ASSERT_TRUE(session.waitForAck(1, 120000)) << session.peer.scenarioOutcome().toStdString();
    const long grown = growth.kb();
    // The picture is 4 MB; the message, its tiles and the peer's record of
    // it take a few MB more.
    EXPECT_LT(grown, 100 * 1024) << "peak resident memory grew by " << grown / 1024 << " MB";
    EXPECT_EQ(session.handOver.image(0).pixel(500, 500), Rfx7Decoder().decodeTile(coded, quants).pixel(0, 0));
}
