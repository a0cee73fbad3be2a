#include "session/RdpBasic.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "surface/pixel_scale.h"
#include "tests/session/PeerFixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/qt_printers.h"
#include "windows/RdpWidgetDesktop.h"
#include "windows/RdpWidgetDesktopCaddy.h"
#include "windows/RdpWidgetList.h"
#include "windows/RdpWidgetRail.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

// The windows paint whole frames only, and painting keeps nothing of the
// stored image that the next update would have to copy the whole surface
// for. Each frame of the test peer changes two areas of the desktop, its
// first and its last command, with copies on a surface of its
// own between them, each as large as the slices in which the connection
// thread applies a frame, yielding the store's lock to the GUI between them.
// The test paints the window over and over while the frame is applied, as
// the window system's exposes would have it painted, each time into the
// same picture, as into a window's backing store (a paint may leave what
// the window showed), and looks at every picture.

namespace {

constexpr QSize DesktopSize(1024, 768);
// The areas each frame changes, first and last.
constexpr QRect FirstArea(0, 0, 256, 192);
constexpr QRect LastArea(448, 256, 256, 192);
// What a rootless window shows of the desktop: both areas, at 2x within
// the test's screen.
constexpr QRect RailShows(0, 0, 720, 448);
// Copies of this many pixels each: a slice of their own.
constexpr int FillerSide = 2048;
constexpr int Rounds = 3;

QRgb colourOfRound(int round)
{
    return qRgb(40 + 50 * round, 200 - 30 * round, 90 + 20 * round);
}

QString hexColour(QRgb colour)
{
    return QStringLiteral("#%1").arg(colour & 0xffffff, 6, 16, QLatin1Char('0'));
}

// Frame 1 makes the desktop in the colour of round 0 and the filler
// surface; frame n + 1 waits for KeyDown n and paints the two areas in the
// colour of round n, with two large copies on the filler between them.
QByteArray scenario(int rounds)
{
    const QString area = QStringLiteral(
        R"({"step": "surface-bits", "surface": 0, "codec": "png",
            "tiles": [{"x": %1, "y": %2, "width": %3, "height": %4, "color": "%5"}]})");
    const QString filler = QStringLiteral(
        R"({"step": "surface-copy", "source": 1, "rects": [[0, %1, %2, %2]], "destination": 1, "offset": [0, %3]})");
    QString frames;
    for (int round = 1; round <= rounds; ++round) {
        const QString colour = hexColour(colourOfRound(round));
        const auto areaStep = [&](const QRect& rect) {
            return area.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).arg(colour);
        };
        frames += QStringLiteral(R"(,
            {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": %1}},
            {"step": "frame-begin", "frame": %2}, %3, %4, %5, %6,
            {"step": "frame-end", "frame": %2, "ack": true})")
                      .arg(round)
                      .arg(round + 1)
                      .arg(areaStep(FirstArea))
                      .arg(filler.arg(0).arg(FillerSide).arg(FillerSide))
                      .arg(filler.arg(FillerSide).arg(FillerSide).arg(-FillerSide))
                      .arg(areaStep(LastArea));
    }
    return QStringLiteral(R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "frame-begin", "frame": 1},
        {"step": "surface-create", "surface": 0, "width": %1, "height": %2},
        {"step": "surface-bits", "surface": 0, "codec": "png",
         "tiles": [{"x": 0, "y": 0, "width": %1, "height": %2, "color": "%3"}]},
        {"step": "surface-create", "surface": 1, "width": %4, "height": %5},
        {"step": "frame-end", "frame": 1, "ack": true}%6
    ]})")
        .arg(DesktopSize.width())
        .arg(DesktopSize.height())
        .arg(hexColour(colourOfRound(0)))
        .arg(FillerSide)
        .arg(2 * FillerSide)
        .arg(frames)
        .toUtf8();
}

// What one frame looked like while it was applied.
struct FramePlayed {
    int pictures = 0;   // paints looked at
    int mixed = 0;      // paints that showed one area of the new frame and one of the old
    int otherwise = 0;  // paints that showed neither frame
    const void* storedBefore = nullptr;
    const void* storedAfter = nullptr;
};

class WholeFramesTest : public SessionTest::PeerSessionTest {
protected:
    enum class Window { Desktop, Rail };
    struct Case {
        const char* name;
        Window window;
        double scalingFactor;
    };

    void SetUp() override
    {
        PeerSessionTest::SetUp();
        startPeer(scenario(Rounds * int(std::size(Cases))).constData());
        master = SessionTest::startController(sessionStart());
        ASSERT_TRUE(waitForMainSequence());
        ASSERT_TRUE(waitFor([this] { return acknowledged() == 1; }));
        ASSERT_TRUE(waitFor([this] { return master->basic()->surfaceSize() == DesktopSize; }));
    }

    void TearDown() override
    {
        rail.reset();
        master.reset();
        PeerSessionTest::TearDown();
    }

    int acknowledged() const { return received(0, SurfaceFrameAckId).size(); }

    // The window of `c`: the desktop window's view, or a rootless window of
    // the whole desktop surface.
    QWidget* windowFor(const Case& c)
    {
        master->setScalingFactor(c.scalingFactor);
        if (c.window == Window::Desktop) {
            auto* const caddy = qobject_cast<RdpWidgetDesktopCaddy*>(master->widgetList()->getWidgetById(1).data());
            return caddy ? caddy->findChild<RdpWidgetDesktop*>() : nullptr;
        }
        rail = std::make_unique<RdpWidgetRail>(master.get(), 0x30, RailShows, 0, nullptr, Qt::Window);
        rail->setGeometry(coverFromRdp(RailShows, true, 1.0 / c.scalingFactor));
        rail->show();
        return QTest::qWaitForWindowExposed(rail.get()) ? rail.get() : nullptr;
    }

    // Where the window shows a point well inside each area.
    static QPoint shownAt(const QRect& area, double scalingFactor)
    {
        return coverFromRdp(QRect(area.center(), QSize(1, 1)), false, 1.0 / scalingFactor).center();
    }

    // The stored pixels' address; the copy of the image goes at once.
    const void* storedPixels() const
    {
        QImage image;
        master->surfaceImage(0, image);
        return image.constBits();
    }

    // Has the peer send the frame of `round` and paints the whole window
    // again and again until the frame is acknowledged and shown, looking at
    // both areas in each picture.
    FramePlayed playWhilePainting(QWidget* window, const Case& c, int round)
    {
        FramePlayed played;
        const QPoint first = shownAt(FirstArea, c.scalingFactor);
        const QPoint last = shownAt(LastArea, c.scalingFactor);
        const QRgb before = colourOfRound(round - 1);
        const QRgb after = colourOfRound(round);
        // The first paint comes before the peer has even sent the frame.
        QImage picture(window->size(), QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        const int acknowledgedBefore = acknowledged();
        played.storedBefore = storedPixels();
        master->sendKeyboardEvent(round, true);
        // No sleeping between the paints: each one asks for the store's lock
        // at once, which the connection thread yields it between slices.
        // A paint is this test's own work, which a sanitizer on a loaded
        // machine makes slow: as in TestSupport::waitWhileProgressing, a
        // pass counts for at most PassCountMs of the wait, and the wait
        // starts again whenever the frame gets further (acknowledged, then
        // shown in one area, then in both).
        constexpr qint64 StillNs = qint64(SessionTest::WaitLimitMs) * 1000000;
        qint64 stillNs = 0;
        int reached = 0;
        bool shown = false;
        QElapsedTimer pass;
        while (!shown && stillNs < StillNs) {
            pass.start();
            QCoreApplication::processEvents();
            window->render(&picture);
            const QRgb firstShows = picture.pixel(first) | 0xff000000u;
            const QRgb lastShows = picture.pixel(last) | 0xff000000u;
            ++played.pictures;
            if ((firstShows == after && lastShows == before) || (firstShows == before && lastShows == after))
                ++played.mixed;
            else if (!((firstShows == before || firstShows == after) && firstShows == lastShows))
                ++played.otherwise;
            const bool acked = acknowledged() > acknowledgedBefore;
            shown = acked && firstShows == after && lastShows == after;
            const int now = int(acked) + int(firstShows == after) + int(lastShows == after);
            if (now > reached) {
                reached = now;
                stillNs = 0;
            }
            stillNs += std::min(pass.nsecsElapsed(), TestSupport::PassCountMs * 1000000);
        }
        EXPECT_TRUE(shown) << c.name << " round " << round;
        played.storedAfter = storedPixels();
        return played;
    }

    template <class Check>
    void playEveryCase(Check&& check)
    {
        int round = 1;
        for (const Case& c : Cases) {
            SCOPED_TRACE(c.name);
            QWidget* const window = windowFor(c);
            ASSERT_NE(window, nullptr);
            for (int i = 0; i < Rounds; ++i, ++round)
                check(playWhilePainting(window, c, round));
            rail.reset();
        }
    }

    // Whether the desktop view shows the stored surface at its zoom, every
    // pixel that the surface covers whole, exactly as Surface::PixelScale
    // draws it.
    bool showsTheSurfaceAtItsZoom(QWidget* view, double scalingFactor) const
    {
        QImage shown(view->size(), QImage::Format_RGB32);
        view->render(&shown);
        QImage stored;
        if (!master->surfaceImage(0, stored))
            return false;
        const Surface::PixelScale scale(scalingFactor, stored.size(),
                                        RdpWidgetDesktop::scaledSize(stored.size(), scalingFactor));
        if (shown.size() != scale.pictureSize())
            return false;
        const QRect covered = scale.covered();
        for (int y = covered.top(); y <= covered.bottom(); ++y) {
            for (int x = covered.left(); x <= covered.right(); ++x) {
                if ((shown.pixel(x, y) | 0xff000000u) != scale.pixel(stored, x, y))
                    return false;
            }
        }
        return true;
    }

    static constexpr Case Cases[] = {
        // Rows straight from the store.
        {"desktop view at 1x", Window::Desktop, 1.0},
        // A copy of the picture kept at that zoom; until it is there, scaled
        // from a copy of the part painted. Every zoom step.
        {"desktop view zoomed to 2x", Window::Desktop, 0.5},
        {"desktop view zoomed to 1.75x", Window::Desktop, 4.0 / 7.0},
        {"desktop view zoomed to 1.5x", Window::Desktop, 2.0 / 3.0},
        {"desktop view zoomed to 1.25x", Window::Desktop, 0.8},
        {"desktop view at 0.8x", Window::Desktop, 1.25},
        {"desktop view at 0.67x", Window::Desktop, 1.5},
        {"desktop view at 0.57x", Window::Desktop, 1.75},
        {"desktop view at 0.5x", Window::Desktop, 2.0},
        // A top-level window, over its own background.
        {"rootless window at 1x", Window::Rail, 1.0},
        {"rootless window zoomed to 2x", Window::Rail, 0.5},
    };

    SessionTest::Controller master;
    std::unique_ptr<RdpWidgetRail> rail;
};

TEST_F(WholeFramesTest, EveryPictureShowsOneWholeFrame)
{
    playEveryCase([](const FramePlayed& played) {
        EXPECT_EQ(played.mixed, 0) << "of " << played.pictures << " pictures";
        EXPECT_EQ(played.otherwise, 0) << "of " << played.pictures << " pictures";
    });
}

// Zoomed, the view ends up showing the picture of the surface that the
// session keeps at its zoom, the same after every frame as if it had been
// drawn whole: the parts each frame drew again were large enough.
TEST_F(WholeFramesTest, ZoomedViewsShowTheSurfaceAtTheirZoom)
{
    int round = 1;
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        QWidget* const window = windowFor(c);
        ASSERT_NE(window, nullptr);
        for (int i = 0; i < Rounds; ++i, ++round) {
            playWhilePainting(window, c, round);
            if (c.window == Window::Desktop && c.scalingFactor != 1.0) {
                EXPECT_TRUE(waitFor([&] { return showsTheSurfaceAtItsZoom(window, c.scalingFactor); }))
                    << "round " << round;
            }
        }
        rail.reset();
    }
}

// A copy of the stored image that a paint keeps while the connection thread
// goes on would make the next update copy the whole surface: the stored
// pixels would move.
TEST_F(WholeFramesTest, PaintingLeavesTheStoredPixelsWhereTheyAre)
{
    playEveryCase([](const FramePlayed& played) {
        EXPECT_EQ(played.storedAfter, played.storedBefore) << "after " << played.pictures << " pictures";
    });
}

}  // namespace
