#include "session/RdpBasic.h"
#include "session/RdpMaster.h"
#include "session/VnSurface.h"
#include "tests/session/PeerFixture.h"
#include "tests/session/PeerProcess.h"
#include "tests/support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

// Frames from the peer, applied to the store at each frame end on the
// connection thread, reported to the views on the GUI thread.

namespace {

using SessionTest::startController;

class SurfacesTest : public SessionTest::PeerSessionTest {
protected:
    // The peer sends frame n once the client has sent KeyDown n - 1, so that
    // each frame's signals can be checked before the next one is applied.
    static constexpr const char* Frames = R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "frame-begin", "frame": 1},
        {"step": "surface-create", "surface": 5, "width": 640, "height": 480},
        {"step": "surface-bits", "surface": 5, "codec": "png",
         "tiles": [{"x": 10, "y": 10, "width": 64, "height": 64, "color": "#ff0000"}]},
        {"step": "frame-end", "frame": 1, "ack": true},

        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 1}},
        {"step": "surface-copy", "source": 5, "rects": [[10, 10, 10, 10]], "destination": 5, "offset": [100, 50]},
        {"step": "frame-end", "frame": 2, "ack": true},

        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 2}},
        {"step": "surface-destroy", "surface": 5},
        {"step": "surface-create", "surface": 5, "width": 320, "height": 240},
        {"step": "surface-create", "surface": 4, "width": 64, "height": 64},
        {"step": "frame-end", "frame": 3, "ack": true},

        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 3}},
        {"step": "surface-destroy", "surface": 5},
        {"step": "frame-end", "frame": 4, "ack": true}
    ]})";

    // What a view reported, one line per signal.
    static void record(VnSurface& view, QStringList& log)
    {
        QObject::connect(&view, &VnSurface::surfaceSizeChanged, [&log](QSize size) {
            log << QStringLiteral("size %1x%2").arg(size.width()).arg(size.height());
        });
        QObject::connect(&view, &VnSurface::surfaceContentsChanged, [&log](const QRegion& region) {
            QStringList rects;
            for (const QRect& r : region)
                rects << QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
            log << QStringLiteral("contents ") + rects.join(QLatin1Char(' '));
        });
    }

    QList<int> acknowledged() const
    {
        QList<int> frames;
        for (const QJsonObject& record : received(0, SurfaceFrameAckId))
            frames << record.value(QStringLiteral("summary")).toObject().value(QStringLiteral("frame")).toInt();
        return frames;
    }
};

TEST_F(SurfacesTest, ViewsFollowTheirSurfaceFrameByFrame)
{
    startPeer(Frames);
    const auto master = startController(sessionStart());
    VnSurface view(master.get(), 5, nullptr);
    VnSurface other(master.get(), 3, nullptr);
    QStringList log;
    QStringList otherLog;
    record(view, log);
    record(other, otherLog);
    EXPECT_EQ(view.surfaceSize(), QSize(800, 600));
    EXPECT_TRUE(view.surfaceContents().isNull());

    // Frame 1: created, then updated, and acknowledged.
    const QStringList created = {QStringLiteral("size 640x480"), QStringLiteral("contents 0,0 640x480"),
                                 QStringLiteral("size 640x480"), QStringLiteral("contents 0,0 640x480")};
    ASSERT_TRUE(waitFor([&] { return log.size() >= 5; })) << log.join(QLatin1String("; ")).toStdString();
    EXPECT_EQ(log, created + QStringList{QStringLiteral("contents 10,10 64x64")});
    ASSERT_TRUE(waitFor([&] { return acknowledged() == QList<int>{1}; }));
    EXPECT_EQ(view.surfaceSize(), QSize(640, 480));
    const QImage contents = view.surfaceContents();
    EXPECT_EQ(contents.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(contents.pixel(73, 73), qRgb(255, 0, 0));
    EXPECT_EQ(contents.pixel(9, 10), qRgb(0, 0, 0));
    // A view made now is attached at once, without a signal.
    VnSurface late(master.get(), 5, nullptr);
    QSignalSpy lateSizes(&late, &VnSurface::surfaceSizeChanged);
    EXPECT_EQ(late.surfaceSize(), QSize(640, 480));

    // Frame 2: a copy reports the area it drew.
    log.clear();
    master->sendKeyboardEvent(1, true);
    ASSERT_TRUE(waitFor([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log, QStringList{QStringLiteral("contents 110,60 10x10")});
    EXPECT_EQ(view.surfaceContents().pixel(110, 60), qRgb(255, 0, 0));

    // Frame 3: destroyed and made again in one frame; surface 4 is not its
    // business.
    log.clear();
    master->sendKeyboardEvent(2, true);
    ASSERT_TRUE(waitFor([&] { return log.size() >= 4; }));
    EXPECT_EQ(log, (QStringList{QStringLiteral("size 320x240"), QStringLiteral("contents 0,0 320x240"),
                                QStringLiteral("size 320x240"), QStringLiteral("contents 0,0 320x240")}));
    EXPECT_EQ(view.surfaceContents().pixel(10, 10), qRgb(0, 0, 0));

    // Frame 4: destroyed; the view says nothing and reports its default again.
    log.clear();
    master->sendKeyboardEvent(3, true);
    ASSERT_TRUE(waitFor([&] { return acknowledged().size() == 4; }));
    ASSERT_TRUE(waitFor([&] { return view.surfaceContents().isNull(); }));
    view.setDefaultSize(QSize(1024, 768));
    EXPECT_EQ(view.surfaceSize(), QSize(1024, 768));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(acknowledged(), (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(otherLog.isEmpty());
    EXPECT_EQ(lateSizes.count(), 2);  // frame 3's attach and size

    QImage image;
    EXPECT_FALSE(master->surfaceImage(3, image));
    EXPECT_TRUE(master->surfaceImage(4, image));
    EXPECT_EQ(image.size(), QSize(64, 64));
    // The desktop surface was never sent: it keeps the geometry's size.
    EXPECT_EQ(master->basic()->surfaceSize(), QSize(1024, 768));
}

TEST_F(SurfacesTest, ViewOfAGoneControllerAnswersAsDetached)
{
    startPeer(Frames);
    auto master = startController(sessionStart());
    VnSurface view(master.get(), 5, nullptr);
    QSignalSpy sizes(&view, &VnSurface::surfaceSizeChanged);
    ASSERT_TRUE(waitFor([&] { return view.surfaceSize() == QSize(640, 480); }));
    master.reset();
    EXPECT_EQ(view.surfaceSize(), QSize(800, 600));
    EXPECT_TRUE(view.surfaceContents().isNull());
    const int before = sizes.count();
    QCoreApplication::processEvents();
    EXPECT_EQ(sizes.count(), before);
}

// A GUI thread that cannot keep up (its display stopped reading) finds one
// hand-over waiting for all the frames it missed, not one a frame: the
// changes of every one of them, folded into one signal.
TEST(SurfacesBehindTest, AGuiThatFallsBehindGetsOneHandOverForTheFramesItMissed)
{
    constexpr int Missed = 300;
    const QByteArray scenario = QStringLiteral(R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "frame-begin", "frame": 1},
        {"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
        {"step": "frame-end", "frame": 1, "ack": true},
        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 1}},
        {"$repeat": %1, "from": 2, "each": [
            {"step": "frame-begin", "frame": "$i"},
            {"step": "surface-bits", "surface": 0, "codec": "png",
             "tiles": [{"x": "$i", "y": 0, "width": 8, "height": 8, "color": "#ff0000"}]},
            {"step": "frame-end", "frame": "$i"}]},
        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 2}},
        {"step": "disconnect", "text": "done", "level": 12}
    ]})")
                                    .arg(Missed)
                                    .toUtf8();
    SessionTest::PeerProcess peer(scenario);
    SessionTest::ControllerStart start;
    start.url = peer.url();
    ASSERT_FALSE(start.url.isEmpty());
    const auto master = startController(start);
    int handedOver = 0;
    QRegion changed;
    QObject::connect(master.get(), &RdpMaster::surfaceContentsChanged, [&](int surface, const QRegion& region) {
        if (surface == 0) {
            ++handedOver;
            changed += region;
        }
    });
    QImage stored;
    ASSERT_TRUE(QTest::qWaitFor([&] { return master->surfaceImage(0, stored); }, SessionTest::WaitLimitMs));
    stored = QImage();
    QCoreApplication::processEvents();
    handedOver = 0;
    changed = QRegion();

    master->sendKeyboardEvent(1, true);
    // Out of the event loop while every frame is applied and acknowledged:
    // the first frame's acknowledgement, then those of the frames missed.
    for (int frame = 1; frame <= 1 + Missed; ++frame)
        ASSERT_TRUE(peer.waitForClientMessage(QStringLiteral("SurfaceFrameAck"))) << "frame " << frame;
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(handedOver, 1);
    EXPECT_EQ(changed, QRegion(2, 0, Missed + 7, 8));
    EXPECT_EQ(master->basic()->surfaceContents().pixel(Missed + 8, 7), qRgb(255, 0, 0));

    master->sendKeyboardEvent(2, true);
    EXPECT_EQ(peer.waitForExit(), 0);
}

}  // namespace
