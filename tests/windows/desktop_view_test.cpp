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
        return recorder->painted - QRegion(marker);
    }

    SessionTest::Controller master;
    std::unique_ptr<RdpWidgetDesktop> view;
    std::unique_ptr<PaintRecorder> recorder;
};

// The view is the scaled picture rounded down to whole pixels: no pixel of
// it is the picture's edge blended with the background. A picture of a
// pixel at least fills one.
TEST(DesktopViewSizeTest, TheViewIsTheScaledSurfaceRoundedDown)
{
    struct Case {
        double factor;
        QSize surface;
        QSize view;
    };
    const Case cases[] = {
        {1.0, {1024, 768}, {1024, 768}}, {0.5, {500, 350}, {1000, 700}},       {0.5, {1, 1}, {2, 2}},
        {0.8, {800, 561}, {1000, 701}},  {4.0 / 7.0, {4, 3}, {7, 5}},          {2.0 / 3.0, {2, 3}, {3, 4}},
        {2.0, {1000, 7}, {500, 3}},      {1.25, {1000, 768}, {800, 614}},      {0.5, {0, 0}, {0, 0}},
        {2.0, {1, 1}, {1, 1}},           {2.0 / 3.0, {682, 512}, {1023, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "factor " << c.factor << ", surface " << c.surface.width() << "x" << c.surface.height());
        EXPECT_EQ(RdpWidgetDesktop::scaledSize(c.surface, c.factor), c.view);
    }
}

// The size the window asks the server for: the fewest remote pixels whose
// picture reaches the area's last row and column. Its view is the area
// itself, at every zoom: no scroll bar, no strip of background.
TEST(DesktopViewSizeTest, TheSurfaceAskedForAnAreaFillsItExactlyAtEveryZoom)
{
    // From the window's smallest size on.
    const QSize areas[] = {{1024, 768}, {1000, 700}, {1920, 960}, {1023, 767},
                           {320, 240},  {321, 241},  {1001, 701}, {3840, 2160}};
    for (int index = 0; index < numberOfScalingFactors(); ++index) {
        const double factor = scalingFactorAt(index);
        for (const QSize& area : areas) {
            SCOPED_TRACE(::testing::Message()
                         << "factor " << factor << ", area " << area.width() << "x" << area.height());
            const QSize asked = RdpWidgetDesktop::askedSize(area, factor);
            EXPECT_EQ(RdpWidgetDesktop::scaledSize(asked, factor, area), area);
            // The picture covers the area; one remote pixel less would not.
            const QSize picture = RdpWidgetDesktop::scaledSize(asked, factor);
            EXPECT_GE(picture.width(), area.width());
            EXPECT_GE(picture.height(), area.height());
            const QSize less = RdpWidgetDesktop::scaledSize(asked - QSize(1, 1), factor);
            EXPECT_LT(less.width(), area.width());
            EXPECT_LT(less.height(), area.height());
        }
    }
    // At 1.5x a 1024x768 window asks for 683x512, whose last column reaches
    // the window's; at 1x the window's own size.
    EXPECT_EQ(RdpWidgetDesktop::askedSize(QSize(1024, 768), 2.0 / 3.0), QSize(683, 512));
    EXPECT_EQ(RdpWidgetDesktop::askedSize(QSize(1024, 768), 1.0), QSize(1024, 768));
    EXPECT_EQ(RdpWidgetDesktop::askedSize(QSize(1000, 700), 0.5), QSize(500, 350));
}

// Another area, or a surface the server chose otherwise, shows the picture
// as it is.
TEST(DesktopViewSizeTest, OnlyTheSurfaceTheAreaAskedForTakesTheAreasSize)
{
    EXPECT_EQ(RdpWidgetDesktop::scaledSize(QSize(683, 512), 2.0 / 3.0, QSize(1024, 768)), QSize(1024, 768));
    EXPECT_EQ(RdpWidgetDesktop::scaledSize(QSize(683, 512), 2.0 / 3.0), QSize(1024, 768));
    EXPECT_EQ(RdpWidgetDesktop::scaledSize(QSize(501, 351), 0.5, QSize(1001, 701)), QSize(1001, 701));
    EXPECT_EQ(RdpWidgetDesktop::scaledSize(QSize(501, 351), 0.5), QSize(1002, 702));
    EXPECT_EQ(RdpWidgetDesktop::scaledSize(QSize(501, 351), 0.5, QSize(800, 600)), QSize(1002, 702));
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
        // Zoom 2x: rounded outward, one pixel more on each side.
        {0.5, QRect(10, 10, 10, 10), QRect(20, 20, 22, 22)},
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
