/*
 * Drives rail windows from both sides while openbox runs: the tests send window updates as the
 * server or client messages as a pager, then read back the window's Qt state and the commands and
 * moves the client reported. The fixture starts openbox after the base session and stops it first.
 * Since openbox acts in its own time, the tests wait for a state and then for the reports to go
 * quiet before comparing them. Reports add up per window id, so each case uses a fresh id or
 * expects the whole list so far.
 */
#include "tests/windows/Openbox.h"
#include "tests/windows/RailWindowSession.h"

#include <array>
#include <functional>

// The rail windows under a real window manager (openbox), which frames,
// places, maximizes and closes them as on a desktop, and answers the
// program's own requests in its own time.

namespace {

using namespace WindowsTest;
using namespace Protocol::MultiWindow;
using Field = UpdateWindowData::OptionalField;

constexpr quint32 AddState = 1;
// Marks the request as coming from a pager. Its place differs by message: the fourth value in
// _NET_WM_STATE, the second in _NET_CLOSE_WINDOW, and bits 12 and up of the first in
// _NET_MOVERESIZE_WINDOW.
constexpr quint32 FromPager = 2;

class RailWindowManagerTest : public RailWindowTest {
protected:
    void SetUp() override
    {
        RailWindowTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check openbox would be started on a half-built session.
        if (HasFatalFailure())
            return;
        windowManager = std::make_unique<Openbox>();
        ASSERT_TRUE(windowManager->running());
    }

    void TearDown() override
    {
        windowManager.reset();
        RailWindowTest::TearDown();
    }

    // Everything the client sent on the channel about the window.
    struct Reports {
        QVector<int> commands;
        QVector<QRect> moves;
        bool operator==(const Reports& other) const { return commands == other.commands && moves == other.moves; }
    };
    Reports reports(uint id) { return {commands(id), moves(id)}; }

    // Returns once the window has sent nothing new for two hold-offs: a
    // report the window's own state answers with another report would go
    // on for ever.
    bool settlesDown(uint id)
    {
        Reports before = reports(id);
        // Round 0 cannot pass even when nothing changed, so at least two waits go by. Each later
        // round compares with the reading before it, and a window still reporting after the fourth
        // wait counts as not settling.
        for (int round = 0; round < 4; ++round) {
            QTest::qWait(HoldOffMs + 300);
            const Reports now = reports(id);
            if (now == before && round > 0)
                return true;
            before = now;
        }
        return false;
    }

    // Checks with EXPECT because an ASSERT cannot be used in a function that returns a value. The
    // result can therefore be null, and callers must test it before use.
    RdpWidgetRail* serverOpensIn(Protocol::Word id, QRect rect, Protocol::Byte showState)
    {
        serverUpdates(id, ChannelTest::creating(rect, Qt::Window, showState));
        EXPECT_TRUE(settle());
        RdpWidgetRail* const opened = serverWindow(id);
        EXPECT_TRUE(opened && QTest::qWaitForWindowExposed(opened)) << "window " << id << " is not shown";
        return opened;
    }

    void serverShows(Protocol::Word id, Protocol::Byte showState)
    {
        UpdateWindowData data;
        // Show state is the sole field marked as present, so the update carries no new position or
        // size.
        data.fields = Field::ShowStateField;
        data.showState = showState;
        serverUpdates(id, data);
        ASSERT_TRUE(settle());
    }

    std::unique_ptr<Openbox> windowManager;
};

// The X window of the window's frame, or the window itself when the window
// manager leaves it alone (popups and tooltips bypass it).
bool framed(const QWidget* window)
{
    xcb_connection_t* const connection = QX11Info::connection();
    xcb_query_tree_reply_t* const tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(window->winId())), nullptr);
    // A window manager that frames a window makes the frame its parent in place of the root
    // window. A failed query gives a null reply and counts as not framed.
    const bool inFrame = tree && tree->parent != xcb_window_t(QX11Info::appRootWindow());
    std::free(tree);
    return inFrame;
}

TEST_F(RailWindowManagerTest, AWindowMadeFullScreenStaysSoAndIsReportedByItsSize)
{
    const struct {
        const char* by;
        bool server;
    } cases[] = {{"the user", false}, {"the server", true}};
    Protocol::Word id = 0x30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.by);
        RdpWidgetRail* const window = serverOpensIn(id, QRect(200, 150, 400, 300), 0);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(settlesDown(id));
        // Both routes must end alike: the server's show state 4, and a pager's message that
        // reaches the window through openbox.
        if (c.server)
            serverShows(id, 4);
        else
            askWindowManager(window, "_NET_WM_STATE", {AddState, atom("_NET_WM_STATE_FULLSCREEN"), 0, FromPager, 0});
        ASSERT_TRUE(waitFor([&] { return window->isFullScreen(); }));
        EXPECT_TRUE(settlesDown(id));
        EXPECT_TRUE(window->isFullScreen());
        EXPECT_EQ(window->geometry(), QRect(0, 0, 1920, 960));
        // No command stands for it, and restoring it is not what happened.
        EXPECT_EQ(commands(id), QVector<int>{});
        // With no moves the index is -1 and value() gives a default QRect, so the check fails
        // instead of reading out of range.
        EXPECT_EQ(moves(id).value(moves(id).size() - 1), QRect(0, 0, 1920, 960));
        serverDeletes(id++);
        ASSERT_TRUE(settle());
    }
}

TEST_F(RailWindowManagerTest, EachShowStateOfTheServerIsTheStateTheWindowEndsIn)
{
    const QRect normal(200, 150, 400, 300);
    RdpWidgetRail* const window = serverOpensIn(0x32, normal, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settlesDown(0x32));
    const struct {
        Protocol::Byte state;
        Qt::WindowStates ends;
        // The list is cumulative: after state 2 and then 0 it holds maximize and restore, not
        // restore alone.
        QVector<int> commands;  // what the window tells the server, each change once
    } steps[] = {
        {2, Qt::WindowMaximized, {MaximizeCommand}},
        {0, Qt::WindowNoState, {MaximizeCommand, RestoreCommand}},
        {1, Qt::WindowMinimized, {MaximizeCommand, RestoreCommand, MinimizeCommand}},
        // Minimized and maximized, on a minimized window: maximized.
        {3, Qt::WindowMaximized, {MaximizeCommand, RestoreCommand, MinimizeCommand, MaximizeCommand}},
        {0, Qt::WindowNoState, {MaximizeCommand, RestoreCommand, MinimizeCommand, MaximizeCommand, RestoreCommand}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(int(step.state));
        serverShows(0x32, step.state);
        EXPECT_TRUE(settlesDown(0x32));
        // The active flag depends on keyboard focus, which is not under test, so it is masked out.
        EXPECT_EQ(window->windowState() & ~Qt::WindowActive, step.ends);
        EXPECT_EQ(commands(0x32), step.commands);
        if (step.ends == Qt::WindowNoState) {
            EXPECT_EQ(window->geometry(), normal);
        }
    }
}

TEST_F(RailWindowManagerTest, AnOwnedWindowMovesToItsNewOwnerWhereItWas)
{
    serverOpensIn(0x20, QRect(100, 100, 300, 200), 0);
    serverOpensIn(0x22, QRect(500, 100, 300, 200), 0);
    UpdateWindowData dialog = ChannelTest::creating(QRect(150, 350, 200, 100), Qt::Dialog);
    dialog.fields |= Field::OwnerField;
    dialog.owner = 0x20;
    serverUpdates(0x21, dialog);
    ASSERT_TRUE(settle());
    RdpWidgetRail* const owned = serverWindow(0x21);
    ASSERT_TRUE(owned && QTest::qWaitForWindowExposed(owned));
    ASSERT_TRUE(settlesDown(0x21));
    ASSERT_EQ(owned->parentWidget(), serverWindow(0x20));

    UpdateWindowData owner;
    owner.fields = Field::OwnerField;
    owner.owner = 0x22;
    // The new owner must be set before the old one is deleted, because Qt deletes a widget's
    // children with it.
    serverUpdates(0x21, owner);
    serverDeletes(0x20);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitFor([&] { return serverWindow(0x20) == nullptr; }));
    EXPECT_TRUE(settlesDown(0x21));
    ASSERT_EQ(serverWindow(0x21), owned);
    EXPECT_EQ(owned->parentWidget(), serverWindow(0x22));
    // Giving a widget a new parent hides it in Qt, so it has to be shown and framed again.
    EXPECT_TRUE(owned->isVisible());
    EXPECT_TRUE(framed(owned));
    EXPECT_EQ(owned->geometry(), QRect(150, 350, 200, 100));
    // It was never anywhere else.
    EXPECT_EQ(moves(0x21), QVector<QRect>{});
}

TEST_F(RailWindowManagerTest, EveryWindowButPopupsAndTooltipsIsTheWindowManagersToMoveAndClose)
{
    const struct {
        const char* what;
        Protocol::Word type;
        bool managed;
    } cases[] = {
        {"plain", Qt::Window, true},
        {"dialog", Qt::Dialog, true},
        {"tool", Qt::Tool, true},
        {"splash screen", Qt::SplashScreen, true},
        {"no window at all", 0x00, true},
        {"no window kind", 0x02, true},
        {"the desktop", Qt::Desktop, true},
        {"a foreign window", Qt::ForeignWindow, true},
        {"plain, asking to bypass the window manager", Qt::Window | Qt::BypassWindowManagerHint, true},
        {"a tooltip", Qt::ToolTip, false},
        {"a popup", Qt::Popup, false},
    };
    Protocol::Word id = 0x50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect rect(100 + 20 * (id - 0x50), 100, 200, 100);
        serverUpdates(id, ChannelTest::creating(rect, c.type));
        ASSERT_TRUE(settle());
        RdpWidgetRail* const window = serverWindow(id);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Types 0x00 and 0x02 lack the Qt::Window bit, yet must still give a top-level window.
        EXPECT_TRUE(window->isWindow());
        EXPECT_EQ(framed(window), c.managed);
        if (c.managed) {
            // EWMH 5.4, as a pager asks.
            askWindowManager(window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, FromPager, 0, 0, 0});
            // The close request is passed on as one command and the window stays open, which is
            // why the same window can be moved next.
            EXPECT_TRUE(waitFor([&] { return commands(id) == QVector<int>{CloseCommand}; }));
            // 0x300 marks x and y as given, so the two trailing zeros are not taken as a size.
            // Static gravity makes 700, 500 the place of the window itself rather than its frame,
            // so the reported corner matches exactly.
            askWindowManager(window, "_NET_MOVERESIZE_WINDOW",
                             {XCB_GRAVITY_STATIC | 0x300 | (FromPager << 12), 700, 500, 0, 0});
            // The first move ever reported must be the requested one; while there is none,
            // value(0) gives a corner of 0, 0 and the wait goes on.
            EXPECT_TRUE(waitFor([&] { return moves(id).value(0).topLeft() == QPoint(700, 500); })) << moves(id).size();
            EXPECT_TRUE(window->isVisible());
        }
        ++id;
    }
}

}  // namespace
