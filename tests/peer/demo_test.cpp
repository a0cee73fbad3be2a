// The demo desktop: whole first frame, then only changed tiles, one frame at
// a time, and the user's input shown back.

#include "protocol/frame.h"
#include "protocol/key_down_message.h"
#include "protocol/mouse_button_down_message.h"
#include "protocol/surface_frame_ack_message.h"
#include "tests/peer/DemoDesktop.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/RawTestClient.h"

#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

using namespace Peer;
using namespace PeerTest;

namespace {

struct SurfaceBits {
    QRegion region;
    QMap<QPair<int, int>, QImage> tiles;  // by corner
};

SurfaceBits readBits(const QByteArray& frame)
{
    SurfaceBits bits;
    EXPECT_EQ(FrameRecorder::hex(frame.left(7)), "00 0D 00 00 00 00 04");
    auto reader = Protocol::makeReader(frame.constData() + 7, frame.constData() + frame.size());
    std::vector<Protocol::Rect> rects;
    EXPECT_TRUE(Protocol::readList(reader, rects));
    for (const auto& r : rects)
        bits.region += QRect(r.x, r.y, r.width, r.height);
    while (!reader.atEnd()) {
        Protocol::Tile tile;
        EXPECT_TRUE(Protocol::readTile(reader, tile));
        bits.tiles.insert({tile.position.x, tile.position.y},
                          QImage::fromData(QByteArray(tile.data.data(), static_cast<int>(tile.data.size())), "PNG"));
    }
    return bits;
}

class DemoFixture {
public:
    DemoFixture() : server(PeerConfig())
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

    // The next frame's SurfaceBits, after checking its brackets.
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
    EXPECT_EQ(first.region, QRegion(0, 0, 1280, 800));
    EXPECT_EQ(first.tiles.size(), 260);
    EXPECT_EQ(first.tiles.value({1216, 768}).size(), QSize(64, 32));

    // No second frame until the first is acknowledged.
    ASSERT_NE(peer.demo, nullptr);
    EXPECT_FALSE(peer.client.waitUntil([&] { return peer.demo->framesSent() > 1; }, 300));
    peer.acknowledge(1);
    const SurfaceBits second = peer.nextFrame(2);
    EXPECT_FALSE(second.region.isEmpty());
    EXPECT_LT(second.tiles.size(), 260);  // the clock and the shape, not the whole desktop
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
            clickTile = bits.tiles.value({1216, 0});
        keyShown = keyShown || bits.region.intersects(QRect(0, 704, 1280, 64));
        peer.acknowledge(id);
    }
    ASSERT_FALSE(clickTile.isNull());
    EXPECT_EQ(clickTile.pixel(24, 40), qRgb(0x5c, 0xc8, 0x8a));
    EXPECT_TRUE(keyShown);
}

}  // namespace
