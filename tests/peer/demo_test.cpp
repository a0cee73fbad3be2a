// The demo desktop: whole first frame, then only changed tiles, one frame at
// a time, and the user's input shown back.

#include "codecs/Rfx7Decoder.h"
#include "protocol/frame.h"
#include "protocol/ids.h"
#include "protocol/key_down_message.h"
#include "protocol/mouse_button_down_message.h"
#include "protocol/settings_message.h"
#include "protocol/surface_frame_ack_message.h"
#include "tests/peer/DemoDesktop.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/HandshakeBlobs.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/RawTestClient.h"
#include "tests/support/qt_printers.h"

#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

using namespace Peer;
using namespace PeerTest;

namespace {

// The demo's SurfaceBits frame (surface 0): its region, and its tiles by
// corner, decoded as the client would when a test looks at one (a frame of
// the largest desktop holds some two thousand).
struct SurfaceBits {
    int codec = 0;
    Rfx7Decoder::Quants quants;
    QRegion region;
    QMap<QPair<int, int>, std::vector<char>> tiles;  // coded, by corner

    QImage decoded(int x, int y) const
    {
        const std::vector<char> data = tiles.value({x, y});
        if (codec == Protocol::Rfx7Codec)
            return Rfx7Decoder().decodeTile(data, quants);
        return QImage::fromData(QByteArray(data.data(), static_cast<int>(data.size())), "PNG");
    }
};

SurfaceBits readBits(const QByteArray& frame)
{
    SurfaceBits bits;
    EXPECT_EQ(FrameRecorder::hex(frame.left(6)), "00 0D 00 00 00 00");
    if (frame.size() < 7) {
        ADD_FAILURE() << "no SurfaceBits frame";
        return bits;
    }
    bits.codec = frame[6];
    int offset = 7;
    if (bits.codec == Protocol::Rfx7Codec) {
        if (frame.size() < offset + 30) {
            ADD_FAILURE() << "no quantisation values";
            return bits;
        }
        for (int i = 0; i < 10; ++i) {
            bits.quants.y[i] = static_cast<unsigned char>(frame[7 + i]);
            bits.quants.cb[i] = static_cast<unsigned char>(frame[17 + i]);
            bits.quants.cr[i] = static_cast<unsigned char>(frame[27 + i]);
        }
        offset += 30;
    }
    auto reader = Protocol::makeReader(frame.constData() + offset, frame.constData() + frame.size());
    std::vector<Protocol::Rect> rects;
    EXPECT_TRUE(Protocol::readList(reader, rects));
    for (const auto& r : rects)
        bits.region += QRect(r.x, r.y, r.width, r.height);
    while (!reader.atEnd()) {
        Protocol::Tile tile;
        EXPECT_TRUE(Protocol::readTile(reader, tile));
        bits.tiles.insert({tile.position.x, tile.position.y}, std::move(tile.data));
    }
    return bits;
}

class DemoFixture {
public:
    explicit DemoFixture(const PeerConfig& config = PeerConfig()) : server(config)
    {
        QString error;
        EXPECT_TRUE(server.listenWebSocket(0, &error));
        QObject::connect(&server, &PeerServer::sessionStarted, [this](PeerSession* session) {
            QObject::connect(session, &PeerSession::established,
                             [this, session] { demo = new DemoDesktop(*session, 30, session); });
        });
        EXPECT_TRUE(client.connectTo(server.url("ws")));
        EXPECT_EQ(handshake(client, programOffer()).size(), 3);
    }

    // The next frame's SurfaceBits, after checking its brackets. The demo
    // draws its whole desktop, of up to 3840x2160, and encodes the changed
    // tiles on this thread: the client's wait counts none of that.
    SurfaceBits nextFrame(int id)
    {
        EXPECT_EQ(FrameRecorder::hex(client.nextFrame()),
                  FrameRecorder::hex(QByteArray::fromHex("000F") + char(id) + '\0'));
        const SurfaceBits bits = readBits(client.nextFrame());
        EXPECT_EQ(FrameRecorder::hex(client.nextFrame()),
                  FrameRecorder::hex(QByteArray::fromHex("0010") + char(id) + '\0'));
        return bits;
    }

    void acknowledge(int id) { client.send(Protocol::encodeFrame(Protocol::SurfaceFrameAckMessage(0, id))); }

    PeerServer server;
    RawTestClient client;
    DemoDesktop* demo = nullptr;
};

TEST(DemoDesktop, ChangedTilesAreThe64PixelCellsThatDiffer)
{
    const QImage before(DemoDesktop::Width, DemoDesktop::Height, QImage::Format_RGB32);
    QImage after = before.copy();
    EXPECT_EQ(DemoDesktop::changedTiles(QImage(), after).size(), 20 * 13);
    EXPECT_EQ(DemoDesktop::changedTiles(QImage(), after).last(), QRect(1216, 768, 64, 32));
    EXPECT_TRUE(DemoDesktop::changedTiles(before, after).isEmpty());
    after.setPixel(700, 799, ~after.pixel(700, 799));
    EXPECT_EQ(DemoDesktop::changedTiles(before, after), (QVector<QRect>{QRect(640, 768, 64, 32)}));
}

TEST(DemoDesktop, SendsTheWholeDesktopThenOneFrameAtATime)
{
    DemoFixture peer;
    EXPECT_EQ(FrameRecorder::hex(peer.client.nextFrame()), "00 0A 00 00 00 00 00 05 20 03");
    const SurfaceBits first = peer.nextFrame(1);
    EXPECT_EQ(first.codec, Protocol::Rfx7Codec);
    EXPECT_EQ(first.region, QRegion(0, 0, 1280, 800));
    EXPECT_EQ(first.tiles.size(), 260);
    // Rfx7 tiles are whole; the rectangles cut them to the desktop.
    EXPECT_EQ(first.decoded(1216, 768).size(), QSize(64, 64));

    // No second frame until the first is acknowledged.
    ASSERT_NE(peer.demo, nullptr);
    EXPECT_FALSE(peer.client.waitUntil([&] { return peer.demo->framesSent() > 1; }, 300));
    peer.acknowledge(1);
    const SurfaceBits second = peer.nextFrame(2);
    EXPECT_FALSE(second.region.isEmpty());
    EXPECT_LT(second.tiles.size(), 260);  // the clock and the shape, not the whole desktop
}

TEST(DemoDesktop, PicturesWithoutRfx7)
{
    PeerConfig config;
    config.grants = std::list<Protocol::Blob>{multiCodecCapability({Protocol::PngCodec})};
    DemoFixture peer(config);
    peer.client.nextFrame();  // SurfaceCreate
    const SurfaceBits first = peer.nextFrame(1);
    EXPECT_EQ(first.codec, Protocol::PngCodec);
    EXPECT_EQ(first.region, QRegion(0, 0, 1280, 800));
    EXPECT_EQ(first.decoded(1216, 768).size(), QSize(64, 32));
}

TEST(DemoDesktop, TakesTheSizeTheClientAsksFor)
{
    DemoFixture peer;
    peer.client.nextFrame();  // SurfaceCreate
    peer.nextFrame(1);
    struct Case {
        QByteArray setting;  // the geometry setting's blob
        QSize size;
    };
    const Case cases[] = {
        {QByteArray::fromHex("0200045802"), QSize(1024, 600)},
        // With the physical size.
        {QByteArray::fromHex("02200380020B0100009E000000"), QSize(800, 640)},
        // Within its bounds.
        {QByteArray::fromHex("020A000A00"), DemoDesktop::MinimumSize},
        {QByteArray::fromHex("02FFFFFFFF"), DemoDesktop::MaximumSize},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.toHex().toStdString());
        peer.client.send(
            Protocol::encodeFrame(Protocol::SettingsMessage(0, {Protocol::Blob(c.setting.begin(), c.setting.end())})));
        peer.acknowledge(id++);
        // The next frame resizes the surface and covers all of it.
        EXPECT_EQ(FrameRecorder::hex(peer.client.nextFrame()),
                  FrameRecorder::hex(QByteArray::fromHex("000F") + char(id) + '\0'));
        const QByteArray resize = peer.client.nextFrame();
        EXPECT_EQ(FrameRecorder::hex(resize.left(6)), "00 0C 00 00 00 00");
        ASSERT_GE(resize.size(), 10);
        EXPECT_EQ(static_cast<uchar>(resize[6]) | static_cast<uchar>(resize[7]) << 8, c.size.width());
        EXPECT_EQ(static_cast<uchar>(resize[8]) | static_cast<uchar>(resize[9]) << 8, c.size.height());
        EXPECT_EQ(readBits(peer.client.nextFrame()).region, QRegion(QRect(QPoint(0, 0), c.size)));
        peer.client.nextFrame();  // SurfaceFrameEnd
    }
    // An unchanged size resizes nothing.
    peer.acknowledge(id++);
    const SurfaceBits next = peer.nextFrame(id);
    EXPECT_FALSE(next.region.isEmpty());
    EXPECT_NE(next.region, QRegion(QRect(QPoint(0, 0), DemoDesktop::MaximumSize)));
}

TEST(DemoDesktop, ShowsClicksAndKeys)
{
    DemoFixture peer;
    peer.client.nextFrame();  // SurfaceCreate
    peer.nextFrame(1);
    peer.client.send(Protocol::encodeFrame(Protocol::MouseButtonDownMessage(0, {1240, 40}, 1)));
    peer.client.send(Protocol::encodeFrame(Protocol::MouseButtonDownMessage(0, {1240, 40}, 0)));
    peer.client.send(Protocol::encodeFrame(Protocol::KeyDownMessage(0, 0x1E)));
    peer.acknowledge(1);

    // Follow the frames until both have been drawn.
    QImage clickTile;
    bool keyShown = false;
    for (int id = 2; id < 60 && (clickTile.isNull() || !keyShown); ++id) {
        const SurfaceBits bits = peer.nextFrame(id);
        if (bits.tiles.contains({1216, 0}))
            clickTile = bits.decoded(1216, 0);
        keyShown = keyShown || bits.region.intersects(QRect(0, 704, 1280, 64));
        peer.acknowledge(id);
    }
    ASSERT_FALSE(clickTile.isNull());
    // The middle of the mark, within what the tile coding loses.
    const QRgb mark = clickTile.pixel(24, 40);
    EXPECT_NEAR(qRed(mark), 0x5c, 16);
    EXPECT_NEAR(qGreen(mark), 0xc8, 16);
    EXPECT_NEAR(qBlue(mark), 0x8a, 16);
    EXPECT_TRUE(keyShown);
}

}  // namespace
