#include "tests/windows/RailWindowSession.h"

// The rail windows without a window manager: the windows are children of
// the root window, placed and focused by the program alone.

namespace {

using namespace WindowsTest;
using namespace Protocol::MultiWindow;

// Records the rectangles of the paint events a widget gets.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QVector<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent*>(event)->rect();
        return false;
    }
};

TEST_F(RailWindowTest, ReportsTheUsersMovesAtMostOncePerThrottleAndAlwaysTheLast)
{
    RdpWidgetRail* const window = openWindow(0x10, QRect(100, 100, 300, 200));
    // The program's own placing is not reported.
    EXPECT_EQ(moves(0x10), QVector<QRect>());

    // A drag: the first move goes at once, the next two while the throttle
    // runs are only noted, and its expiry sends the last of them.
    ASSERT_TRUE(configureByWindowSystem(window, QRect(110, 100, 300, 200)));
    ASSERT_TRUE(configureByWindowSystem(window, QRect(120, 100, 300, 200)));
    ASSERT_TRUE(configureByWindowSystem(window, QRect(130, 105, 300, 200)));
    ASSERT_TRUE(waitFor([&] { return moves(0x10).size() >= 2; }));
    // The next expiry finds nothing new.
    QTest::qWait(250);
    EXPECT_EQ(moves(0x10), (QVector<QRect>{{110, 100, 300, 200}, {130, 105, 300, 200}}));

    // Once the throttle is idle again, a resize goes at once.
    ASSERT_TRUE(configureByWindowSystem(window, QRect(130, 105, 320, 240)));
    ASSERT_TRUE(waitFor([&] { return moves(0x10).size() >= 3; }));
    EXPECT_EQ(moves(0x10).value(2), QRect(130, 105, 320, 240));

    // A change of the scaling factor reports the window in the new server
    // pixels.
    QTest::qWait(150);
    master->setScalingFactor(2.0);
    ASSERT_TRUE(waitFor([&] { return moves(0x10).size() >= 4; }));
    EXPECT_EQ(moves(0x10).value(3), QRect(260, 210, 640, 480));
}

TEST_F(RailWindowTest, HoldsTheServersGeometryOffAfterTheUsersMove)
{
    RdpWidgetRail* const window = openWindow(0x11, QRect(100, 100, 300, 200));
    // Without a request of its own the window follows the server at once.
    window->setServerGeometry(QRect(150, 120, 300, 200));
    EXPECT_EQ(window->geometry(), QRect(150, 120, 300, 200));
    EXPECT_EQ(window->serverGeometry(), QRect(150, 120, 300, 200));

    ASSERT_TRUE(configureByWindowSystem(window, QRect(200, 150, 300, 200)));
    window->setServerGeometry(QRect(400, 300, 320, 220));
    EXPECT_EQ(window->geometry(), QRect(200, 150, 300, 200));
    EXPECT_TRUE(waitFor([&] { return window->geometry() == QRect(400, 300, 320, 220); }));
    // Placed by the program: nothing goes back.
    QTest::qWait(250);
    EXPECT_EQ(moves(0x11), QVector<QRect>{QRect(200, 150, 300, 200)});
}

TEST_F(RailWindowTest, KeepsItsPlaceWhileTheServerShowsItMaximized)
{
    RdpWidgetRail* const window = openWindow(0x12, QRect(100, 100, 300, 200));
    window->setServerShowState(Qt::WindowMaximized);
    EXPECT_TRUE(window->isMaximized());
    window->setServerGeometry(QRect(0, 0, 1920, 960));
    QTest::qWait(HoldOffMs + 500);
    EXPECT_EQ(window->geometry(), QRect(100, 100, 300, 200));
    EXPECT_EQ(window->serverGeometry(), QRect(0, 0, 1920, 960));
    EXPECT_EQ(commands(0x12), QVector<int>{MaximizeCommand});
}

TEST_F(RailWindowTest, TellsTheServerEachChangeOfItsShowStateOnce)
{
    RdpWidgetRail* const window = openWindow(0x13, QRect(100, 100, 300, 200));
    window->showMinimized();
    window->showMinimized();
    EXPECT_EQ(commands(0x13), QVector<int>{MinimizeCommand});
    EXPECT_EQ(window->serverShowState(), int(Qt::WindowMinimized));

    // Minimized and maximized, on a minimized window: maximized, once the
    // hold-off of the local request is over.
    window->setServerShowState(Qt::WindowMinimized | Qt::WindowMaximized);
    EXPECT_TRUE(window->isMinimized());
    ASSERT_TRUE(waitFor([&] { return window->isMaximized() && !window->isMinimized(); }));
    EXPECT_EQ(window->serverShowState(), int(Qt::WindowMaximized));

    // What the server's state does to the window goes back as well.
    window->setServerShowState(Qt::WindowMinimized);
    ASSERT_TRUE(waitFor([&] { return window->isMinimized(); }));
    window->setServerShowState(0);
    ASSERT_TRUE(waitFor([&] { return !window->isMinimized() && !window->isMaximized(); }));
    EXPECT_EQ(commands(0x13), (QVector<int>{MinimizeCommand, MaximizeCommand, MinimizeCommand, RestoreCommand}));
}

TEST_F(RailWindowTest, LeavesTheWindowSystemsCloseToTheServer)
{
    RdpWidgetRail* const window = openWindow(0x14, QRect(100, 100, 300, 200));
    askToClose(window);
    ASSERT_TRUE(waitFor([&] { return commands(0x14) == QVector<int>{CloseCommand}; }));
    EXPECT_TRUE(window->isVisible());

    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(commands(0x14), QVector<int>{CloseCommand});
}

TEST_F(RailWindowTest, ShowsItsPartOfTheSurface)
{
    RdpWidgetRail* const window = openWindow(0x15, QRect(300, 200, 200, 100));
    EXPECT_TRUE(waitFor([&] { return differences(window, QPoint(300, 200)) == 0; }))
        << differences(window, QPoint(300, 200)) << " pixels differ";

    window->setSurface(7, QPoint(10, 20));
    EXPECT_TRUE(waitFor([&] { return differences(window, Surface7Shows + QPoint(10, 20)) == 0; }))
        << differences(window, Surface7Shows + QPoint(10, 20)) << " pixels differ";

    // Back on the desktop, with the window's own top-left as the origin.
    window->setSurface(0, QPoint(0, 0));
    EXPECT_TRUE(waitFor([&] { return differences(window, QPoint(0, 0)) == 0; }))
        << differences(window, QPoint(0, 0)) << " pixels differ";

    // Zoom 2x: each surface pixel covers two of the window's, and the next
    // paint shows it so.
    master->setScalingFactor(0.5);
    window->update();
    EXPECT_TRUE(waitFor([&] { return differences(window, QPoint(0, 0), QRect(), 0.5, 2) == 0; }))
        << differences(window, QPoint(0, 0), QRect(), 0.5, 2) << " pixels differ";
}

TEST_F(RailWindowTest, RepaintsWhereItsPartOfTheSurfaceChanged)
{
    RdpWidgetRail* const window = openWindow(0x16, QRect(300, 200, 200, 100));
    ASSERT_TRUE(waitFor([&] { return differences(window, QPoint(300, 200)) == 0; }));
    PaintRecorder paints(window);

    // Elsewhere on the desktop: nothing to repaint.
    serverPaints(QRect(0, 0, 20, 20), Qt::blue, 2);
    serverPaints(QRect(310, 210, 20, 20), Qt::red, 3);
    ASSERT_TRUE(waitFor([&] { return !paints.rects.isEmpty(); }));
    EXPECT_EQ(paints.rects, QVector<QRect>{QRect(10, 10, 20, 20)});
    const QRect changed(10, 10, 20, 20);
    EXPECT_EQ(differences(window, QPoint(300, 200), changed), 0);
    EXPECT_EQ(grab(window).pixel(changed.center()), QColor(Qt::red).rgb());
}

// Repaints wait for the display's next refresh while frames come faster: a
// burst of frames, each repainting one stripe, ends with the last colour of
// every stripe on the X server.
TEST_F(RailWindowTest, ABurstOfFramesEndsWithTheLastPictureShown)
{
    RdpWidgetRail* const window = openWindow(0x17, QRect(300, 200, 200, 100));
    ASSERT_TRUE(waitFor([&] { return differences(window, QPoint(300, 200)) == 0; }));
    constexpr int Stripes = 10;
    constexpr int Rounds = 3;
    const auto colourOf = [](int round, int stripe) { return QColor(40 + 60 * round, 20 * stripe, 200 - 15 * stripe); };
    std::uint16_t frame = 2;
    for (int round = 0; round < Rounds; ++round)
        for (int stripe = 0; stripe < Stripes; ++stripe)
            serverPaints(QRect(300 + 20 * stripe, 200, 20, 100), colourOf(round, stripe), frame++);
    const auto stripesWrong = [&] {
        const QImage shown = grab(window);
        int wrong = 0;
        for (int stripe = 0; stripe < Stripes; ++stripe)
            wrong += shown.pixel(20 * stripe + 10, 50) != colourOf(Rounds - 1, stripe).rgb();
        return wrong;
    };
    EXPECT_TRUE(waitFor([&] { return stripesWrong() == 0; })) << stripesWrong() << " stripes differ";
}

TEST_F(RailWindowTest, ShowsTheSurfaceFromTheOriginTheServerGives)
{
    using Field = UpdateWindowData::OptionalField;
    // One creating update with title, icons and surface sets all three.
    UpdateWindowData created = ChannelTest::creating({150, 100, 200, 100});
    created.fields |= Field::TitleField | Field::IconsField | Field::SurfaceField | Field::SurfaceOffsetField;
    created.title = "Caf\xC3\xA9";
    created.icons = {ChannelTest::pngIcon(16), ChannelTest::pngIcon(32)};
    created.surface = 7;
    created.surfaceX = 10;
    created.surfaceY = 20;
    serverUpdates(0x40, created);
    ASSERT_TRUE(settle());
    RdpWidgetRail* const shown = serverWindow(0x40);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    EXPECT_EQ(shown->windowTitle(), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_EQ(shown->windowIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));
    EXPECT_TRUE(waitFor([&] { return differences(shown, Surface7Shows + QPoint(10, 20)) == 0; }))
        << differences(shown, Surface7Shows + QPoint(10, 20)) << " pixels differ";

    // Each update from the state the one before left; the surface point that
    // the window's top-left shows.
    const auto update = [](std::uint32_t fields, Protocol::Byte options = 0) {
        UpdateWindowData data;
        data.fields = fields;
        data.options = options;
        data.surface = 7;
        data.surfaceX = 5;
        data.surfaceY = 6;
        data.x = 120;
        data.y = 90;
        data.width = 200;
        data.height = 100;
        return data;
    };
    const struct {
        const char* what;
        UpdateWindowData data;
        QPoint shows;
        QRect geometry;
    } cases[] = {
        {"the desktop from an offset", update(Field::SurfaceOffsetField), {5, 6}, {150, 100, 200, 100}},
        {"a surface from the window's top-left",
         update(Field::SurfaceField),
         Surface7Shows + QPoint(150, 100),
         {150, 100, 200, 100}},
        {"a surface from an offset",
         update(Field::SurfaceField | Field::SurfaceOffsetField),
         Surface7Shows + QPoint(5, 6),
         {150, 100, 200, 100}},
        {"moved, a surface from the new top-left",
         update(Field::PositionField | Field::SizeField | Field::SurfaceField),
         Surface7Shows + QPoint(120, 90),
         {120, 90, 200, 100}},
        {"all fields with a rectangle: the desktop from its top-left",
         update(Field::PositionField | Field::SizeField, UpdateWindowData::AllFieldsOption),
         {120, 90},
         {120, 90, 200, 100}},
        {"all fields, nothing given: the desktop from (0, 0)",
         update(0, UpdateWindowData::AllFieldsOption),
         {0, 0},
         {120, 90, 200, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serverUpdates(0x40, c.data);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(waitFor([&] { return differences(shown, c.shows) == 0; }))
            << differences(shown, c.shows) << " pixels differ";
        EXPECT_EQ(shown->geometry(), c.geometry);
    }
}

TEST_F(RailWindowTest, ForwardsKeysAndButtonsAtScreenPositions)
{
    RdpWidgetRail* const window = openWindow(0x17, QRect(300, 200, 200, 100));
    ASSERT_TRUE(focusByWindowSystem(window));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
    EXPECT_TRUE(waitFor([&] { return receivedHex(0, KeyUpId).contains(QStringLiteral("00 13 1E 00")); }));
    EXPECT_TRUE(receivedHex(0, KeyDownId).contains(QStringLiteral("00 12 1E 00")));

    QStringList click = moveTo(window, QPoint(50, 40));
    click << QStringLiteral("click") << QStringLiteral("1");
    ASSERT_TRUE(xdotool(click));
    ASSERT_TRUE(waitFor([&] { return buttons().size() >= 2; }));
    EXPECT_EQ(buttons(), (QVector<Button>{{{350, 240}, 1}, {{350, 240}, 0}}));
    // The wheel, at the same place.
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("4")}));
    ASSERT_TRUE(waitFor([&] { return !receivedHex(0, MouseWheelId).isEmpty(); }));
    EXPECT_TRUE(receivedHex(0, MouseWheelId).first().startsWith(QStringLiteral("00 18 5E 01 F0 00 ")))
        << receivedHex(0, MouseWheelId).first().toStdString();

    // Left of the virtual desktop.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(-330, 60), QPointF(-330, 60), QPointF(-30, 260), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    ASSERT_TRUE(waitFor([&] { return buttons().size() >= 3; }));
    EXPECT_EQ(buttons().value(2), (Button{{0, 260}, 1}));
}

TEST_F(RailWindowTest, TakesKeysOnlyWithTheFocusOrAsAPopup)
{
    RdpWidgetRail* const plain = openWindow(0x18, QRect(100, 100, 200, 100));
    RdpWidgetRail* const popup = openWindow(0x19, QRect(400, 100, 200, 100), Qt::Popup);
    ASSERT_FALSE(plain->hasFocus());
    ASSERT_FALSE(popup->hasFocus());
    struct Case {
        RdpWidgetRail* window;
        quint32 keycode;
        const char* scancode;
        bool forwarded;
    };
    const Case cases[] = {
        {plain, 38, "1E", false},  // a
        {popup, 39, "1F", true},   // s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scancode);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c.keycode, 0, 0);
        QApplication::sendEvent(c.window, &press);
        EXPECT_TRUE(press.isAccepted());
        ASSERT_TRUE(flushClient());
        EXPECT_EQ(receivedHex(0, KeyDownId).contains(QStringLiteral("00 12 %1 00").arg(QLatin1String(c.scancode))),
                  c.forwarded);
    }
}

// The server closes its popups: a press outside one, which the popup gets
// because it holds the pointer, goes to the server and leaves it open.
TEST_F(RailWindowTest, APopupLeavesPressesOutsideItToTheServer)
{
    openWindow(0x1A, QRect(100, 100, 200, 100));
    RdpWidgetRail* const popup = openWindow(0x1B, QRect(400, 100, 200, 100), Qt::Popup);
    ASSERT_EQ(QApplication::activePopupWidget(), popup);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("150"), QStringLiteral("120"),
                         QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitFor([&] { return buttons().size() >= 2; }));
    EXPECT_EQ(buttons(), (QVector<Button>{{{150, 120}, 1}, {{150, 120}, 0}}));
    EXPECT_TRUE(popup->isVisible());
}

// Two windows of the session and one of another application.
class RailActivationTest : public RailWindowTest {
protected:
    void SetUp() override
    {
        RailWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        first = serverOpens(0x20, QRect(100, 100, 200, 100));
        second = serverOpens(0x21, QRect(400, 100, 200, 100));
        ASSERT_TRUE(first && second);
        elsewhere.setGeometry(700, 100, 200, 100);
        elsewhere.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    }

    RdpWidgetRail* first = nullptr;
    RdpWidgetRail* second = nullptr;
    QWidget elsewhere;
};

TEST_F(RailActivationTest, ReportsActivationAndLetsSiblingsReportTheirOwn)
{
    ASSERT_TRUE(focusByWindowSystem(first));
    ASSERT_TRUE(focusByWindowSystem(second));
    ASSERT_TRUE(focusByWindowSystem(&elsewhere));
    EXPECT_EQ(windowsOf(MessageId::ActivateWindow), (QVector<uint>{0x20, 0x21}));
    EXPECT_EQ(windowsOf(MessageId::RaiseWindow), (QVector<uint>{0x20, 0x21}));
    EXPECT_EQ(windowsOf(MessageId::DeactivateWindow), QVector<uint>{0x21});
    EXPECT_EQ(multiWindow->activeWindow(), 0u);
}

TEST_F(RailActivationTest, TakesTheServersActivationOnlyFromItsSiblings)
{
    // The program knows the time, so the X server would take a request for
    // the focus: none is made.
    ASSERT_TRUE(focusByWindowSystem(&elsewhere));
    ASSERT_TRUE(pointerOver(first, QPoint(20, 20)));
    serverActivates(0x21);
    ASSERT_TRUE(settle());
    EXPECT_EQ(multiWindow->activeWindow(), 0x21u);
    EXPECT_EQ(inputFocus(), elsewhere.winId());
    EXPECT_EQ(QApplication::activeWindow(), &elsewhere);

    ASSERT_TRUE(focusByWindowSystem(first));
    ASSERT_TRUE(pointerOver(first, QPoint(30, 30)));
    serverActivates(0x21);
    ASSERT_TRUE(settle());
    EXPECT_EQ(multiWindow->activeWindow(), 0x21u);
    EXPECT_EQ(inputFocus(), second->winId());
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == second; }));
    // The window reports its activation as the user's own.
    EXPECT_TRUE(waitFor([&] {
        return windowsOf(MessageId::ActivateWindow) == QVector<uint>{0x20, 0x21};
    })) << windowsOf(MessageId::ActivateWindow).size();
    EXPECT_EQ(windowsOf(MessageId::DeactivateWindow), QVector<uint>{});
}

// The server closes its popups itself: a press outside one goes to the
// server, which deletes the popup, and the window that the press was over
// then gets the focus.
class PopupPressTest : public RailActivationTest {
protected:
    void SetUp() override
    {
        RailActivationTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(focusByWindowSystem(second));
        popup = serverOpens(0x22, QRect(700, 250, 200, 100), Qt::Popup);
        ASSERT_NE(popup, nullptr);
        ASSERT_EQ(QApplication::activePopupWidget(), popup);
    }

    // A click at `local` of `window`, which the popup gets.
    bool clickOutsideThePopup(const QWidget* window, QPoint local)
    {
        const int before = buttons().size();
        QStringList click = moveTo(window, local);
        click << QStringLiteral("click") << QStringLiteral("1");
        return xdotool(click) && waitFor([&] { return buttons().size() >= before + 2; }) && popup->isVisible();
    }

    RdpWidgetRail* popup = nullptr;
};

TEST_F(PopupPressTest, ThePopupsDeletionActivatesTheWindowPressedOutsideIt)
{
    ASSERT_TRUE(clickOutsideThePopup(first, QPoint(50, 40)));
    serverDeletes(0x22);
    ASSERT_TRUE(settle());
    EXPECT_EQ(inputFocus(), first->winId());
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == first; }));
    // And the server learns it as from the user.
    EXPECT_TRUE(waitFor([&] { return windowsOf(MessageId::ActivateWindow).endsWith(0x20); }))
        << windowsOf(MessageId::ActivateWindow).size();
}

TEST_F(PopupPressTest, TheDeletionOfThePressedWindowItselfForgetsIt)
{
    ASSERT_TRUE(clickOutsideThePopup(first, QPoint(50, 40)));
    serverDeletes(0x20);
    ASSERT_TRUE(settle());
    // The server gives the id to a window of its own again.
    RdpWidgetRail* const reborn = serverOpens(0x20, QRect(100, 100, 200, 100));
    ASSERT_NE(reborn, nullptr);
    ASSERT_TRUE(pointerOver(reborn, QPoint(60, 60)));
    serverDeletes(0x22);
    ASSERT_TRUE(settle());
    EXPECT_EQ(inputFocus(), second->winId());
    EXPECT_EQ(QApplication::activeWindow(), second);
}

TEST_F(RailWindowTest, ShowsTheServersPointerShape)
{
    RdpWidgetRail* const window = openWindow(0x24, QRect(100, 100, 200, 100));
    QImage shape(16, 16, QImage::Format_ARGB32);
    shape.fill(Qt::green);
    QByteArray png;
    QString error;
    ASSERT_TRUE(Peer::encodePicture(shape, 4, -1, png, &error)) << error.toStdString();
    serverSendsOnControl(Peer::encodePointerCreate(3, 1, 1, Protocol::Blob(png.begin(), png.end())));
    serverSendsOnControl(Peer::encodePointerSetCachedPointer(3));
    EXPECT_TRUE(waitFor([&] { return window->cursor().shape() == Qt::BitmapCursor; }));
    // A window made meanwhile starts with the shape in use.
    EXPECT_EQ(openWindow(0x25, QRect(400, 100, 200, 100))->cursor().shape(), Qt::BitmapCursor);

    serverSendsOnControl(Peer::encodePointerSetSystemPointer());
    EXPECT_TRUE(waitFor([&] { return window->cursor().shape() == Qt::ArrowCursor; }));
}

TEST_F(RailWindowTest, MirrorsTheSendCommandKeySetting)
{
    master->setSendCommandKey(true);
    RdpWidgetRail* const window = openWindow(0x27, QRect(100, 100, 200, 100));
    EXPECT_EQ(window->property("SendCommandKey"), QVariant(true));
    master->setSendCommandKey(false);
    EXPECT_EQ(window->property("SendCommandKey"), QVariant(false));
}

TEST_F(RailWindowTest, DoesNothingOnceTheControllerIsGone)
{
    // Not registered: the window outlives the controller.
    const std::unique_ptr<RdpWidgetRail> window(
        new RdpWidgetRail(master.get(), 0x26, QRect(100, 100, 200, 100), 0, nullptr, Qt::Window));
    window->setGeometry(100, 100, 200, 100);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    master.reset();

    window->setServerGeometry(QRect(300, 300, 200, 100));
    window->setServerShowState(Qt::WindowMaximized);
    window->serverActivateWindow();
    window->setSurface(7, QPoint(0, 0));
    EXPECT_EQ(window->geometry(), QRect(100, 100, 200, 100));
    EXPECT_FALSE(window->isMaximized());

    QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, 38, 0, 0);
    QApplication::sendEvent(window.get(), &key);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), QPointF(105, 105), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &press);
    QWheelEvent wheel(QPointF(5, 5), QPointF(105, 105), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.get(), &wheel);
    ASSERT_TRUE(configureByWindowSystem(window.get(), QRect(150, 150, 250, 120)));
    window->repaint();
    askToClose(window.get());
    QTest::qWait(100);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->close());
}

}  // namespace
