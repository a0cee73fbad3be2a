#include "session/RdpBasic.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "session/RdpScaleMethods.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/qt_printers.h"
#include "windows/RdpWidgetDesktop.h"

#include <QJsonObject>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The desktop view's repaints and the pointer overlay of another
// participant, driven by the controller's signals. The controller never
// reaches a server; the surface is the desktop surface's default one.

namespace {

using SessionTest::startController;

// Collects the regions the view is asked to paint.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

    QRegion painted;
};

class DesktopViewTest : public SessionTest::PreferencesTest {
protected:
    void SetUp() override
    {
        PreferencesTest::SetUp();
        master = startController();
        view = std::make_unique<RdpWidgetDesktop>(master.get(), 0, nullptr);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        recorder = std::make_unique<PaintRecorder>(view.get());
    }

    void TearDown() override
    {
        recorder.reset();
        view.reset();
        master.reset();
        PreferencesTest::TearDown();
    }

    void setOwnStatus(const char* status)
    {
        master->shareMe(QJsonObject{{QStringLiteral("client"), QStringLiteral("me")},
                                    {QStringLiteral("name"), QStringLiteral("Me")},
                                    {QStringLiteral("status"), QLatin1String(status)}});
    }

    // What the view paints after `change`, once its repaints have run.
    QRegion paintedAfter(const std::function<void()>& change)
    {
        QCoreApplication::processEvents();
        recorder->painted = QRegion();
        change();
        // A marker repaint far from everything else tells that the repaints
        // asked for before it have run.
        const QRect marker(view->width() - 2, view->height() - 2, 1, 1);
        view->update(marker);
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->painted.contains(marker); }, 10000));
        return recorder->painted - QRegion(marker);
    }

    // What the view paints after the surface's contents change in `remote`.
    // Repaints of the contents wait for the display's next refresh, so the
    // marker is a change of the contents too: the surface's last pixel.
    QRegion paintedAfterContentsChange(const QRect& remote)
    {
        QCoreApplication::processEvents();
        recorder->painted = QRegion();
        const QSize size = master->basic()->surfaceSize();
        const QRect remoteMarker(size.width() - 1, size.height() - 1, 1, 1);
        const QRect marker = coverFromRdp(remoteMarker, false, 1.0 / master->scalingFactor());
        emit master->basic()->surfaceContentsChanged(QRegion(remote));
        emit master->basic()->surfaceContentsChanged(QRegion(remoteMarker));
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->painted.contains(marker); }, 10000));
        // Zoomed in, the marker's repaint reaches a pixel further in.
        return recorder->painted - QRegion(marker.adjusted(-1, -1, 0, 0));
    }

    SessionTest::Controller master;
    std::unique_ptr<RdpWidgetDesktop> view;
    std::unique_ptr<PaintRecorder> recorder;
};

// The view is the scaled picture rounded up to whole pixels.
TEST(DesktopViewSizeTest, TheViewIsTheScaledSurfaceRoundedUp)
{
    struct Case {
        double factor;
        QSize surface;
        QSize view;
    };
    const Case cases[] = {
        {1.0, {1024, 768}, {1024, 768}}, {0.5, {500, 350}, {1000, 700}},  {0.5, {1, 1}, {2, 2}},
        {0.8, {800, 561}, {1000, 702}},  {4.0 / 7.0, {4, 3}, {7, 6}},     {2.0 / 3.0, {2, 3}, {3, 5}},
        {2.0, {1000, 7}, {500, 4}},      {1.25, {1000, 768}, {800, 615}}, {0.5, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "factor " << c.factor << ", surface " << c.surface.width() << "x" << c.surface.height());
        EXPECT_EQ(RdpWidgetDesktop::scaledSize(c.surface, c.factor), c.view);
    }
}

// The size the window asks the server for, its area rounded inward: its
// view fills the area as far as whole remote pixels allow, and never needs
// a scroll bar.
TEST(DesktopViewSizeTest, TheSurfaceAskedForAnAreaFillsItAtEveryZoom)
{
    // From the window's smallest size on.
    const QSize areas[] = {{1024, 768}, {1000, 700}, {1920, 960}, {1023, 767}, {320, 240}, {321, 241}, {3840, 2160}};
    for (int index = 0; index < numberOfScalingFactors(); ++index) {
        const double factor = scalingFactorAt(index);
        for (const QSize& area : areas) {
            SCOPED_TRACE(::testing::Message()
                         << "factor " << factor << ", area " << area.width() << "x" << area.height());
            const QSize asked = fitToRdp(QRect(QPoint(0, 0), area), false, factor).size();
            const QSize view = RdpWidgetDesktop::scaledSize(asked, factor);
            EXPECT_LE(view.width(), area.width());
            EXPECT_LE(view.height(), area.height());
            // Less than one remote pixel of the area stays empty.
            EXPECT_GT(view.width() + 1.0 / factor, area.width());
            EXPECT_GT(view.height() + 1.0 / factor, area.height());
        }
    }
}

TEST_F(DesktopViewTest, SurfaceChangesRepaintTheirScaledArea)
{
    struct Case {
        double scalingFactor;
        QRect remote;
        QRect local;
    };
    const Case cases[] = {
        {1.0, QRect(10, 10, 10, 10), QRect(10, 10, 10, 10)},
        // Zoom 2x: rounded outward, one pixel more on the right and below,
        // and the pixel before the area, whose smoothing blends in the
        // area's first pixel.
        {0.5, QRect(10, 10, 10, 10), QRect(19, 19, 23, 23)},
        {2.0, QRect(10, 10, 10, 10), QRect(5, 5, 5, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalingFactor);
        master->setScalingFactor(c.scalingFactor);
        EXPECT_EQ(view->size(), RdpWidgetDesktop::scaledSize(master->basic()->surfaceSize(), c.scalingFactor));
        const QRegion painted = paintedAfterContentsChange(c.remote);
        EXPECT_EQ(painted.boundingRect(), c.local);
    }
}

TEST_F(DesktopViewTest, OverlayFollowsThePositionWhileAnotherParticipantHasTheInput)
{
    const QImage plain = view->grab().toImage();
    struct Case {
        const char* status;
        bool shown;
    };
    const Case cases[] = {{"viewing", true}, {"lobby", true}, {"input", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        setOwnStatus(c.status);
        emit master->cursorPosChanged(QPoint(30, 20));
        const QRect before = view->getOverlayMouseRect();
        EXPECT_EQ(before, QRect(30, 20, 14, 23));
        const QRegion painted = paintedAfter([&] { emit master->cursorPosChanged(QPoint(200, 100)); });
        EXPECT_EQ(view->overlayMousePosition(), QPoint(200, 100));
        const QRect after = view->getOverlayMouseRect();
        if (c.shown)
            EXPECT_EQ(painted, QRegion(before) + QRegion(after));
        else
            EXPECT_TRUE(painted.isEmpty()) << ::testing::PrintToString(painted.boundingRect());

        // The pointer picture is drawn over the desktop there and nowhere else.
        const QImage image = view->grab().toImage();
        QRegion changed;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != plain.pixel(x, y))
                    changed += QRect(x, y, 1, 1);
        EXPECT_EQ(changed.isEmpty(), !c.shown);
        EXPECT_TRUE((changed - QRegion(after)).isEmpty()) << ::testing::PrintToString(changed.boundingRect());
    }
}

TEST_F(DesktopViewTest, NoOverlayBeforeAPositionHasArrived)
{
    const QImage plain = view->grab().toImage();
    setOwnStatus("viewing");
    EXPECT_EQ(view->grab().toImage(), plain);

    // The first position shows it there, and repaints only there.
    const QRegion painted = paintedAfter([&] { emit master->cursorPosChanged(QPoint(40, 30)); });
    EXPECT_EQ(painted, QRegion(view->getOverlayMouseRect()));
    EXPECT_NE(view->grab().toImage(), plain);
}

TEST_F(DesktopViewTest, ClickCircleGrowsAndShrinksAndANewClickStartsAfresh)
{
    setOwnStatus("viewing");
    emit master->cursorPosChanged(QPoint(100, 100));
    emit master->cursorDownChanged(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return view->overlayMouseClickRadius() == 10.0; }, 10000));
    EXPECT_EQ(view->getOverlayMouseRect(), QRect(QPoint(90, 90), QPoint(113, 122)));

    // Pressed again while still shrinking: from nothing, growing again.
    emit master->cursorDownChanged(false);
    emit master->cursorDownChanged(true);
    EXPECT_EQ(view->overlayMouseClickRadius(), 0.0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->overlayMouseClickRadius() == 10.0; }, 10000));
    emit master->cursorDownChanged(false);
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->overlayMouseClickRadius() == 0.0; }, 10000));
}

TEST_F(DesktopViewTest, WithTheControllerGoneNothingIsDrawnOrRepainted)
{
    setOwnStatus("viewing");
    master.reset();
    const QRegion painted = paintedAfter([&] { view->setOverlayMousePosition(QPoint(5, 5)); });
    EXPECT_TRUE(painted.isEmpty());
    EXPECT_EQ(view->overlayMousePosition(), QPoint(0, 0));
    const QImage image = view->grab().toImage();
    EXPECT_FALSE(image.isNull());
}

}  // namespace
