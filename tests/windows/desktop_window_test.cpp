#include "connection/VnServerConnection.h"
#include "session/RdpBasic.h"
#include "session/RdpDefaultHandlers.h"
#include "session/RdpInstance.h"
#include "session/RdpMaster.h"
#include "session/RdpScaleMethods.h"
#include "session/RdpSettingsMethods.h"
#include "tests/session/InputFrames.h"
#include "tests/support/qt_printers.h"
#include "tests/windows/CoordinatePattern.h"
#include "tests/windows/XWindows.h"
#include "tests/windows/XdotoolInput.h"
#include "windows/RdpWidgetDesktop.h"
#include "windows/RdpWidgetDesktopCaddy.h"
#include "windows/RdpWidgetList.h"
#include "windows/RdpWidgetToolbar.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>

// The desktop window of a session with the test peer, on the test's own X
// server (1920x960 at 96 dpi, no window manager), with real input from
// xdotool.

namespace {

using WindowsTest::moveTo;
using WindowsTest::number;
using WindowsTest::windowOf;
using WindowsTest::xdotool;

// A 1024x768 desktop whose every pixel tells where it is.
constexpr const char* Picture = R"({"steps": [
    {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
    {"step": "frame-begin", "frame": 1},
    {"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
    {"step": "surface-bits", "surface": 0, "codec": "png",
     "tiles": [{"x": 0, "y": 0, "width": 1024, "height": 768, "pattern": "coordinates"}]},
    {"step": "frame-end", "frame": 1, "ack": true}
]})";

// Geometry requests at 96 dpi, with the millimetres.
const QString WindowSize = QStringLiteral("00 05 0D 02 00 04 00 03 0F 01 00 00 CC 00 00 00");  // 1024x768
const QString ScreenSize = QStringLiteral("00 05 0D 02 80 07 C0 03 FD 01 00 00 FF 00 00 00");  // 1920x960

// The geometry settings among the client's Settings frames (those of the
// geometry setting alone).
QStringList geometryRequestsIn(const QStringList& settingsFrames)
{
    QStringList requests;
    for (const QString& frame : settingsFrames) {
        if (frame.section(QLatin1Char(' '), 3, 3) == QLatin1String("02"))
            requests << frame;
    }
    return requests;
}

class DesktopWindowTest : public SessionTest::InputSessionTest {
protected:
    void SetUp() override
    {
        InputSessionTest::SetUp();
        qunsetenv("VN_DIAGNOSTICS");
    }

    void TearDown() override
    {
        master.reset();
        InputSessionTest::TearDown();
    }

    // Starts the session and waits for its window to have the focus.
    void startSession(const char* scenario = Picture, bool fullScreen = false)
    {
        startPeer(scenario);
        const SessionTest::ControllerStart start = sessionStart();
        master.reset(new RdpMaster({QNetworkRequest(start.url)}, start.proxy, start.login, start.password,
                                   start.geometry, start.windowTitle, fullScreen, QString(), start.realHost, nullptr));
        ASSERT_TRUE(waitFor([this] { return window() != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        ASSERT_TRUE(waitFor([this] { return master->hasFocus(); }));
        ASSERT_TRUE(waitForMainSequence());
    }

    // Ends the session and forgets what it stored, for the next one.
    void endSession()
    {
        master.reset();
        server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QSettings().clear();
    }

    RdpWidgetDesktopCaddy* window() const
    {
        return qobject_cast<RdpWidgetDesktopCaddy*>(master->widgetList()->getWidgetById(1).data());
    }
    RdpWidgetDesktop* view() const { return window()->findChild<RdpWidgetDesktop*>(); }
    RdpWidgetToolbar* toolbar() const { return window()->findChild<RdpWidgetToolbar*>(); }

    bool waitForPicture() const
    {
        return waitFor([this] { return !received(0, SurfaceFrameAckId).isEmpty(); }) &&
               waitFor([this] { return master->basic()->surfaceSize() == QSize(1024, 768); });
    }

    // What the X server shows of the view, `size` pixels from its top left.
    QImage grabView(QSize size) const
    {
        const QPoint origin = view()->mapTo(window(), QPoint(0, 0));
        return window()
            ->screen()
            ->grabWindow(window()->winId(), origin.x(), origin.y(), size.width(), size.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // How many pixels the X server shows otherwise than `expected` (of the
    // whole view), the hidden toolbar's strip left out.
    int differencesFrom(const QImage& expected) const
    {
        const QImage grab = grabView(expected.size());
        const QImage shown = expected.convertToFormat(QImage::Format_RGB32);
        const QRect strip = toolbar()->geometry().intersected(window()->rect());
        int count = 0;
        for (int y = 0; y < grab.height(); ++y)
            for (int x = 0; x < grab.width(); ++x)
                count += !strip.contains(x, y) && grab.pixel(x, y) != shown.pixel(x, y);
        return count;
    }

    static int differences(const QImage& grab, const QRect& except, double scale = 1.0, int tolerance = 0)
    {
        return WindowsTest::patternDifferences(grab, QPoint(), except, scale, tolerance);
    }

    // The input frames of these ids, in the order they came.
    QStringList framesOf(std::initializer_list<int> ids, int from = 0) const
    {
        QStringList frames;
        for (const QJsonObject& record : received(0)) {
            if (std::find(ids.begin(), ids.end(), record.value(QStringLiteral("id")).toInt()) != ids.end())
                frames << record.value(QStringLiteral("hex")).toString();
        }
        return frames.mid(from);
    }

    QStringList geometryRequests() const { return geometryRequestsIn(receivedHex(0, SettingsId)); }

    // Waits until the last geometry request is `last`, then tells them all.
    QStringList geometryRequestsUpTo(const QString& last) const
    {
        waitFor([&] { return geometryRequests().value(geometryRequests().size() - 1) == last; });
        return geometryRequests();
    }

    QPushButton* button(const char* name) const { return toolbar()->findChild<QPushButton*>(QLatin1String(name)); }

    // Slides the toolbar in with the pointer at the window's top edge, coming
    // from the desktop as a hand would.
    void pointAtTopEdge()
    {
        ASSERT_TRUE(xdotool(moveTo(window(), QPoint(window()->width() / 2, 300))));
        ASSERT_TRUE(waitFor([this] { return !toolbar()->underMouse(); }));
        ASSERT_TRUE(xdotool(moveTo(window(), QPoint(window()->width() / 2, 2))));
        ASSERT_TRUE(waitFor([this] { return window()->isToolbarVisible(); }));
    }

    SessionTest::Controller master;
};

TEST_F(DesktopWindowTest, ShowsTheDesktopPixelForPixelAndScaledByTheZoom)
{
    startSession();
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(view()->size(), QSize(1024, 768));
    EXPECT_EQ(window()->size(), QSize(1024, 768));
    // Only the hidden toolbar's strip covers the picture.
    const QRect strip = toolbar()->geometry().intersected(window()->rect());
    EXPECT_EQ(strip.size(), QSize(318, 6));
    EXPECT_TRUE(waitFor([&] { return differences(grabView(QSize(1024, 768)), strip) == 0; }))
        << differences(grabView(QSize(1024, 768)), strip) << " pixels differ";

    // Zoom 2x: each remote pixel covers two local ones.
    master->setScalingFactor(0.5);
    EXPECT_EQ(view()->size(), QSize(2048, 1536));
    // Scroll bars appear once the window has laid itself out again.
    const auto visible = [this] { return window()->findChild<QScrollArea*>()->viewport()->size(); };
    EXPECT_TRUE(waitFor([&] { return differences(grabView(visible()), strip, 0.5, 2) == 0; }))
        << differences(grabView(visible()), strip, 0.5, 2) << " pixels differ";

    // Zoom 0.5x: half the size, every other remote pixel.
    master->setScalingFactor(2.0);
    EXPECT_EQ(view()->size(), QSize(512, 384));
    EXPECT_TRUE(waitFor([&] { return differences(grabView(QSize(512, 384)), strip, 2.0, 2) == 0; }))
        << differences(grabView(QSize(512, 384)), strip, 2.0, 2) << " pixels differ";
}

// A 1000x700 desktop whose every pixel tells where it is: its last column
// and row lie away from where the pattern wraps round.
constexpr const char* OddPicture = R"({"steps": [
    {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
    {"step": "frame-begin", "frame": 1},
    {"step": "surface-create", "surface": 0, "width": 1000, "height": 700},
    {"step": "surface-bits", "surface": 0, "codec": "png",
     "tiles": [{"x": 0, "y": 0, "width": 1000, "height": 700, "pattern": "coordinates"}]},
    {"step": "frame-end", "frame": 1, "ack": true}
]})";

// At every zoom step each pixel of the view shows the remote pixel it lies
// on (the interpolation aside), to the view's last row and column: none is
// the picture's edge blended with the background behind it.
TEST_F(DesktopWindowTest, AtEveryZoomStepEachPixelOfTheViewShowsTheRemotePixelItLiesOn)
{
    startSession(OddPicture);
    ASSERT_TRUE(waitFor([this] { return master->basic()->surfaceSize() == QSize(1000, 700); }));
    for (int index = 0; index < numberOfScalingFactors(); ++index) {
        const double factor = scalingFactorAt(index);
        SCOPED_TRACE(factor);
        master->setScalingFactor(factor);
        ASSERT_EQ(view()->size(), RdpWidgetDesktop::scaledSize(QSize(1000, 700), factor));
        const QImage shown = view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(differences(shown, QRect(), factor, factor == 1.0 ? 0 : 2), 0);
    }
}

TEST_F(DesktopWindowTest, ItNeverOpensLargerThanTheScreensAvailableArea)
{
    struct Case {
        double storedZoom;  // as the preferences keep it: 0.67 for 1.5x
        bool scrolls;       // the 1024x768 desktop is larger than the screen
    };
    // The screen is 1920x960.
    const Case cases[] = {{1.0, false}, {0.67, true}, {0.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedZoom);
        writeServerValue(SessionTest::TestServer, QStringLiteral("ScalingFactor"), c.storedZoom);
        startSession(R"({"steps": []})");
        const QSize available = window()->screen()->availableGeometry().size();
        const QSize opened = window()->frameGeometry().size();
        EXPECT_TRUE(available.expandedTo(opened) == available) << ::testing::PrintToString(opened);
        EXPECT_EQ(opened.width() < view()->width() || opened.height() < view()->height(), c.scrolls);
        const QScrollArea* const area = window()->findChild<QScrollArea*>();
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), c.scrolls);
        master.reset();
    }
}

TEST_F(DesktopWindowTest, KeysReachTheServerAsScancodes)
{
    startSession();
    struct Case {
        const char* key;
        QStringList frames;
    };
    const Case cases[] = {
        {"a", {QStringLiteral("00 12 1E 00"), QStringLiteral("00 13 1E 00")}},
        {"Right", {QStringLiteral("00 12 4D 01"), QStringLiteral("00 13 4D 01")}},
        // Tab goes to the server, not to the next widget.
        {"Tab", {QStringLiteral("00 12 0F 00"), QStringLiteral("00 13 0F 00")}},
        // Not on the keyboard: xdotool lends it a keycode without a name.
        {"ccedilla", {QStringLiteral("00 12 00 00"), QStringLiteral("00 13 00 00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const int from = inputFrames().size();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QLatin1String(c.key)}));
        ASSERT_TRUE(waitForInput(from, 2));
        EXPECT_EQ(inputFrames(from), c.frames);
    }
    EXPECT_TRUE(view()->hasFocus());
}

// At zoom 0.5x the desktop fills a quarter of the window; a click beside
// it leaves the keys with the session all the same.
TEST_F(DesktopWindowTest, AClickBesideTheDesktopKeepsTheKeysWithTheSession)
{
    startSession();
    master->setScalingFactor(2.0);
    ASSERT_TRUE(waitFor([this] { return view()->size() == QSize(512, 384); }));
    ASSERT_TRUE(
        xdotool(moveTo(window(), QPoint(800, 600)) + QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    const int from = inputFrames().size();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
    EXPECT_TRUE(waitFor([&] { return inputFrames(from).contains(QStringLiteral("00 12 1E 00")); }))
        << inputFrames(from).join(QLatin1String(", ")).toStdString();
    EXPECT_TRUE(view()->hasFocus());
}

TEST_F(DesktopWindowTest, FocusLossResetsTheKeyboardAndFocusGainTellsItsState)
{
    startSession();
    master->setMouseQuantum(500);
    QWidget other;
    other.resize(200, 100);
    other.move(1300, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    const QPoint first = view()->mapToGlobal(QPoint(300, 300));
    const QPoint second = view()->mapToGlobal(QPoint(301, 310));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), number(first.x()), number(first.y())}));
    ASSERT_TRUE(waitFor([&] { return inputFrames().contains(QStringLiteral("00 15 2C 01 2C 01")); }));
    const int from = inputFrames().size();

    // The move still waiting for its quantum goes out before the reset.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), number(second.x()), number(second.y()),
                         QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowOf(&other)}));
    ASSERT_TRUE(waitFor([this] { return !master->hasFocus(); }));
    // Num Lock on and the left Shift held while elsewhere; back again.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock"), QStringLiteral("keydown"),
                         QStringLiteral("Shift_L"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                         windowOf(window())}));
    ASSERT_TRUE(waitFor([this] { return master->hasFocus(); }));
    ASSERT_TRUE(xdotool(
        {QStringLiteral("keyup"), QStringLiteral("Shift_L"), QStringLiteral("key"), QStringLiteral("Num_Lock")}));

    const QStringList expected = {
        QStringLiteral("00 15 2D 01 36 01"),  // the pending move
        QStringLiteral("00 14 00"),           // focus lost
        QStringLiteral("00 14 02"),           // focus gained: Num Lock on
        QStringLiteral("00 12 2A 00"),        // left Shift held
        QStringLiteral("00 13 2A 00"),       QStringLiteral("00 12 45 00"), QStringLiteral("00 13 45 00"),
    };
    ASSERT_TRUE(waitForInput(from, expected.size())) << inputFrames(from).join(QLatin1String(", ")).toStdString();
    EXPECT_EQ(inputFrames(from), expected);
}

TEST_F(DesktopWindowTest, ClicksAndTheWheelArriveInRemotePixelsAtZoomHalf)
{
    startSession();
    master->setScalingFactor(2.0);
    ASSERT_EQ(view()->size(), QSize(512, 384));
    struct Case {
        QPoint local;
        const char* button;  // as xdotool numbers them
        QStringList frames;
    };
    const Case cases[] = {
        {QPoint(100, 50), "1", {QStringLiteral("00 16 C8 00 64 00 01"), QStringLiteral("00 16 C8 00 64 00 00")}},
        {QPoint(101, 51), "3", {QStringLiteral("00 16 CA 00 66 00 04"), QStringLiteral("00 16 CA 00 66 00 00")}},
        {QPoint(7, 300), "2", {QStringLiteral("00 16 0E 00 58 02 02"), QStringLiteral("00 16 0E 00 58 02 00")}},
        // The wheel turned away from the user.
        {QPoint(50, 60), "4", {QStringLiteral("00 18 64 00 78 00 88 FF")}},
        {QPoint(52, 60), "5", {QStringLiteral("00 18 68 00 78 00 78 00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames.first().toStdString());
        const int from = framesOf({MouseButtonDownId, MouseWheelId}).size();
        ASSERT_TRUE(xdotool(moveTo(view(), c.local) + QStringList{QStringLiteral("click"), QLatin1String(c.button)}));
        ASSERT_TRUE(waitFor([&] {
            return framesOf({MouseButtonDownId, MouseWheelId}, from).size() >= c.frames.size();
        }));
        EXPECT_EQ(framesOf({MouseButtonDownId, MouseWheelId}, from), c.frames);
    }
}

TEST_F(DesktopWindowTest, ABurstOfMovesWithinOneQuantumSendsAtMostTwo)
{
    startSession();
    master->setMouseQuantum(500);
    ASSERT_TRUE(xdotool(moveTo(view(), QPoint(100, 100))));
    ASSERT_TRUE(waitFor([&] { return inputFrames().contains(QStringLiteral("00 15 64 00 64 00")); }));
    const int from = received(0, MouseMoveId).size();

    QStringList burst;
    for (int i = 1; i <= 8; ++i) {
        const QPoint p = view()->mapToGlobal(QPoint(100 + 10 * i, 100 + 5 * i));
        burst << QStringLiteral("mousemove") << number(p.x()) << number(p.y());
    }
    ASSERT_TRUE(xdotool(burst));
    const QString last = QStringLiteral("00 15 B4 00 8C 00");
    ASSERT_TRUE(waitFor([&] { return receivedHex(0, MouseMoveId).contains(last); }));
    const QStringList moves = receivedHex(0, MouseMoveId).mid(from);
    EXPECT_LE(moves.size(), 2) << moves.join(QLatin1String(", ")).toStdString();
    EXPECT_EQ(moves.last(), last);
}

TEST_F(DesktopWindowTest, ToolbarSlidesInAtTheTopEdgeAndAwayAgain)
{
    startSession();
    EXPECT_TRUE(window()->isToolbarHidden());
    pointAtTopEdge();
    int shown = 0;
    for (const QPushButton* b : toolbar()->findChildren<QPushButton*>())
        shown += b->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 5);

    // Left alone once the pointer has gone, it slides away after a while.
    ASSERT_TRUE(xdotool(moveTo(window(), QPoint(window()->width() / 2, 300))));
    EXPECT_TRUE(window()->isToolbarVisible());
    EXPECT_TRUE(waitFor([this] { return window()->isToolbarHidden(); }));

    // A click in the desktop sends it away at once.
    pointAtTopEdge();
    ASSERT_TRUE(xdotool(moveTo(window(), QPoint(window()->width() / 2, 300)) +
                        QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitFor([this] { return window()->isToolbarHidden(); }));
}

TEST_F(DesktopWindowTest, RemoteDesktopFollowsTheWindowSize)
{
    startSession();
    // Once the session is established the server hears the window's size:
    // 1024x768 pixels, 271x204 millimetres at 96 dpi.
    const QString first = QStringLiteral("00 05 0D 02 00 04 00 03 0F 01 00 00 CC 00 00 00");
    ASSERT_TRUE(waitFor([&] { return geometryRequests().size() >= 1; }));
    EXPECT_EQ(geometryRequests(), QStringList{first});

    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), windowOf(window()),
                         QStringLiteral("1000"), QStringLiteral("700")}));
    ASSERT_TRUE(waitFor([&] { return geometryRequests().size() >= 2; }));
    // Zoom 2x: 500x350 pixels, whose view of 1000x700 fills the window
    // without a scroll bar, and 132x93 millimetres.
    master->setScalingFactor(0.5);
    // The server decides the millimetres: nothing new to tell.
    master->setDpi(-1);
    master->setDpi(120);
    master->setDpi(-1);
    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), windowOf(window()),
                         QStringLiteral("800"), QStringLiteral("600")}));
    ASSERT_TRUE(waitFor([&] { return geometryRequests().size() >= 5; }));

    // Switched off, nothing follows the window; switched on, its size goes.
    button("ResizeButton")->click();
    EXPECT_FALSE(master->autoResize());
    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), windowOf(window()),
                         QStringLiteral("900"), QStringLiteral("600")}));
    ASSERT_TRUE(waitFor([this] { return window()->size() == QSize(900, 600); }));
    master->setScalingFactor(1.0);
    button("ResizeButton")->click();
    ASSERT_TRUE(waitFor([&] { return geometryRequests().size() >= 6; }));

    EXPECT_EQ(geometryRequests(), (QStringList{
                                      first,
                                      QStringLiteral("00 05 0D 02 E8 03 BC 02 09 01 00 00 BA 00 00 00"),
                                      QStringLiteral("00 05 0D 02 F4 01 5E 01 84 00 00 00 5D 00 00 00"),
                                      QStringLiteral("00 05 0D 02 F4 01 5E 01 6A 00 00 00 4A 00 00 00"),
                                      QStringLiteral("00 05 05 02 90 01 2C 01"),
                                      QStringLiteral("00 05 05 02 84 03 58 02"),
                                  }));
}

TEST_F(DesktopWindowTest, FullScreenCoversTheScreenAndReturns)
{
    startSession();
    const QRect normal = window()->geometry();
    pointAtTopEdge();
    ASSERT_TRUE(xdotool(moveTo(button("FullScreenButton"), QPoint(10, 10)) +
                        QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([this] { return window()->geometry() == QRect(0, 0, 1920, 960); }));
    EXPECT_TRUE(button("FullScreenButton")->isChecked());
    EXPECT_TRUE(window()->isToolbarHidden());

    pointAtTopEdge();
    ASSERT_TRUE(xdotool(moveTo(button("FullScreenButton"), QPoint(10, 10)) +
                        QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return window()->isVisible() && window()->geometry() == normal; }))
        << window()->geometry().x() << "," << window()->geometry().y() << " " << window()->width() << "x"
        << window()->height();
    EXPECT_FALSE(button("FullScreenButton")->isChecked());
}

TEST_F(DesktopWindowTest, StartedInFullScreenOneClickLeavesIt)
{
    startSession(Picture, true);
    ASSERT_TRUE(waitFor([this] { return window()->geometry() == QRect(0, 0, 1920, 960); }));
    EXPECT_TRUE(button("FullScreenButton")->isChecked());
    pointAtTopEdge();
    ASSERT_TRUE(xdotool(moveTo(button("FullScreenButton"), QPoint(10, 10)) +
                        QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitFor([this] { return window()->isVisible() && window()->size() == QSize(1024, 768); }));
}

// Full screen and back, on the current monitor and on all of them (the
// test's X server has one), and for a window that started in full screen:
// the server hears each size the window takes.
TEST_F(DesktopWindowTest, TheServerHearsTheSizeOfFullScreenAndOfTheWindowAfterIt)
{
    struct Case {
        const char* name;
        bool startFullScreen;
        bool onCurrentMonitor;
        QStringList requests;
    };
    const Case cases[] = {
        {"on the current monitor", false, true, {WindowSize, ScreenSize, WindowSize}},
        {"on all monitors", false, false, {WindowSize, ScreenSize, WindowSize}},
        {"started in full screen", true, true, {ScreenSize, WindowSize}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startSession(Picture, c.startFullScreen);
        master->setFullScreensOnCurrentMonitor(c.onCurrentMonitor);
        if (!c.startFullScreen) {
            ASSERT_EQ(geometryRequestsUpTo(WindowSize), QStringList{WindowSize});
            button("FullScreenButton")->click();
            ASSERT_TRUE(waitFor([this] { return window()->geometry() == QRect(0, 0, 1920, 960); }));
            ASSERT_EQ(geometryRequestsUpTo(ScreenSize).size(), 2);
        }
        button("FullScreenButton")->click();
        ASSERT_TRUE(waitFor([this] { return window()->isVisible() && window()->size() == QSize(1024, 768); }));
        EXPECT_EQ(geometryRequestsUpTo(WindowSize), c.requests);
        endSession();
    }
}

// The session may end while the diagnostics window has the keyboard: the
// window goes last, after the desktop window, and has nothing to give the
// keyboard back to as it hides.
TEST_F(DesktopWindowTest, TheSessionEndsWhileTheDiagnosticsWindowHasTheKeys)
{
    startSession();
    master->showDiagnosticsWindow(true);
    QWidget* diagnostics = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("VnDiagnosticsWindow"))
            diagnostics = widget;
    }
    ASSERT_NE(diagnostics, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(diagnostics));
    diagnostics->activateWindow();
    ASSERT_TRUE(waitFor([&] { return diagnostics->isActiveWindow(); }));
    endSession();
    const QWidgetList left = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const QWidget* widget) { return widget->isVisible(); }));
}

// Each panel that closes with the keyboard gives it back to the desktop
// view; here no window manager would.
TEST_F(DesktopWindowTest, ClosingAPanelGivesTheKeysBackToTheDesktop)
{
    startPeer();
    RdpInstance instance(nullptr);
    const RdpDefaultHandlers handlers(&instance, nullptr);
    instance.startRunning(QNetworkRequest(url), QNetworkProxy(QNetworkProxy::NoProxy), QStringLiteral("tester"),
                          QStringLiteral("secret"), QStringLiteral("1024x768"), QString(), false,
                          {{QStringLiteral("RealHost"), SessionTest::TestServer}});
    const auto topLevel = [](const char* className) -> QWidget* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits(className) && widget->isVisible())
                return widget;
        }
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return topLevel("RdpWidgetDesktopCaddy") != nullptr; }));
    QWidget* const desktop = topLevel("RdpWidgetDesktopCaddy");
    ASSERT_TRUE(waitFor([&] { return instance.hasFocus(); }));
    ASSERT_TRUE(waitForMainSequence());

    struct Panel {
        const char* className;
        std::function<void()> open;
    };
    const Panel panels[] = {
        {"RdpOptionsWidget", [&] { emit instance.wantsToShowOptions(); }},
        {"RdpSharingWidget", [&] { emit instance.wantsToShowSharing(); }},
        {"VnDiagnosticsWindow",
         [&] {
             instance.diagnostics();
             topLevel("VnDiagnosticsWindow")->activateWindow();
         }},
    };
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.className);
        p.open();
        ASSERT_TRUE(waitFor([&] { return topLevel(p.className) && topLevel(p.className)->isActiveWindow(); }));
        WindowsTest::askToClose(topLevel(p.className));
        ASSERT_TRUE(waitFor([&] { return desktop->isActiveWindow(); }));
        EXPECT_TRUE(desktop->findChild<RdpWidgetDesktop*>()->hasFocus());
        const int from = inputFrames().size();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        // After what the changes of the focus told the server.
        EXPECT_TRUE(waitFor([&] {
            return inputFrames(from).mid(inputFrames(from).size() - 2) ==
                   QStringList{QStringLiteral("00 12 1E 00"), QStringLiteral("00 13 1E 00")};
        })) << inputFrames(from).join(QLatin1String(", ")).toStdString();
    }
}

// A shared session: the server enables sharing, the window greets it with
// the login, asks for a display name while the own record has none, waits
// in the lobby until admitted, then shows the desktop.
constexpr const char* Sharing = R"({"steps": [
    {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
    {"step": "cc-settings", "types": ["vn-share"]},
    {"step": "wait-for", "channel": "clientcomm", "message": "Message"},
    {"step": "cc-message", "type": "vn-share", "payload": {"method": "me-notify", "params": {"me":
        {"client": "c1", "role": "viewer", "status": "lobby", "name": "", "login": "tester"}}}},
    {"step": "wait-for", "channel": "clientcomm", "message": "Message"},
    {"step": "cc-message", "type": "vn-share", "payload": {"method": "me-notify", "params": {"me":
        {"client": "c1", "role": "viewer", "status": "lobby", "name": "Zoe", "login": "tester"}}}},
    {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 1}},
    {"step": "cc-message", "type": "vn-share", "payload": {"method": "me-notify", "params": {"me":
        {"client": "c1", "role": "viewer", "status": "viewing", "name": "Zoe", "login": "tester"}}}}
]})";

TEST_F(DesktopWindowTest, JoinsASharedSessionByNameThroughTheLobby)
{
    startSession(Sharing);
    const auto hellos = [this] { return clientCommPayloads(); };
    const QString greeting = QStringLiteral(R"({"method":"hello","params":{"name":"tester","version":"1.0"}})");
    ASSERT_TRUE(waitFor([&] { return !hellos().isEmpty(); }));
    EXPECT_EQ(hellos(), QStringList{greeting});

    auto* const pages = window()->findChild<QStackedWidget*>(QStringLiteral("StackedWidget"));
    const auto page = [pages] { return pages->currentWidget()->objectName(); };
    ASSERT_TRUE(waitFor([&] { return page() == QLatin1String("UserPage"); }));
    EXPECT_FALSE(toolbar()->isVisible());

    // The name typed and "Join" pressed, by hand.
    auto* const name = window()->findChild<QLineEdit*>(QStringLiteral("NameLineEdit"));
    auto* const join = window()->findChild<QDialogButtonBox*>(QStringLiteral("JoinButtonBox"))->buttons().value(0);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->text(), QStringLiteral("Join"));
    ASSERT_TRUE(xdotool(moveTo(name, QPoint(5, 5)) + QStringList{QStringLiteral("click"), QStringLiteral("1"),
                                                                 QStringLiteral("type"), QStringLiteral("Zoe")}));
    ASSERT_TRUE(waitFor([&] { return name->text() == QLatin1String("Zoe"); }));
    ASSERT_TRUE(xdotool(moveTo(join, QPoint(5, 5)) + QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return hellos().size() >= 2; }));
    EXPECT_EQ(hellos(),
              (QStringList{greeting, QStringLiteral(R"({"method":"hello","params":{"name":"Zoe","version":"1.0"}})")}));

    ASSERT_TRUE(waitFor([&] { return page() == QLatin1String("LobbyPage"); }));
    EXPECT_FALSE(toolbar()->isVisible());
    master->sendKeyboardEvent(1, true);
    ASSERT_TRUE(waitFor([&] { return page() == QLatin1String("ViewPage"); }));
    EXPECT_TRUE(toolbar()->isVisible());
    // Only who holds the input may resize the remote desktop.
    EXPECT_FALSE(button("ResizeButton")->isEnabled());
}

// While the name page and the lobby show, the desktop's scroll area is
// hidden and keeps its old size; what changed meanwhile reaches the server
// once the desktop shows again, measured then.
TEST_F(DesktopWindowTest, WhatChangesWhileTheDesktopIsHiddenReachesTheServerWhenItShows)
{
    struct Case {
        const char* name;
        bool resizeOnNamePage;
        bool zoomInLobby;
        QString request;
    };
    const Case cases[] = {
        {"window 900x600", true, false, QStringLiteral("00 05 0D 02 84 03 58 02 EF 00 00 00 9F 00 00 00")},
        // At zoom 2x the view of WxH remote pixels is 2W by 2H.
        {"window 900x600 at zoom 2x", true, true, QStringLiteral("00 05 0D 02 C2 01 2C 01 77 00 00 00 4F 00 00 00")},
        {"zoom 2x", false, true, QStringLiteral("00 05 0D 02 00 02 80 01 87 00 00 00 66 00 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startSession(Sharing);
        auto* const pages = window()->findChild<QStackedWidget*>(QStringLiteral("StackedWidget"));
        const auto page = [pages] { return pages->currentWidget()->objectName(); };
        ASSERT_TRUE(waitFor([&] { return page() == QLatin1String("UserPage"); }));
        ASSERT_EQ(geometryRequests(), QStringList{WindowSize});
        if (c.resizeOnNamePage) {
            ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), windowOf(window()),
                                 QStringLiteral("900"), QStringLiteral("600")}));
            ASSERT_TRUE(waitFor([this] { return window()->size() == QSize(900, 600); }));
        }
        window()->findChild<QLineEdit*>(QStringLiteral("NameLineEdit"))->setText(QStringLiteral("Zoe"));
        window()->findChild<QDialogButtonBox*>(QStringLiteral("JoinButtonBox"))->buttons().value(0)->click();
        ASSERT_TRUE(waitFor([&] { return page() == QLatin1String("LobbyPage"); }));
        if (c.zoomInLobby)
            master->setScalingFactor(0.5);
        // Admitted.
        master->sendKeyboardEvent(1, true);
        ASSERT_TRUE(waitFor([&] { return page() == QLatin1String("ViewPage"); }));
        EXPECT_EQ(geometryRequestsUpTo(c.request), (QStringList{WindowSize, c.request}));
        endSession();
    }
}

// The test peer on a thread of its own: the session gets established while
// this thread's event loop stands still, as a busy program's does while it
// builds its window.
class PeerOnThread {
public:
    explicit PeerOnThread(const char* scenario)
    {
        thread.start();
        context.moveToThread(&thread);
        run([this, scenario] {
            Peer::PeerConfig config;
            QString error;
            if (!Peer::loadScenarioFile(scenario, config, &error))
                return;
            server = new Peer::PeerServer(config);
            if (server->listenWebSocket(0, &error))
                url = server->url(QStringLiteral("ws"));
        });
    }

    ~PeerOnThread()
    {
        run([this] { delete server; });
        thread.quit();
        thread.wait();
    }

    QStringList geometryRequests()
    {
        QStringList settings;
        run([this, &settings] {
            for (const QJsonObject& record : server->recorder().records(QStringLiteral("in"))) {
                if (record.value(QStringLiteral("id")).toInt() == Protocol::ControlId::Settings)
                    settings << record.value(QStringLiteral("hex")).toString();
            }
        });
        return geometryRequestsIn(settings);
    }

    bool received(int id)
    {
        bool found = false;
        run([this, id, &found] {
            for (const QJsonObject& record : server->recorder().records(QStringLiteral("in")))
                found = found || record.value(QStringLiteral("id")).toInt() == id;
        });
        return found;
    }

    QUrl url;

private:
    template <class Work>
    void run(Work&& work)
    {
        QMetaObject::invokeMethod(&context, std::forward<Work>(work), Qt::BlockingQueuedConnection);
    }

    QThread thread;
    QObject context;
    Peer::PeerServer* server = nullptr;
};

class DesktopWindowStartTest : public SessionTest::PreferencesTest {
protected:
    static bool waitFor(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(condition, SessionTest::WaitLimitMs);
    }
};

TEST_F(DesktopWindowStartTest, TheFirstSizeTheServerHearsIsTheLaidOutWindow)
{
    PeerOnThread peer("{}");
    ASSERT_FALSE(peer.url.isEmpty());
    SessionTest::ControllerStart start;
    start.url = peer.url;
    SessionTest::Controller master = SessionTest::startController(start);

    // Established before the window is even made, let alone shown.
    const VnServerConnection* const connection = master->serverConnection();
    QDeadlineTimer limit(SessionTest::WaitLimitMs);
    while (connection->state != Protocol::ClientMachine::Established && !limit.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(connection->state, Protocol::ClientMachine::Established);

    ASSERT_TRUE(waitFor([&] { return master->widgetList()->getWidgetById(1) != nullptr; }));
    QWidget* const window = master->widgetList()->getWidgetById(1).data();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->size(), QSize(1024, 768));
    // Whatever the window asked for while it was shown has gone out before
    // this key.
    master->sendKeyboardEvent(1, true);
    ASSERT_TRUE(waitFor([&] { return peer.received(Protocol::ControlId::KeyDown); }));
    EXPECT_EQ(peer.geometryRequests(), QStringList{WindowSize});
}

}  // namespace

// The view copies opaque pixels and blends the others over the background
// behind it: the X server shows what blending the whole picture over that
// background gives, opaque, half transparent and transparent alike.
TEST_F(DesktopWindowTest, TranslucentPixelsShowTheBackgroundBehindTheViewAsBefore)
{
    startSession(R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "frame-begin", "frame": 1},
        {"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
        {"step": "surface-bits", "surface": 0, "codec": "png",
         "tiles": [{"x": 0, "y": 0, "width": 1024, "height": 768, "pattern": "coordinates"},
                   {"x": 100, "y": 200, "width": 200, "height": 100, "color": "#80ff0000"},
                   {"x": 400, "y": 200, "width": 200, "height": 100, "color": "#00000000"}]},
        {"step": "frame-end", "frame": 1, "ack": true}
    ]})");
    ASSERT_TRUE(waitForPicture());
    bool opaque = true;
    const QImage surface = master->basic()->surfaceContents(&opaque);
    EXPECT_FALSE(opaque);
    ASSERT_EQ(qAlpha(surface.pixel(150, 250)), 0x80);
    ASSERT_EQ(qAlpha(surface.pixel(450, 250)), 0);
    const QWidget* behind = view()->parentWidget();
    QImage expected(surface.size(), QImage::Format_RGB32);
    expected.fill(behind->palette().brush(behind->backgroundRole()).color());
    QPainter(&expected).drawImage(0, 0, surface);

    EXPECT_TRUE(waitFor([&] { return differencesFrom(expected) == 0; }))
        << differencesFrom(expected) << " pixels differ";
    EXPECT_NE(expected.pixel(150, 250), expected.pixel(50, 250));  // the blend shows
}

// Repaints wait for the display's next refresh while frames come faster:
// a burst of frames, each changing a stripe of its own, still ends with
// every stripe on the X server as the last frame left the surface.
TEST_F(DesktopWindowTest, ABurstOfFramesEndsWithTheLastPictureShown)
{
    constexpr int Frames = 48;
    constexpr int Stripe = 16;
    QString steps;
    for (int i = 0; i < Frames; ++i)
        steps += QStringLiteral(R"(,
        {"step": "frame-begin", "frame": %1},
        {"step": "surface-bits", "surface": 0, "codec": "png",
         "tiles": [{"x": %2, "y": %3, "width": 512, "height": %4, "color": "#%5"}]},
        {"step": "frame-end", "frame": %1, "ack": %6})")
                     .arg(i + 2)
                     .arg(i % 2 * 512)
                     .arg(i * Stripe)
                     .arg(Stripe)
                     .arg(0x203040 + i * 0x030507, 6, 16, QLatin1Char('0'))
                     .arg(i + 1 == Frames ? "true" : "false");
    const QByteArray scenario = QStringLiteral(R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "frame-begin", "frame": 1},
        {"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
        {"step": "surface-bits", "surface": 0, "codec": "png",
         "tiles": [{"x": 0, "y": 0, "width": 1024, "height": 768, "pattern": "coordinates"}]},
        {"step": "frame-end", "frame": 1}%1
    ]})")
                                    .arg(steps)
                                    .toUtf8();
    startSession(scenario.constData());
    ASSERT_TRUE(waitFor([this] { return received(0, SurfaceFrameAckId).size() == Frames + 1; }));
    const QImage surface = master->basic()->surfaceContents();
    ASSERT_EQ(surface.pixel(512 + 10, (Frames - 1) * Stripe + 5), qRgb(0x20, 0x30, 0x40) + (Frames - 1) * 0x030507);
    EXPECT_TRUE(waitFor([&] { return differencesFrom(surface) == 0; })) << differencesFrom(surface) << " pixels differ";
}

// Rfx7 tiles without alpha make an opaque desktop, which the view copies as
// it stands: the X server shows the stored pixels exactly.
TEST_F(DesktopWindowTest, AnOpaqueDesktopIsShownPixelForPixel)
{
    QString tiles;
    for (int y = 0; y < 768; y += 64)
        for (int x = 0; x < 1024; x += 64)
            tiles += QStringLiteral(R"(%1{"x": %2, "y": %3, "pattern": "noise", "seed": %4})")
                         .arg(tiles.isEmpty() ? "" : ", ")
                         .arg(x)
                         .arg(y)
                         .arg(x * 7 + y);
    const QByteArray scenario = QStringLiteral(R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "frame-begin", "frame": 1},
        {"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "tiles": [%1]},
        {"step": "frame-end", "frame": 1, "ack": true}
    ]})")
                                    .arg(tiles)
                                    .toUtf8();
    startSession(scenario.constData());
    ASSERT_TRUE(waitForPicture());
    bool opaque = false;
    const QImage surface = master->basic()->surfaceContents(&opaque);
    EXPECT_TRUE(opaque);
    EXPECT_TRUE(view()->testAttribute(Qt::WA_OpaquePaintEvent));  // Qt fills nothing under it
    EXPECT_TRUE(waitFor([&] { return differencesFrom(surface) == 0; })) << differencesFrom(surface) << " pixels differ";
}
