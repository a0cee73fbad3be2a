#include "tests/windows/Openbox.h"
#include "tests/windows/RailWindowSession.h"

// The rail windows under a real window manager (openbox), which frames,
// places, maximizes and closes them as on a desktop, and answers the
// program's own requests in its own time.

namespace {

using namespace WindowsTest;
using namespace Protocol::MultiWindow;
using Field = UpdateWindowData::OptionalField;

// EWMH 5.2: what a pager or the user's desktop asks of the window manager
// about a window.
void askWindowManager(const QWidget* window, const char* message, std::array<quint32, 5> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom(message);
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(QX11Info::connection(), 0, xcb_window_t(QX11Info::appRootWindow()),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(QX11Info::connection());
}

constexpr quint32 AddState = 1;
constexpr quint32 FromPager = 2;

class RailWindowManagerTest : public RailWindowTest {
protected:
    void SetUp() override
    {
        RailWindowTest::SetUp();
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
        for (int round = 0; round < 4; ++round) {
            QTest::qWait(HoldOffMs + 300);
            const Reports now = reports(id);
            if (now == before && round > 0)
                return true;
            before = now;
        }
        return false;
    }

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
        data.fields = Field::ShowStateField;
        data.showState = showState;
        serverUpdates(id, data);
        ASSERT_TRUE(settle());
    }

    std::unique_ptr<Openbox> windowManager;
};

TEST_F(RailWindowManagerTest, ExperimentFullScreenByUser)
{
    RdpWidgetRail* const window = serverOpensIn(0x30, QRect(200, 150, 400, 300), 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settlesDown(0x30));
    askWindowManager(window, "_NET_WM_STATE", {AddState, atom("_NET_WM_STATE_FULLSCREEN"), 0, FromPager, 0});
    ASSERT_TRUE(waitFor([&] { return window->isFullScreen(); }));
    const bool settled = settlesDown(0x30);
    const Reports r = reports(0x30);
    qDebug() << "settled" << settled << r.commands << r.moves << window->windowState() << window->geometry();
}

TEST_F(RailWindowManagerTest, ExperimentFullScreenByServer)
{
    RdpWidgetRail* const window = serverOpensIn(0x31, QRect(200, 150, 400, 300), 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settlesDown(0x31));
    serverShows(0x31, 4);
    const bool settled = settlesDown(0x31);
    const Reports r = reports(0x31);
    qDebug() << "settled" << settled << r.commands << r.moves << window->windowState() << window->geometry();
}

TEST_F(RailWindowManagerTest, ExperimentUnmaximize)
{
    RdpWidgetRail* const window = serverOpensIn(0x32, QRect(200, 150, 400, 300), 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settlesDown(0x32));
    serverShows(0x32, 2);
    bool settled = settlesDown(0x32);
    Reports r = reports(0x32);
    qDebug() << "max settled" << settled << r.commands << r.moves << window->windowState() << window->geometry();
    serverShows(0x32, 0);
    settled = settlesDown(0x32);
    r = reports(0x32);
    qDebug() << "normal settled" << settled << r.commands << r.moves << window->windowState() << window->geometry();
}

TEST_F(RailWindowManagerTest, ExperimentMinMax)
{
    RdpWidgetRail* const window = serverOpensIn(0x33, QRect(200, 150, 400, 300), 0);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settlesDown(0x33));
    serverShows(0x33, 1);
    bool settled = settlesDown(0x33);
    Reports r = reports(0x33);
    qDebug() << "min settled" << settled << r.commands << r.moves << window->windowState() << window->geometry();
    serverShows(0x33, 3);
    settled = settlesDown(0x33);
    r = reports(0x33);
    qDebug() << "3 settled" << settled << r.commands << r.moves << window->windowState() << window->geometry();
}

TEST_F(RailWindowManagerTest, ExperimentRelease)
{
    serverOpensIn(0x20, QRect(100, 100, 300, 200), 0);
    serverOpensIn(0x22, QRect(500, 100, 300, 200), 0);
    UpdateWindowData dialog = ChannelTest::creating(QRect(150, 350, 200, 100), Qt::Dialog);
    dialog.fields |= Field::OwnerField;
    dialog.owner = 0x20;
    serverUpdates(0x21, dialog);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(settlesDown(0x21));
    Reports r = reports(0x21);
    qDebug() << "created" << r.commands << r.moves << serverWindow(0x21)->geometry();
    serverDeletes(0x20);
    ASSERT_TRUE(settle());
    bool settled = settlesDown(0x21);
    r = reports(0x21);
    qDebug() << "released" << settled << r.commands << r.moves << serverWindow(0x21)->geometry();
}

}  // namespace
