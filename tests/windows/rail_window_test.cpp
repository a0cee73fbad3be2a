#include "connection/VnMultiWindowChannel.h"
#include "protocol/ids.h"
#include "protocol/multi_window_messages.h"
#include "session/RdpBasic.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "tests/connection/ChannelSession.h"
#include "tests/connection/WindowUpdates.h"
#include "tests/peer/MultiWindowFrames.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/PointerFrames.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/support/qt_printers.h"
#include "tests/windows/CoordinatePattern.h"
#include "tests/windows/XdotoolInput.h"
#include "windows/RdpWidgetList.h"
#include "windows/RdpWidgetRail.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QX11Info>
#include <QtEndian>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// Rootless windows of a session with the test peer, made by the multiwindow
// channel on the server's word or as the channel makes them, on the test's
// own X server (1920x960, no window manager). The window system's moves,
// resizes and close requests come from this process's own X connection, so
// that they reach the windows as the window system's (spontaneous) events.

namespace {

using WindowsTest::moveTo;
using WindowsTest::xdotool;
using namespace Protocol::MultiWindow;

// The desktop, every pixel of it telling where it is, and a second surface
// (7) that holds the desktop's part from Surface7Shows: a window shows which
// of the two it is bound to, and from where.
constexpr const char* Surfaces = R"({"steps": [
    {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
    {"step": "frame-begin", "frame": 1},
    {"step": "surface-create", "surface": 0, "width": 1920, "height": 960},
    {"step": "surface-bits", "surface": 0, "codec": "png",
     "tiles": [{"x": 0, "y": 0, "width": 1920, "height": 960, "pattern": "coordinates"}]},
    {"step": "surface-create", "surface": 7, "width": 400, "height": 300},
    {"step": "surface-copy", "source": 0, "rects": [[1000, 500, 400, 300]], "destination": 7,
     "offset": [-1000, -500]},
    {"step": "frame-end", "frame": 1, "ack": true}
]})";
constexpr QPoint Surface7Shows(1000, 500);

constexpr int HoldOffMs = 2000;

xcb_atom_t atom(const char* name)
{
    xcb_connection_t* const connection = QX11Info::connection();
    xcb_intern_atom_reply_t* const reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// What a window manager does when the user closes a window.
void askToClose(QWidget* window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(QX11Info::connection(), 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(QX11Info::connection());
}

class RailWindowTest : public ChannelTest::ChannelSessionTest {
protected:
    void SetUp() override
    {
        ChannelSessionTest::SetUp();
        startPeer(Surfaces);
        startSession();
        multiWindow = waitForChannel<VnMultiWindowChannel>();
        ASSERT_TRUE(multiWindow);
        ASSERT_TRUE(waitFor([this] { return !received(0, SurfaceFrameAckId).isEmpty(); }));
    }

    void TearDown() override
    {
        multiWindow.reset();
        ChannelSessionTest::TearDown();
    }

    // Builds, places, shows and registers the window as the channel does for
    // a new server window in the normal show state.
    RdpWidgetRail* openWindow(uint id, QRect rect, Qt::WindowFlags flags = Qt::Window)
    {
        auto* window = new RdpWidgetRail(master.get(), id, rect, 0, nullptr, flags);
        if (window->isPopup())
            window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setGeometry(coverFromRdp(rect, true, 1.0 / master->scalingFactor()));
        window->show();
        if (window->isPopup())
            window->raise();
        else
            window->setFocus(Qt::OtherFocusReason);
        master->widgetList()->addWidget(window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }

    // Moves or resizes the window as the window system would, and returns
    // once the window has noticed.
    bool configureByWindowSystem(QWidget* window, QRect rect)
    {
        const quint32 values[] = {quint32(rect.x()), quint32(rect.y()), quint32(rect.width()),
                                  quint32(rect.height())};
        xcb_configure_window(QX11Info::connection(), xcb_window_t(window->winId()),
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(QX11Info::connection());
        return waitFor([&] { return window->geometry() == rect; });
    }

    bool focusByWindowSystem(QWidget* window)
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), WindowsTest::windowOf(window)}) &&
               waitFor([&] { return QApplication::activeWindow() == window; });
    }

    // The payloads (what follows channel number and message id) of the
    // client's multiwindow messages of this id, once everything the client
    // sent so far has arrived.
    QVector<QByteArray> requests(Protocol::Byte id)
    {
        EXPECT_TRUE(flushClient());
        const auto channel = server->sessions().first()->channelNumber(VnMultiWindowChannel::Name);
        QVector<QByteArray> payloads;
        for (const QString& hex : receivedHex(*channel, id))
            payloads << QByteArray::fromHex(hex.toLatin1()).mid(2);
        return payloads;
    }

    static uint windowOf(const QByteArray& payload) { return qFromLittleEndian<quint32>(payload.constData()); }

    // MoveWindow: the window's geometry in server pixels.
    QVector<QRect> moves(uint window)
    {
        QVector<QRect> rects;
        for (const QByteArray& payload : requests(MessageId::MoveWindow)) {
            const char* const rect = payload.constData() + 4;
            if (windowOf(payload) == window)
                rects << QRect(qFromLittleEndian<qint16>(rect), qFromLittleEndian<qint16>(rect + 2),
                               qFromLittleEndian<quint16>(rect + 4), qFromLittleEndian<quint16>(rect + 6));
        }
        return rects;
    }

    QVector<int> commands(uint window)
    {
        QVector<int> sent;
        for (const QByteArray& payload : requests(MessageId::Syscommand)) {
            if (windowOf(payload) == window)
                sent << qFromLittleEndian<quint16>(payload.constData() + 4);
        }
        return sent;
    }

    // The windows named by the messages of this id, in order.
    QVector<uint> windowsOf(Protocol::Byte id)
    {
        QVector<uint> windows;
        for (const QByteArray& payload : requests(id))
            windows << windowOf(payload);
        return windows;
    }

    // The client's button messages: screen position and buttons held.
    struct Button {
        QPoint position;
        int buttons;
        bool operator==(const Button& other) const
        {
            return position == other.position && buttons == other.buttons;
        }
    };
    QVector<Button> buttons()
    {
        EXPECT_TRUE(flushClient());
        QVector<Button> sent;
        for (const QString& hex : receivedHex(0, MouseButtonDownId)) {
            const QByteArray frame = QByteArray::fromHex(hex.toLatin1());
            sent << Button{QPoint(qFromLittleEndian<qint16>(frame.constData() + 2),
                                  qFromLittleEndian<qint16>(frame.constData() + 4)),
                           int(quint8(frame.at(6)))};
        }
        return sent;
    }

    void serverSendsOnControl(const Peer::Frame& frame)
    {
        server->sessions().first()->send(frame, QJsonObject{{QStringLiteral("sentBy"), QStringLiteral("test")}});
    }

    // One frame that paints `rect` of surface 0 in `colour`.
    void serverPaints(QRect rect, QColor colour, std::uint16_t frame)
    {
        QImage picture(rect.size(), QImage::Format_RGB32);
        picture.fill(colour);
        QByteArray coded;
        QString error;
        ASSERT_TRUE(Peer::encodePicture(picture, 4, -1, coded, &error)) << error.toStdString();
        const Protocol::Rect wire{std::int16_t(rect.x()), std::int16_t(rect.y()), std::uint16_t(rect.width()),
                                  std::uint16_t(rect.height())};
        Protocol::Tile tile{{wire.x, wire.y}, Protocol::Blob(coded.begin(), coded.end())};
        serverSendsOnControl(Peer::encodeSurfaceFrameBegin(frame));
        serverSendsOnControl(Peer::encodeImageSurfaceBits(0, 4, {wire}, {tile}));
        serverSendsOnControl(Peer::encodeSurfaceFrameEnd(frame));
    }

    // What the X server shows of the window.
    static QImage grab(QWidget* window)
    {
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The pixels of the window's grab that differ from the coordinate
    // pattern seen from `origin` (see patternDifferences).
    static int differences(QWidget* window, QPoint origin, QRect except = QRect(), double scale = 1.0,
                           int tolerance = 0)
    {
        return WindowsTest::patternDifferences(grab(window), origin, except, scale, tolerance);
    }

    // The channel makes, binds and deletes its windows on the server's word.
    void serverUpdates(Protocol::Word id, const UpdateWindowData& data)
    {
        serverSends(VnMultiWindowChannel::Name,
                    [&](Protocol::Byte number) { return Peer::encodeUpdateWindow(number, id, data); });
    }

    void serverDeletes(Protocol::Word id)
    {
        serverSends(VnMultiWindowChannel::Name,
                    [&](Protocol::Byte number) { return Peer::encodeDeleteWindow(number, id); });
    }

    void serverActivates(Protocol::Word id)
    {
        serverSends(VnMultiWindowChannel::Name,
                    [&](Protocol::Byte number) { return Peer::encodeActivateWindow(number, id); });
    }

    RdpWidgetRail* serverWindow(uint id) const
    {
        return qobject_cast<RdpWidgetRail*>(master->widgetList()->getWidgetById(id).data());
    }

    // A new window in the normal show state, once it is on the screen.
    RdpWidgetRail* serverOpens(Protocol::Word id, QRect rect, Qt::WindowFlags flags = Qt::Window)
    {
        serverUpdates(id, ChannelTest::creating(rect, Protocol::Word(flags)));
        EXPECT_TRUE(settle());
        RdpWidgetRail* const opened = serverWindow(id);
        EXPECT_TRUE(opened && QTest::qWaitForWindowExposed(opened)) << "window " << id << " is not shown";
        return opened;
    }

    // Moves the pointer to `local` of the window and returns once the motion
    // has been forwarded: the program then knows a time after the last
    // change of the focus, which the X server wants of the program's own
    // focus requests (there is no window manager to ask).
    bool pointerOver(const QWidget* window, QPoint local)
    {
        if (!xdotool(moveTo(window, local)))
            return false;
        const QPoint screen = window->mapToGlobal(local);
        const QString motion = QString::asprintf("00 15 %02X %02X %02X %02X", screen.x() & 0xFF, screen.x() >> 8,
                                                 screen.y() & 0xFF, screen.y() >> 8);
        return waitFor([&] { return receivedHex(0, MouseMoveId).contains(motion); });
    }

    // The window that has the X input focus: what the program's last focus
    // request, if the X server took it, gave the focus to.
    static WId inputFocus()
    {
        xcb_connection_t* const connection = QX11Info::connection();
        xcb_get_input_focus_reply_t* const reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const WId focus = reply ? reply->focus : WId(XCB_WINDOW_NONE);
        std::free(reply);
        return focus;
    }

    static constexpr int KeyDownId = Protocol::ControlId::KeyDown;
    static constexpr int KeyUpId = Protocol::ControlId::KeyUp;
    static constexpr int MouseMoveId = Protocol::ControlId::MouseMove;
    static constexpr int MouseButtonDownId = Protocol::ControlId::MouseButtonDown;
    static constexpr int MouseWheelId = Protocol::ControlId::MouseWheel;

    std::shared_ptr<VnMultiWindowChannel> multiWindow;
};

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
        {"a surface from the window's top-left", update(Field::SurfaceField), Surface7Shows + QPoint(150, 100),
         {150, 100, 200, 100}},
        {"a surface from an offset", update(Field::SurfaceField | Field::SurfaceOffsetField),
         Surface7Shows + QPoint(5, 6), {150, 100, 200, 100}},
        {"moved, a surface from the new top-left",
         update(Field::PositionField | Field::SizeField | Field::SurfaceField), Surface7Shows + QPoint(120, 90),
         {120, 90, 200, 100}},
        {"all fields with a rectangle: the desktop from its top-left",
         update(Field::PositionField | Field::SizeField, UpdateWindowData::AllFieldsOption), {120, 90},
         {120, 90, 200, 100}},
        {"all fields, nothing given: the desktop from (0, 0)", update(0, UpdateWindowData::AllFieldsOption), {0, 0},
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
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(-330, 60), QPointF(-330, 60), QPointF(-30, 260),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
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
    EXPECT_TRUE(waitFor([&] { return windowsOf(MessageId::ActivateWindow) == QVector<uint>{0x20, 0x21}; }))
        << windowsOf(MessageId::ActivateWindow).size();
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
