#include "session/RdpSettingsMethods.h"
#include "tests/support/qt_printers.h"
#include "tests/windows/Openbox.h"
#include "tests/windows/ProcessPause.h"
#include "tests/windows/ProgramWindow.h"
#include "windows/RdpWidgetNotification.h"
#include "windows/RdpWidgetToolbar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

// The program's desktop window as a user drives it: the program as its own
// process on the test's X server under a real window manager (openbox),
// against the test peer of this process, with real input from xdotool.
// What the user sees is read from the screen, what the program did from the
// peer's record and the preferences.

namespace {

using WindowsTest::number;
using WindowsTest::xdotool;

constexpr const char* DesktopTitle = "^Varno$";

class ProgramUiTest : public WindowsTest::ProgramWindowTest {
protected:
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        windowManager = std::make_unique<WindowsTest::Openbox>();
        ASSERT_TRUE(windowManager->running());
    }

    void TearDown() override
    {
        endProgram();
        windowManager.reset();
        ProgramWindowTest::TearDown();
    }

    // The program, its window shown, framed by the window manager and with
    // the keyboard.
    xcb_window_t startShown(const QStringList& arguments = {}, const QMap<QString, QString>& variables = {})
    {
        startProgram(arguments, variables);
        const xcb_window_t window = findWindow(QLatin1String(DesktopTitle));
        EXPECT_NE(window, 0u) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(waitFor([&] { return !WindowsTest::frameExtents(window).isNull(); }));
        EXPECT_TRUE(waitFor([&] { return WindowsTest::focusWindow() == window; }));
        return window;
    }

    // Types `key`; true once the server has its key-down with `scancode`.
    bool typedKeyArrives(const char* key, int scancode)
    {
        const int from = keysDown();
        return xdotool({QStringLiteral("key"), QLatin1String(key)}) && keyArrives(from, scancode);
    }

    int keysDown() const { return received(0, KeyDownId).size(); }

    // True once the server has a key-down with `scancode` after the first
    // `from`.
    bool keyArrives(int from, int scancode) const
    {
        return waitFor([&] {
            const auto keys = received(0, KeyDownId).mid(from);
            return std::any_of(keys.begin(), keys.end(), [&](const QJsonObject& frame) {
                return frame.value(QStringLiteral("summary")).toObject().value(QStringLiteral("scancode")).toInt() ==
                       scancode;
            });
        });
    }

    // The sizes the window asked the server for, in order.
    QVector<QSize> requestedSizes() const
    {
        QVector<QSize> sizes;
        for (const QJsonObject& frame : received(0, SettingsId)) {
            for (const auto blob :
                 frame.value(QStringLiteral("summary")).toObject().value(QStringLiteral("settings")).toArray()) {
                const QByteArray bytes = QByteArray::fromHex(blob.toString().toLatin1());
                if (bytes.size() >= 5 && bytes.at(0) == 2)
                    sizes << QSize(quint8(bytes[1]) | quint8(bytes[2]) << 8, quint8(bytes[3]) | quint8(bytes[4]) << 8);
            }
        }
        return sizes;
    }

    // True once the last size the window asked for is `size`.
    bool lastRequestedSizeBecomes(const QSize& size) const
    {
        return waitFor([&] { return requestedSizes().value(requestedSizes().size() - 1) == size; });
    }

    // The program showing the toolbar that buildToolbar builds here, once
    // the server has heard its first size.
    xcb_window_t startWithTheToolbarBuiltHere()
    {
        buildToolbar();
        startPeer();
        const xcb_window_t window = startShown({}, {{QStringLiteral("VN_DIAGNOSTICS"), QString()}});
        EXPECT_TRUE(waitFor([this] { return !requestedSizes().isEmpty(); }));
        return window;
    }

    // The toolbar as the program builds it, laid out here alike, with the
    // diagnostics button that VN_DIAGNOSTICS shows.
    void buildToolbar()
    {
        qputenv("VN_DIAGNOSTICS", "");
        toolbar = std::make_unique<RdpWidgetToolbar>(nullptr);
        qunsetenv("VN_DIAGNOSTICS");
        toolbar->setAttribute(Qt::WA_DontShowOnScreen);
        toolbar->setAutoFillBackground(true);
        toolbar->show();
        toolbarPicture = toolbar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Where the toolbar shows in a window that wide: centred, one pixel
    // below the top edge.
    QRect shownToolbar(int windowWidth) const
    {
        const QSize size = toolbar->size();
        return QRect(QPoint((windowWidth - 1) / 2 - (size.width() - 1) / 2, 1), size);
    }

    // Whether the window shows the toolbar's bottom edge at `top`: at 1 once
    // it has slid in, at 6 minus its height while it waits at the top edge.
    bool showsToolbarAt(xcb_window_t window, int top) const
    {
        const QRect place = shownToolbar(WindowsTest::screenGeometry(window).width());
        const int edge = toolbar->height() - 6;
        const QImage shown = grab(window).copy(place.left(), top + edge, place.width(), 6);
        return shown == toolbarPicture.copy(0, edge, place.width(), 6);
    }

    // Slides the toolbar in with the pointer at the window's top edge,
    // coming from the desktop once the toolbar waits there.
    void slideToolbarIn(xcb_window_t window)
    {
        const int middle = WindowsTest::screenGeometry(window).width() / 2;
        const auto moveTo = [window](int x, int y) {
            return QStringList{QStringLiteral("mousemove"), QStringLiteral("--window"), number(window), number(x),
                               number(y)};
        };
        ASSERT_TRUE(xdotool(moveTo(middle, 300)));
        ASSERT_TRUE(waitFor([&] { return showsToolbarAt(window, 6 - toolbar->height()); }));
        ASSERT_TRUE(xdotool(moveTo(middle, 2)));
        ASSERT_TRUE(waitFor([&] { return showsToolbarAt(window, 1); }));
    }

    void clickToolbarButton(xcb_window_t window, const char* name)
    {
        slideToolbarIn(window);
        clickShownToolbarButton(window, name);
    }

    // Where the toolbar's button `name` shows in the window, once the
    // toolbar has slid in.
    QRect shownButton(xcb_window_t window, const char* name) const
    {
        const QPushButton* const button = toolbar->findChild<QPushButton*>(QLatin1String(name));
        if (!button)
            return QRect();
        return QRect(button->mapTo(toolbar.get(), QPoint(0, 0)), button->size())
            .translated(shownToolbar(WindowsTest::screenGeometry(window).width()).topLeft());
    }

    void clickShownToolbarButton(xcb_window_t window, const char* name)
    {
        const QPoint centre = shownButton(window, name).center();
        ASSERT_FALSE(centre.isNull()) << name;
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), number(window),
                             number(centre.x()), number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
    }

    // Whether the shown toolbar's full-screen button looks `checked` (or
    // not); the pointer rests where slideToolbarIn left it, above the
    // buttons.
    bool showsFullScreenButton(xcb_window_t window, bool checked)
    {
        const QImage expected = fullScreenButtonPicture(checked);
        return waitFor([&] { return grab(window).copy(shownButton(window, "FullScreenButton")) == expected; });
    }

    QImage fullScreenButtonPicture(bool checked)
    {
        toolbar->setFullScreen(checked);
        const QPushButton* const button = toolbar->findChild<QPushButton*>(QStringLiteral("FullScreenButton"));
        const QImage picture = toolbar->grab()
                                   .toImage()
                                   .convertToFormat(QImage::Format_RGB32)
                                   .copy(QRect(button->mapTo(toolbar.get(), QPoint(0, 0)), button->size()));
        toolbar->setFullScreen(false);
        return picture;
    }

    struct Panel {
        const char* button;
        const char* title;
    };
    static constexpr Panel Panels[] = {
        {"OptionsButton", "^Varno - Options$"},
        {"SharingButton", "^Varno - Sharing$"},
        {"DiagnosticsButton", "^Varno - Diagnostics$"},
    };

    // The panel its toolbar button opens, once it has the keyboard; 0 if
    // none shows.
    xcb_window_t openPanel(xcb_window_t window, const Panel& p)
    {
        clickToolbarButton(window, p.button);
        const xcb_window_t panel = findWindow(QLatin1String(p.title));
        if (panel == 0 || !waitFor([&] { return WindowsTest::focusWindow() == panel; }))
            return 0;
        return panel;
    }

    // A point of `window`, in its own coordinates, that neither `panel` nor
    // its frame covers; a null point if there is none.
    static QPoint pointBeside(xcb_window_t window, xcb_window_t panel)
    {
        const QRect inside = WindowsTest::screenGeometry(window);
        const QRect framed = WindowsTest::screenGeometry(panel).marginsAdded(WindowsTest::frameExtents(panel));
        for (const int y : {inside.height() / 6, inside.height() / 2, inside.height() * 5 / 6}) {
            for (const int x : {inside.width() / 6, inside.width() / 2, inside.width() * 5 / 6}) {
                if (!framed.contains(inside.topLeft() + QPoint(x, y)))
                    return QPoint(x, y);
            }
        }
        return QPoint();
    }

    std::unique_ptr<WindowsTest::Openbox> windowManager;
    std::unique_ptr<RdpWidgetToolbar> toolbar;
    QImage toolbarPicture;
};

constexpr int KeyA = 0x1E;
constexpr int KeyB = 0x30;
constexpr int KeyC = 0x2E;
constexpr int KeySpace = 0x39;

TEST_F(ProgramUiTest, KeysStayWithTheSessionAfterEveryToolbarButtonAndEveryPanel)
{
    buildToolbar();
    startPeer();
    const xcb_window_t window = startShown({}, {{QStringLiteral("VN_DIAGNOSTICS"), QString()}});
    ASSERT_TRUE(typedKeyArrives("a", KeyA));

    // The click switches automatic resize off; Space, the session's key,
    // switches nothing back.
    clickToolbarButton(window, "ResizeButton");
    ASSERT_TRUE(waitFor([] { return !readGlobalValue(QStringLiteral("AutoResize"), true).toBool(); }));
    EXPECT_TRUE(typedKeyArrives("space", KeySpace));
    EXPECT_FALSE(readGlobalValue(QStringLiteral("AutoResize"), true).toBool());

    // Full screen stays while the keys go to the session, and after it the
    // keys still do.
    const QRect normal = WindowsTest::screenGeometry(window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    clickToolbarButton(window, "FullScreenButton");
    ASSERT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window) == screen; }));
    EXPECT_TRUE(typedKeyArrives("space", KeySpace));
    EXPECT_EQ(WindowsTest::screenGeometry(window), screen);
    clickToolbarButton(window, "FullScreenButton");
    ASSERT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window).size() == normal.size(); }));
    EXPECT_TRUE(typedKeyArrives("b", KeyB));

    // Each panel has the keys while it is open, and gives them back to the
    // session when it closes. Keys typed before the program has read the
    // close go to the panel, which the X server still has them for; the
    // window manager gives the keyboard back once the panel is gone.
    for (const Panel& p : Panels) {
        SCOPED_TRACE(p.button);
        const xcb_window_t panel = openPanel(window, p);
        ASSERT_NE(panel, 0u);
        WindowsTest::askToClose(panel);
        ASSERT_TRUE(waitFor([&] { return WindowsTest::focusWindow() == window; }));
        EXPECT_TRUE(typedKeyArrives("c", KeyC));
        EXPECT_TRUE(typedKeyArrives("space", KeySpace));
        EXPECT_EQ(WindowsTest::focusWindow(), window);
    }
}

// A user may close a panel and type on at once while the program and the
// window manager are busy. The X server hands the keyboard of the unmapped
// panel to the window under the pointer, the desktop window, before either
// has told the program that the window is active: the keys it gets then
// are the session's too. Here both are held still meanwhile, the keyboard
// goes where the panel's unmapping sends it, and the program hears of the
// close, of the keyboard leaving the panel and of the keys in one batch, as
// when it is slow.
TEST_F(ProgramUiTest, KeysTypedAsAPanelClosesGoToTheSession)
{
    buildToolbar();
    startPeer();
    const xcb_window_t window = startShown({}, {{QStringLiteral("VN_DIAGNOSTICS"), QString()}});
    ASSERT_TRUE(typedKeyArrives("a", KeyA));
    for (const Panel& p : Panels) {
        SCOPED_TRACE(p.button);
        const xcb_window_t panel = openPanel(window, p);
        ASSERT_NE(panel, 0u);
        const QPoint beside = pointBeside(window, panel);
        ASSERT_FALSE(beside.isNull());
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), number(window),
                             number(beside.x()), number(beside.y())}));
        const int from = keysDown();
        {
            WindowsTest::ProcessPause busyWindowManager(windowManager->processId());
            WindowsTest::ProcessPause busyProgram(program.processId());
            ASSERT_TRUE(busyWindowManager.stopped());
            ASSERT_TRUE(busyProgram.stopped());
            WindowsTest::askToClose(panel);
            WindowsTest::revertFocusToPointerRoot();
            ASSERT_EQ(WindowsTest::focusWindow(), WindowsTest::PointerRoot);
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("c")}));
        }
        EXPECT_TRUE(keyArrives(from, KeyC));
        // The window manager gives the keyboard to the window as it should.
        ASSERT_TRUE(waitFor([&] { return WindowsTest::focusWindow() == window; }));
        EXPECT_TRUE(typedKeyArrives("space", KeySpace));
    }
}

// The first size is cut to what the screen holds with the window's frame,
// full screen stays off, and the server hears the size the window has.
TEST_F(ProgramUiTest, TheFirstWindowFitsTheScreensAvailableAreaWithItsFrame)
{
    struct Case {
        const char* geometry;
        QSize size;  // empty: as large as fits
    };
    const Case cases[] = {{"fullscreen", {}}, {"3000x2000", {}}, {"800x600", {800, 600}}};
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        startPeer();
        const xcb_window_t window = startShown({QStringLiteral("--geometry"), QLatin1String(c.geometry)});
        const QRect inside = WindowsTest::screenGeometry(window);
        const QRect framed = inside.marginsAdded(WindowsTest::frameExtents(window));
        EXPECT_TRUE(available.contains(framed)) << ::testing::PrintToString(framed);
        if (c.size.isEmpty())
            EXPECT_TRUE(framed.width() == available.width() || framed.height() == available.height());
        else
            EXPECT_EQ(inside.size(), c.size);
        // A window, not full screen: its frame's title bar is on the screen.
        EXPECT_GT(WindowsTest::frameExtents(window).top(), 0);
        ASSERT_TRUE(waitFor([this] { return !requestedSizes().isEmpty(); }));
        EXPECT_EQ(requestedSizes(), QVector<QSize>{inside.size()});
        endProgram();
    }
}

// The participants of a shared session: first who is there; then, once the
// window has settled (a key tells) and the first list has been taken (a list
// that waits is replaced by the next one: the answer to a refused URL, which
// waits behind the list, tells), one takes control and many join, more than
// the notification has room for.
constexpr const char* ManyJoin = R"({"steps": [
    {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
    {"step": "cc-settings", "types": ["vn-share", "vn-url"]},
    {"step": "wait-for", "channel": "clientcomm", "message": "Message"},
    {"step": "cc-message", "type": "vn-share", "payload": {"method": "client-notify", "params": {"clients": [
        {"client": "c0", "role": "master", "status": "input", "name": "Me", "login": "demo"}]}}},
    {"step": "cc-message", "number": 1, "type": "vn-url", "payload": {"url": "https://example.invalid/a\u0000b"}},
    {"step": "wait-for", "channel": "clientcomm", "message": "Nack"},
    {"step": "wait-for", "message": "KeyDown"},
    {"step": "cc-message", "type": "vn-share", "payload": {"method": "client-notify", "params": {"clients": %1}}}
]})";

TEST_F(ProgramUiTest, ANotificationTallerThanItsPanelShowsItsFirstLine)
{
    // Lines long enough to wrap in the panel: it could show them all were
    // it wider, but not as narrow as it is.
    const QString controller = QStringLiteral("Wide Wide Wide Wide Wide Wide");
    QJsonArray clients{QJsonObject{{"client", "cw"}, {"role", "viewer"}, {"status", "input"}, {"name", controller}},
                       QJsonObject{{"client", "c0"}, {"role", "master"}, {"status", "viewing"}, {"name", "Me"}}};
    for (int i = 10; i < 24; ++i)
        clients.append(QJsonObject{{"client", QStringLiteral("j%1").arg(i)},
                                   {"role", "viewer"},
                                   {"status", "viewing"},
                                   {"name", QStringLiteral("Participant number %1 of many").arg(i)}});
    const QByteArray scenario = QString::fromLatin1(ManyJoin)
                                    .arg(QString::fromUtf8(QJsonDocument(clients).toJson(QJsonDocument::Compact)))
                                    .toUtf8();
    startPeer(scenario.constData());
    const xcb_window_t window = startShown();
    ASSERT_TRUE(typedKeyArrives("a", KeyA));

    // The first line as a panel here shows it, when it fits.
    RdpWidgetNotification alone(nullptr);
    alone.setAttribute(Qt::WA_DontShowOnScreen);
    alone.setText(QStringLiteral("%1 now has control of the session.").arg(controller));
    alone.show();
    const int lineHeight = QFontMetrics(QApplication::font()).height();
    const QRect firstLine(0, 0, alone.width(), 6 + lineHeight);
    const QImage expected = alone.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(firstLine);

    // The panel at the top right, one pixel in from the edges, as high as
    // it may be: full; at its top the first line.
    const int width = WindowsTest::screenGeometry(window).width();
    const QRect panel(width - 1 - alone.width(), 1, alone.width(), 300);
    const QColor blue(85, 170, 255);
    ASSERT_TRUE(waitFor([&] { return grab(window).copy(panel).pixelColor(1, 298) == blue; }));
    EXPECT_EQ(grab(window).copy(panel).copy(firstLine), expected);
}

// Light grey pixels such as the scroll bars' are; the demo desktop has
// hardly any near its edges.
int greyPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int low = std::min({pixel.red(), pixel.green(), pixel.blue()});
            const int high = std::max({pixel.red(), pixel.green(), pixel.blue()});
            count += low > 150 && high - low < 16;
        }
    }
    return count;
}

TEST_F(ProgramUiTest, AZoomedDesktopThatFollowsTheWindowShowsNoScrollBars)
{
    // As the preferences keep the zoom: 1.25x and 2x.
    for (const double stored : {0.8, 0.5}) {
        SCOPED_TRACE(stored);
        startPeer();
        writeServerValue(url.toString(), QStringLiteral("ScalingFactor"), stored);
        const xcb_window_t window = startShown();
        ASSERT_TRUE(waitFor([this] { return !requestedSizes().isEmpty(); }));
        // Where scroll bars would run, along the right and the bottom edge,
        // the desktop shows once it has the size asked for (its last column
        // and row too: AtEveryZoomTheDesktopFillsTheWindowToItsLastRowAndColumn).
        const QSize size = WindowsTest::screenGeometry(window).size();
        const QRect column(size.width() - 8, 0, 1, size.height());
        const QRect row(0, size.height() - 8, size.width(), 1);
        EXPECT_TRUE(waitFor([&] {
            const QImage shown = grab(window);
            return greyPixels(shown, column) < size.height() / 20 && greyPixels(shown, row) < size.width() / 20;
        })) << greyPixels(grab(window), column)
            << " and " << greyPixels(grab(window), row) << " grey pixels";
        endProgram();
    }
}

// EWMH _NET_WM_STATE: add a state, as the user's desktop asks.
constexpr quint32 AddState = 1;
constexpr quint32 FromPager = 2;

// Full screen turned on by the window manager (its key binding or window
// menu) is full screen for the toolbar's button too: one click leaves it,
// the window is where it was before, and the server hears only the sizes
// the window takes; the next click enters full screen again.
TEST_F(ProgramUiTest, TheFullScreenButtonLeavesAFullScreenTheWindowManagerTurnedOn)
{
    const xcb_window_t window = startWithTheToolbarBuiltHere();
    ASSERT_NE(fullScreenButtonPicture(true), fullScreenButtonPicture(false));
    const QRect normal = WindowsTest::screenGeometry(window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_NE(normal.size(), screen.size());

    WindowsTest::askWindowManager(window, "_NET_WM_STATE",
                                  {AddState, WindowsTest::atom("_NET_WM_STATE_FULLSCREEN"), 0, FromPager, 0});
    ASSERT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window) == screen; }));
    slideToolbarIn(window);
    EXPECT_TRUE(showsFullScreenButton(window, true));
    clickShownToolbarButton(window, "FullScreenButton");
    EXPECT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window) == normal; }))
        << ::testing::PrintToString(WindowsTest::screenGeometry(window)) << " instead of "
        << ::testing::PrintToString(normal);

    slideToolbarIn(window);
    EXPECT_TRUE(showsFullScreenButton(window, false));
    clickShownToolbarButton(window, "FullScreenButton");
    ASSERT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window) == screen; }));
    slideToolbarIn(window);
    EXPECT_TRUE(showsFullScreenButton(window, true));

    const QVector<QSize> sizes{normal.size(), screen.size(), normal.size(), screen.size()};
    EXPECT_TRUE(waitFor([&] { return requestedSizes().size() >= sizes.size(); }));
    EXPECT_EQ(requestedSizes(), sizes);
}

constexpr quint32 RemoveState = 0;

// What the window manager would ask the server for by itself, for a window
// seen from outside: inside its frame, and with its frame.
QRect framedGeometry(xcb_window_t window)
{
    return WindowsTest::screenGeometry(window).marginsAdded(WindowsTest::frameExtents(window));
}

// The toolbar's button enters full screen, the window manager leaves it (its
// key binding or window menu, after one that asked for the full screen the
// window is in already); the button, clicked twice then, enters it and
// leaves it again. Full screen is one state, whoever turns it on or off:
// each time it ends the window is where it was before, and the server hears
// only the sizes the window takes.
TEST_F(ProgramUiTest, TheWindowReturnsFromFullScreenWhoeverEnteredOrLeftIt)
{
    const xcb_window_t window = startWithTheToolbarBuiltHere();
    const QRect normal = WindowsTest::screenGeometry(window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_NE(normal.size(), screen.size());
    const auto fullScreen = [&] { return framedGeometry(window) == screen; };
    const auto atNormal = [&] { return WindowsTest::screenGeometry(window) == normal; };

    clickToolbarButton(window, "FullScreenButton");
    ASSERT_TRUE(waitFor(fullScreen)) << ::testing::PrintToString(framedGeometry(window));
    ASSERT_TRUE(lastRequestedSizeBecomes(screen.size()));
    const quint32 fullScreenState = WindowsTest::atom("_NET_WM_STATE_FULLSCREEN");
    WindowsTest::askWindowManager(window, "_NET_WM_STATE", {AddState, fullScreenState, 0, FromPager, 0});
    WindowsTest::askWindowManager(window, "_NET_WM_STATE", {RemoveState, fullScreenState, 0, FromPager, 0});
    EXPECT_TRUE(waitFor(atNormal)) << ::testing::PrintToString(WindowsTest::screenGeometry(window)) << " instead of "
                                   << ::testing::PrintToString(normal);
    ASSERT_TRUE(lastRequestedSizeBecomes(normal.size()));
    slideToolbarIn(window);
    EXPECT_TRUE(showsFullScreenButton(window, false));

    clickShownToolbarButton(window, "FullScreenButton");
    EXPECT_TRUE(waitFor(fullScreen)) << ::testing::PrintToString(framedGeometry(window));
    ASSERT_TRUE(lastRequestedSizeBecomes(screen.size()));
    clickToolbarButton(window, "FullScreenButton");
    EXPECT_TRUE(waitFor(atNormal)) << ::testing::PrintToString(WindowsTest::screenGeometry(window)) << " instead of "
                                   << ::testing::PrintToString(normal);
    // A window again, its title bar on the screen.
    EXPECT_GT(WindowsTest::frameExtents(window).top(), 0);

    const QVector<QSize> sizes{normal.size(), screen.size(), normal.size(), screen.size(), normal.size()};
    EXPECT_TRUE(waitFor([&] { return requestedSizes().size() >= sizes.size(); }));
    EXPECT_EQ(requestedSizes(), sizes);
}

// Full screen from a maximized window covers the screen, title bar and
// all; leaving it gives back the maximized window, and un-maximizing it the
// window as it was before. The server hears each size the window takes,
// and no other.
TEST_F(ProgramUiTest, FullScreenFromAMaximizedWindowReturnsToIt)
{
    const xcb_window_t window = startWithTheToolbarBuiltHere();
    const QRect normal = WindowsTest::screenGeometry(window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const std::array<quint32, 5> maximize{AddState, WindowsTest::atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                          WindowsTest::atom("_NET_WM_STATE_MAXIMIZED_HORZ"), FromPager, 0};
    std::array<quint32, 5> restore = maximize;
    restore[0] = RemoveState;

    WindowsTest::askWindowManager(window, "_NET_WM_STATE", maximize);
    ASSERT_TRUE(waitFor([&] { return framedGeometry(window) == available; }))
        << ::testing::PrintToString(framedGeometry(window));
    const QRect maximized = WindowsTest::screenGeometry(window);
    ASSERT_NE(maximized.size(), screen.size());
    ASSERT_TRUE(lastRequestedSizeBecomes(maximized.size()));

    clickToolbarButton(window, "FullScreenButton");
    EXPECT_TRUE(waitFor([&] { return framedGeometry(window) == screen; }))
        << ::testing::PrintToString(framedGeometry(window));
    EXPECT_EQ(WindowsTest::screenGeometry(window), screen);
    ASSERT_TRUE(lastRequestedSizeBecomes(screen.size()));
    clickToolbarButton(window, "FullScreenButton");
    EXPECT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window) == maximized; }))
        << ::testing::PrintToString(WindowsTest::screenGeometry(window));
    ASSERT_TRUE(lastRequestedSizeBecomes(maximized.size()));

    WindowsTest::askWindowManager(window, "_NET_WM_STATE", restore);
    EXPECT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window) == normal; }))
        << ::testing::PrintToString(WindowsTest::screenGeometry(window)) << " instead of "
        << ::testing::PrintToString(normal);

    const QVector<QSize> sizes{normal.size(), maximized.size(), screen.size(), maximized.size(), normal.size()};
    EXPECT_TRUE(waitFor([&] { return requestedSizes().size() >= sizes.size(); }));
    EXPECT_EQ(requestedSizes(), sizes);
}

// How far a pixel is from another, the most of its three channels.
int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// At every zoom the remote desktop that a 1024x768 window asks for reaches
// its last row and column: neither the window's background nor a blend of
// the picture's edge with it shows there. The demo desktop's background is a
// dark vertical gradient, nearly flat across a few pixels: the window's last
// column shows what the one before it shows, and its last row what the row
// above it shows (the codec's noise aside), where the light grey background
// or a blend with it would stand out.
TEST_F(ProgramUiTest, AtEveryZoomTheDesktopFillsTheWindowToItsLastRowAndColumn)
{
    struct Zoom {
        double stored;  // as the preferences keep it
        int numerator;  // the scaling factor: remote pixels per local pixel
        int denominator;
    };
    const Zoom zooms[] = {{2.0, 2, 1}, {1.75, 7, 4}, {1.5, 3, 2},  {1.25, 5, 4}, {1.0, 1, 1},
                          {0.8, 4, 5}, {0.67, 2, 3}, {0.57, 4, 7}, {0.5, 1, 2}};
    const QSize window(1024, 768);
    // The fewest remote pixels whose picture covers the window.
    const auto covering = [](int local, const Zoom& z) {
        return (local * z.numerator + z.denominator - 1) / z.denominator;
    };
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(z.stored);
        startPeer();
        writeServerValue(url.toString(), QStringLiteral("ScalingFactor"), z.stored);
        const xcb_window_t shown = startShown();
        ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), number(shown),
                             number(window.width()), number(window.height())}));
        ASSERT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(shown).size() == window; }));
        const QSize asked(covering(window.width(), z), covering(window.height(), z));
        EXPECT_TRUE(lastRequestedSizeBecomes(asked))
            << ::testing::PrintToString(requestedSizes()) << " instead of " << ::testing::PrintToString(asked);

        // Below the hidden toolbar's strip.
        const auto edgeDifferences = [&] {
            const QImage image = grab(shown);
            int count = 0;
            for (int y = 8; y < window.height(); ++y)
                count += colourDistance(image.pixel(window.width() - 1, y), image.pixel(window.width() - 2, y)) > 12;
            for (int x = 0; x < window.width(); ++x)
                count += colourDistance(image.pixel(x, window.height() - 1), image.pixel(x, window.height() - 2)) > 12;
            return count;
        };
        EXPECT_TRUE(waitFor([&] { return edgeDifferences() == 0; })) << edgeDifferences() << " pixels differ";
        endProgram();
    }
}

// At 2x a window of 1000x700 asks for a remote desktop of 500x350, which
// fills it to its edges: its last pixels meet the window's right and bottom
// edges, with neither a scroll bar nor the window's own background beside
// them.
TEST_F(ProgramUiTest, AtTwiceTheSizeTheDesktopAskedForFillsTheWindowToItsEdges)
{
    startPeer();
    writeServerValue(url.toString(), QStringLiteral("ScalingFactor"), 0.5);
    const xcb_window_t window = startShown();
    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), number(window), QStringLiteral("1000"),
                         QStringLiteral("700")}));
    ASSERT_TRUE(waitFor([&] { return WindowsTest::screenGeometry(window).size() == QSize(1000, 700); }));
    EXPECT_TRUE(waitFor([this] { return requestedSizes().value(requestedSizes().size() - 1) == QSize(500, 350); }))
        << ::testing::PrintToString(requestedSizes());

    // The window's background and its scroll bars are neutral greys; no
    // pixel of the demo desktop is (its colours are blue, orange and green,
    // its text bluish white).
    const auto greysAtTheEdges = [&] {
        const QImage shown = grab(window);
        int greys = 0;
        for (const QRect& edge : {QRect(998, 0, 2, 700), QRect(0, 698, 1000, 2)}) {
            for (int y = edge.top(); y <= edge.bottom(); ++y) {
                for (int x = edge.left(); x <= edge.right(); ++x) {
                    const QRgb pixel = shown.pixel(x, y);
                    greys += qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
                }
            }
        }
        return greys;
    };
    EXPECT_TRUE(waitFor([&] { return greysAtTheEdges() == 0; })) << greysAtTheEdges() << " grey pixels";
}

// A shared session that asks this client for its name.
constexpr const char* AsksForAName = R"({"steps": [
    {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
    {"step": "cc-settings", "types": ["vn-share"]},
    {"step": "wait-for", "channel": "clientcomm", "message": "Message"},
    {"step": "cc-message", "type": "vn-share", "payload": {"method": "me-notify", "params": {"me":
        {"client": "c1", "role": "viewer", "status": "lobby", "name": "", "login": "demo"}}}}
]})";

TEST_F(ProgramUiTest, OnTheJoinPageTheNameTypedAndEnterJoin)
{
    // No desktop arrives: the view shows its plain light default, the join
    // page dark text in the middle.
    startPeer(AsksForAName, false);
    const xcb_window_t window = startShown();
    const auto darkInTheMiddle = [&] {
        const QImage shown = grab(window);
        const QRect middle(shown.width() / 2 - 200, shown.height() / 2 - 100, 400, 200);
        int dark = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                dark += shown.pixelColor(x, y).lightness() < 100;
        return dark;
    };
    ASSERT_TRUE(waitFor([&] { return darkInTheMiddle() > 0; }));
    const int greetings = clientCommPayloads().size();
    // Typed at once, without a click into the field.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("Zoe")}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    const QString hello = QStringLiteral(R"({"method":"hello","params":{"name":"Zoe","version":"1.0"}})");
    EXPECT_TRUE(waitFor([&] { return clientCommPayloads().mid(greetings).contains(hello); }))
        << clientCommPayloads().join(QLatin1Char('\n')).toStdString() << "\n"
        << program.readAllStandardError().toStdString();
}

}  // namespace
