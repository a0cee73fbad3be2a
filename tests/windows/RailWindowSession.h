#pragma once

// Rootless windows of a session with the test peer, made by the multiwindow
// channel on the server's word or as the channel makes them, on the test's
// own X server (1920x960). The window system's moves, resizes and close
// requests come from this process's own X connection, so that they reach the
// windows as the window system's (spontaneous) events.

#include "channels/VnMultiWindowChannel.h"
#include "protocol/ids.h"
#include "protocol/multi_window_messages.h"
#include "session/RdpBasic.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "tests/channels/ChannelSession.h"
#include "tests/channels/WindowUpdates.h"
#include "tests/peer/MultiWindowFrames.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/PointerFrames.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/support/qt_printers.h"
#include "tests/windows/CoordinatePattern.h"
#include "tests/windows/XWindows.h"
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

namespace WindowsTest {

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
        const quint32 values[] = {quint32(rect.x()), quint32(rect.y()), quint32(rect.width()), quint32(rect.height())};
        xcb_configure_window(
            QX11Info::connection(), xcb_window_t(window->winId()),
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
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
        for (const QByteArray& payload : requests(Protocol::MultiWindow::MessageId::MoveWindow)) {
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
        for (const QByteArray& payload : requests(Protocol::MultiWindow::MessageId::Syscommand)) {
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
        bool operator==(const Button& other) const { return position == other.position && buttons == other.buttons; }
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
    void serverUpdates(Protocol::Word id, const Protocol::MultiWindow::UpdateWindowData& data)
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

}  // namespace WindowsTest
