// The multi-window channel (rootless mode) in a session of the real
// controller against the test peer, with real top-level windows on the
// test's own X server (no window manager: the windows are children of the
// root window, where the restack can be read back).

#include "channels/VnMonitorLayout.h"
#include "channels/VnMultiWindowChannel.h"
#include "channels/VnWaitingWindows.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "session/VnSurface.h"
#include "tests/channels/ChannelSession.h"
#include "tests/channels/WindowUpdates.h"
#include "tests/peer/MultiWindowFrames.h"
#include "tests/support/locked_message_log.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_machine.h"
#include "windows/RdpLogDialog.h"
#include "windows/RdpWidgetList.h"
#include "windows/RdpWidgetRail.h"

#include <QApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QScreen>
#include <QSemaphore>
#include <QTextBrowser>
#include <QX11Info>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using ChannelTest::ChannelSessionTest;
using ChannelTest::creating;
using ChannelTest::pngIcon;
using Protocol::MultiWindow::UpdateWindowData;
using Fields = UpdateWindowData::OptionalField;

// Plays the server's multi-window messages into a running client session and compares the widgets,
// the channel's window table, the X server's view and the frames sent back. Updates built by small
// helpers go through update() to the peer, and settle() must run before results are read, because
// the messages are handled asynchronously. Windows are looked up by server id in the widget list
// and in getWindowInfoById. WaitingWindowsTest reuses the fixture for windows beyond the number
// shown at once. A few plain tests exercise the icon store and the layout computation without a
// session.
constexpr Protocol::Word PlainWindow = Qt::Window;
constexpr Protocol::Word DialogWindow = Qt::Dialog;
constexpr Protocol::Word PopupWindow = Qt::Popup;

// Takes the update by value and adds the owner to its mask, so it can wrap any other update
// without changing the caller's copy. Setting the owner without the mask bit would leave the field
// out of the update.
UpdateWindowData ownedBy(UpdateWindowData data, Protocol::Word owner)
{
    data.fields |= Fields::OwnerField;
    data.owner = owner;
    return data;
}

// A partial update: for a known window it changes the title alone, and for an unknown id it
// creates nothing, since type, show state and size are missing.
UpdateWindowData titled(const char* title)
{
    UpdateWindowData data;
    data.fields = Fields::TitleField;
    data.title = title;
    return data;
}

// Starts a session with the multi-window channel open and the session log enabled. The fixture
// shares ownership of the channel, so its window table can still be asked after the server has
// closed the channel. Tests talk to the client through send() and its wrappers, and read back
// through window(), transientsOf() and logText().
class MultiWindowChannelTest : public ChannelSessionTest {
protected:
    void SetUp() override
    {
        ChannelSessionTest::SetUp();
        ASSERT_TRUE(QX11Info::isPlatformX11());
        // The variable is set just for the start of the session and removed again, so it does not
        // leak into later tests of the same process. The check of master->log() below matters
        // because logText() dereferences the log without asking.
        qputenv("VARNO_ENABLE_SESSION_LOGGING", "1");
        startPeer();
        startSession();
        qunsetenv("VARNO_ENABLE_SESSION_LOGGING");
        channel = waitForChannel<VnMultiWindowChannel>();
        ASSERT_NE(channel, nullptr);
        ASSERT_NE(master->log(), nullptr);
        // The layout the channel sends of itself once it follows the screen:
        // were it still on its way, settle() would take it for its marker.
        ASSERT_TRUE(waitForChannelFrames(QStringLiteral("multiwindow"), QStringLiteral("MonitorLayout"), 1));
    }

    void TearDown() override
    {
        // Dropped before the base class ends the session, so that the fixture's share does not
        // keep the channel alive beyond it.
        channel.reset();
        ChannelSessionTest::TearDown();
    }

    void send(const std::function<Peer::Frame(Protocol::Byte)>& encode) { serverSends("multiwindow", encode); }

    void update(Protocol::Word id, const UpdateWindowData& data)
    {
        send([&](Protocol::Byte number) { return Peer::encodeUpdateWindow(number, id, data); });
    }

    void deleteWindow(Protocol::Word id)
    {
        send([&](Protocol::Byte number) { return Peer::encodeDeleteWindow(number, id); });
    }

    void desktopSync(Protocol::Byte phase)
    {
        send([&](Protocol::Byte number) { return Peer::encodeDesktopSync(number, phase); });
    }

    RdpWidgetRail* window(uint id) const
    {
        // Null both for an id the widget list does not know and for a widget that is not a
        // RdpWidgetRail. Tests rely on null to mean that the server's window is not shown.
        return qobject_cast<RdpWidgetRail*>(master->widgetList()->getWidgetById(id).data());
    }

    // The ids of the windows owned by this one, in the order they were booked. An unknown id
    // yields the default info, whose list is empty, so an empty result alone does not prove that
    // the window exists.
    QList<uint> transientsOf(uint id) const { return channel->getWindowInfoById(id).transients; }

    QString logText() const { return master->log()->findChild<QTextBrowser*>()->toPlainText(); }

    std::shared_ptr<VnMultiWindowChannel> channel;
};

// One update carries everything a new window needs plus title, icons and surface, and all of it
// has to be in place after a single settle. The second half sends a title alone and checks that
// icons and geometry stay as they were.
TEST_F(MultiWindowChannelTest, ACreatingUpdateSetsTitleAndIconsOfTheNewWindowAtOnce)
{
    UpdateWindowData data = creating({100, 80, 300, 200});
    data.fields |= Fields::TitleField | Fields::IconsField | Fields::SurfaceField | Fields::SurfaceOffsetField;
    data.title = "Caf\xC3\xA9";
    // The middle blob is not an image. It is skipped without spoiling its neighbours, so the
    // window ends up with the 16 and 32 pixel pictures.
    data.icons = {pngIcon(16), {'n', 'o', 't'}, pngIcon(32)};
    data.surface = 5;
    data.surfaceX = 7;
    data.surfaceY = 9;
    update(7, data);
    ASSERT_TRUE(settle());

    RdpWidgetRail* created = window(7);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->isVisible());
    EXPECT_EQ(created->windowTitle(), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_EQ(created->windowIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));
    EXPECT_EQ(created->serverGeometry(), QRect(100, 80, 300, 200));
    EXPECT_EQ(created->geometry(), QRect(100, 80, 300, 200));
    EXPECT_EQ(created->serverShowState(), 0);
    EXPECT_EQ(created->windowState(), Qt::WindowNoState);
    EXPECT_EQ(created->parentWidget(), nullptr);
    EXPECT_FALSE(created->testAttribute(Qt::WA_ShowWithoutActivating));
    const VnMultiWindowChannel::WindowInfo info = channel->getWindowInfoById(7);
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(info.owner, 0u);
    EXPECT_EQ(info.geometry, QRect(100, 80, 300, 200));
    // A geometry that the client reports back would make the server move a window it had just
    // placed itself, hence the check below that no MoveWindow went out.
    EXPECT_EQ(info.showState, 0);
    // Placed where the server has it: nothing to send back.
    EXPECT_TRUE(channelFrames("multiwindow", "MoveWindow").isEmpty());
    // Without an owner, no session-log line.
    EXPECT_FALSE(logText().contains("GOT OWNER"));

    // An update of a known window changes only what it carries.
    update(7, titled("Other"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(created->windowTitle(), "Other");
    EXPECT_EQ(created->windowIcon().availableSizes().size(), 2);
    EXPECT_EQ(created->serverGeometry(), QRect(100, 80, 300, 200));
}

// A window is created only from an update that has type, show state and size and a real position.
// Each case takes one of these away, and neither a widget nor a table entry may result. The last
// case sets the all-fields option with nothing but a title in the mask, which shows that the
// option does not stand in for missing fields.
TEST_F(MultiWindowChannelTest, UpdatesWithoutTheRequiredFieldsCreateNothing)
{
    const struct {
        const char* what;
        UpdateWindowData data;
    } cases[] = {
        {"no window type",
         [] {
             UpdateWindowData d = creating({10, 10, 50, 50});
             d.fields &= ~Fields::WindowTypeField;
             return d;
         }()},
        {"no show state",
         [] {
             UpdateWindowData d = creating({10, 10, 50, 50});
             d.fields &= ~Fields::ShowStateField;
             return d;
         }()},
        {"no size",
         [] {
             UpdateWindowData d = creating({10, 10, 50, 50});
             d.fields &= ~Fields::SizeField;
             return d;
         }()},
        {"not placed yet", creating({-1, -1, 50, 50})},
        {"only a title, with all fields",
         [] {
             UpdateWindowData d = titled("x");
             d.options = UpdateWindowData::AllFieldsOption;
             return d;
         }()},
    };
    // Ids are handed out in step with the table, 50 to 54 for the five cases, so that the loop
    // below can find the case again as cases[i - 50].
    Protocol::Word id = 50;
    for (const auto& c : cases)
        update(id++, c.data);
    ASSERT_TRUE(settle());
    for (Protocol::Word i = 50; i < id; ++i) {
        EXPECT_EQ(window(i), nullptr) << cases[i - 50].what;
        EXPECT_EQ(channel->getWindowInfoById(i).id, 0u) << cases[i - 50].what;
    }
    // (-1, -1) only as a pair means "not placed".
    update(60, creating({-1, 0, 50, 50}));
    ASSERT_TRUE(settle());
    EXPECT_NE(window(60), nullptr);
}

// With the all-fields option set, a group missing from the mask means its default, whereas without
// the option a missing group means no change. An empty mask therefore clears geometry, owner,
// title, icons and show state in one go, but the window itself stays.
TEST_F(MultiWindowChannelTest, AllFieldsWithAnEmptyMaskResetsEveryGroupToItsDefault)
{
    // An application icon of the test's own makes the fallback recognisable: the window's icon
    // must have the same cache key, not merely look empty.
    QPixmap appIcon(8, 8);
    appIcon.fill(Qt::red);
    QApplication::setWindowIcon(QIcon(appIcon));
    update(1, creating({50, 50, 200, 100}));
    UpdateWindowData data = ownedBy(creating({400, 300, 320, 240}, DialogWindow, 2), 1);
    data.fields |= Fields::TitleField | Fields::IconsField;
    data.title = "Dialog";
    data.icons = {pngIcon(16)};
    update(2, data);
    ASSERT_TRUE(settle());
    ASSERT_NE(window(2), nullptr);
    // The owner link has to exist before the reset, or the empty list checked afterwards would
    // prove nothing.
    ASSERT_EQ(transientsOf(1), QList<uint>{2});
    const QString logBefore = logText();

    UpdateWindowData all;
    all.options = UpdateWindowData::AllFieldsOption;
    update(2, all);
    ASSERT_TRUE(settle());

    RdpWidgetRail* reset = window(2);
    EXPECT_EQ(reset->serverGeometry(), QRect());
    EXPECT_EQ(reset->serverShowState(), 0);
    EXPECT_EQ(reset->windowTitle(), "Window");
    EXPECT_EQ(reset->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    const VnMultiWindowChannel::WindowInfo info = channel->getWindowInfoById(2);
    EXPECT_EQ(info.geometry, QRect());
    EXPECT_EQ(info.owner, 0u);
    EXPECT_EQ(info.showState, 0);
    EXPECT_TRUE(transientsOf(1).isEmpty());
    // Without an owner the window is its own, on screen where it was.
    EXPECT_EQ(reset->parentWidget(), nullptr);
    EXPECT_TRUE(reset->isWindow());
    EXPECT_TRUE(reset->isVisible());
    EXPECT_EQ(logText().mid(logBefore.size()), "GOT OWNER: 0\n    FOR: 2\n\n");

    // An icon list without a single image gives an empty icon, not the
    // application's.
    UpdateWindowData icons;
    icons.fields = Fields::IconsField;
    // No blobs at all and two blobs that are no pictures must both end in a null icon. Here the
    // icon field is in the mask, so the application's icon, which stands for a field that is
    // absent from a complete update, must not appear.
    for (const auto& blobs : {std::vector<Protocol::Blob>{}, std::vector<Protocol::Blob>{{'x'}, {}}}) {
        icons.icons = blobs;
        update(2, icons);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(reset->windowIcon().isNull()) << blobs.size();
    }
}

// Ownership is kept on both sides: the owned window stores its owner's id, the owner lists its
// transients. The test covers an owner that arrives late, a change of owner and back, and an owner
// that is deleted. In the last case the owned windows must lose the id and the parent but stay on
// screen.
TEST_F(MultiWindowChannelTest, OwnersAreBookedBothWaysAndOutliveNeitherSide)
{
    // An owner that comes later gets nothing; the owned window keeps its id.
    update(20, ownedBy(creating({10, 10, 100, 100}, DialogWindow), 10));
    ASSERT_TRUE(settle());
    update(10, creating({200, 10, 100, 100}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(channel->getWindowInfoById(20).owner, 10u);
    EXPECT_TRUE(transientsOf(10).isEmpty());
    EXPECT_EQ(window(20)->parentWidget(), nullptr);

    // A dialog takes its owner's window as parent, a plain window does not.
    update(30, creating({10, 300, 100, 100}));
    update(31, creating({200, 300, 100, 100}));
    update(40, ownedBy(creating({50, 350, 60, 60}, DialogWindow), 30));
    update(41, ownedBy(creating({250, 350, 60, 60}, PlainWindow), 30));
    ASSERT_TRUE(settle());
    EXPECT_EQ(transientsOf(30), (QList<uint>{40, 41}));
    EXPECT_EQ(window(40)->parentWidget(), window(30));
    EXPECT_EQ(window(41)->parentWidget(), nullptr);

    // A -> B -> A.
    for (Protocol::Word owner : {31, 30}) {
        UpdateWindowData data;
        data.fields = Fields::OwnerField;
        data.owner = owner;
        update(40, data);
    }
    ASSERT_TRUE(settle());
    // Window 40 went to owner 31 and came back, so it was taken out of the list and appended
    // again: the order changes from 40, 41 to 41, 40.
    EXPECT_EQ(transientsOf(30), (QList<uint>{41, 40}));
    EXPECT_TRUE(transientsOf(31).isEmpty());
    EXPECT_EQ(channel->getWindowInfoById(40).owner, 30u);

    // The creating update logs its owner, and so does its owner group.
    EXPECT_EQ(logText().count("GOT OWNER: 30\n    FOR: 40\n\n"), 3);
    // The counts follow from that: creating window 40 logs owner 30 twice and its return logs it
    // once more, which makes three. The detour to 31 was a plain owner update and logs one line,
    // and the creation of window 20 logs two.
    EXPECT_EQ(logText().count("GOT OWNER: 31\n    FOR: 40\n\n"), 1);
    EXPECT_EQ(logText().count("GOT OWNER: 10\n    FOR: 20\n\n"), 2);

    // Deleting the owner leaves its windows on screen, without owner or parent.
    QPointer<RdpWidgetRail> owner = window(30);
    // QPointer becomes null when its widget is destroyed. That lets the test tell a dialog that
    // survived from one that Qt deleted together with its parent.
    QPointer<RdpWidgetRail> dialog = window(40);
    deleteWindow(30);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(waitFor([&] { return owner.isNull(); }));
    // Runs the deletions still queued, so a dialog about to go with its former owner would be gone
    // by the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(channel->getWindowInfoById(40).owner, 0u);
    EXPECT_EQ(channel->getWindowInfoById(41).owner, 0u);
    EXPECT_EQ(channel->getWindowInfoById(30).id, 0u);
    EXPECT_EQ(master->widgetList()->getWidgetById(30), nullptr);
}

// Decides case by case whether a new window gets the server's rectangle, keeps only its size, or
// is left to the window state. A normal window at (0, 0) or off screen is only resized, and its
// actual geometry is sent back. A minimized one off screen still takes the server's place.
// Maximized and full-screen windows have their geometry set by their state, and nothing is sent
// back.
TEST_F(MultiWindowChannelTest, NewWindowsArePlacedByTheirShowState)
{
    const struct {
        const char* what;
        QRect rect;
        Protocol::Byte showState;
        bool placed;    // the window has the server's geometry
        bool sentBack;  // only resized, the geometry it then has goes to the server
    } cases[] = {
        {"normal, on screen", {300, 200, 320, 240}, 0, true, false},
        {"normal at (0, 0)", {0, 0, 320, 240}, 0, false, true},
        {"normal, off every screen", {5000, 5000, 320, 240}, 0, false, true},
        {"minimized", {300, 200, 320, 240}, 1, true, false},
        {"minimized at (0, 0)", {0, 0, 320, 240}, 1, false, true},
        {"minimized off screen", {5000, 5000, 320, 240}, 1, true, false},
        {"maximized", {300, 200, 320, 240}, 2, false, false},
        {"full screen", {300, 200, 320, 240}, 4, false, false},
    };
    Protocol::Word id = 100;
    for (const auto& c : cases)
        update(id++, creating(c.rect, PlainWindow, c.showState));
    ASSERT_TRUE(settle());
    QVector<QJsonObject> moves = channelFrames("multiwindow", "MoveWindow");
    id = 100;
    for (const auto& c : cases) {
        const RdpWidgetRail* created = window(id);
        ASSERT_NE(created, nullptr) << c.what;
        EXPECT_TRUE(created->isVisible()) << c.what;
        // The server's show states have the same numbers as Qt's window states: 1 is minimized, 2
        // maximized and 4 full screen, so a cast is enough to compare them.
        EXPECT_EQ(int(created->windowState()), c.showState) << c.what;
        if (c.placed)
            EXPECT_EQ(created->geometry(), c.rect) << c.what;
        else if (c.sentBack)
            EXPECT_EQ(created->size(), c.rect.size()) << c.what;
        else
            EXPECT_NE(created->geometry(), c.rect) << c.what;
        const auto sent = std::find_if(moves.cbegin(), moves.cend(),
                                       [&](const QJsonObject& m) { return m.value("window").toInt() == int(id); });
        EXPECT_EQ(sent != moves.cend(), c.sentBack) << c.what;
        if (sent != moves.cend()) {
            // The frame carries server coordinates, so the widget's geometry goes through the same
            // conversion, here at factor 1, before the two are compared.
            const QRect place = fitToRdp(created->geometry(), true, 1.0);
            EXPECT_EQ(QRect(sent->value("x").toInt(), sent->value("y").toInt(), sent->value("width").toInt(),
                            sent->value("height").toInt()),
                      place)
                << c.what;
        }
        ++id;
    }
    // The three are the normal window at (0, 0), the normal one off screen and the minimized one
    // at (0, 0). The exact total also catches a window that reports twice.
    EXPECT_EQ(moves.size(), 3);
}

// The factor scales server pixels to the screen's, so 0.5 means that the client shows the window
// at twice the size. Converting back has to give a rectangle at least as large as the server's,
// which is why the rounding goes outward.
TEST_F(MultiWindowChannelTest, AtAZoomTheNewWindowCoversItsServerRectangle)
{
    master->setScalingFactor(0.5);
    update(1, creating({100, 80, 150, 100}));
    update(2, creating({0, 0, 150, 100}));
    ASSERT_TRUE(settle());
    // Rounded outward: at twice the size a window also covers one more
    // column and row.
    EXPECT_EQ(window(1)->geometry(), QRect(200, 160, 302, 202));
    // 150 x 100 doubled is 300 x 200, and one more server column and row adds 2 each way, which
    // gives 302 x 202. Window 2 sits at (0, 0), so it is only resized and its size is reported:
    // 302 and 202 halved are the 151 and 101 expected below.
    EXPECT_EQ(window(2)->size(), QSize(302, 202));
    const QVector<QJsonObject> moves = channelFrames("multiwindow", "MoveWindow");
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.first().value("window").toInt(), 2);
    EXPECT_EQ(moves.first().value("width").toInt(), 151);
    EXPECT_EQ(moves.first().value("height").toInt(), 101);
}

// A popup must not take the focus from the window it belongs to, hence the attribute that shows it
// without activating. Modality depends on two option bits and an owner together, and the table
// removes one of the three at a time.
TEST_F(MultiWindowChannelTest, PopupsShowWithoutActivatingAndModalityFollowsTheOptions)
{
    update(1, creating({10, 10, 400, 300}));
    update(2, creating({50, 50, 100, 100}, PopupWindow));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(window(2)->isPopup());
    EXPECT_TRUE(window(2)->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window(1)->testAttribute(Qt::WA_ShowWithoutActivating));

    // 0x02 and 0x04 must both be set and the window must have an owner. 0x06 and 0x07 qualify, so
    // the lowest bit makes no difference. Either bit alone, or both without an owner, leaves the
    // dialog non-modal.
    const struct {
        Protocol::Byte options;
        Protocol::Word owner;
        Qt::WindowModality modality;
    } cases[] = {
        {0x06, 1, Qt::WindowModal}, {0x07, 1, Qt::WindowModal}, {0x06, 0, Qt::NonModal},
        {0x02, 1, Qt::NonModal},    {0x04, 1, Qt::NonModal},
    };
    Protocol::Word id = 10;
    for (const auto& c : cases) {
        UpdateWindowData data = creating({60, 60, 100, 100}, DialogWindow);
        if (c.owner != 0)
            data = ownedBy(data, c.owner);
        data.options = c.options;
        update(id++, data);
    }
    ASSERT_TRUE(settle());
    id = 10;
    for (const auto& c : cases) {
        ASSERT_NE(window(id), nullptr);
        EXPECT_EQ(window(id)->windowModality(), c.modality) << int(c.options) << " " << c.owner;
        ++id;
    }
}

// While a popup is open, a click on another window is remembered through trackLastClicked, and the
// deletion of the popup activates that window. The memory is used up by the first popup that goes,
// and it is dropped when the remembered window is the one deleted.
TEST_F(MultiWindowChannelTest, DeletingAPopupGivesTheFocusBackToTheWindowClickedWhileItWasOpen)
{
    update(1, creating({10, 10, 300, 300}));
    update(2, creating({400, 10, 300, 300}));
    update(3, creating({50, 50, 100, 100}, PopupWindow));
    ASSERT_TRUE(settle());
    window(2)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(2)));

    // Stands for a click on window 1 while the popup is open. Window 2 is active at this moment,
    // so the activation checked below can only come from the handling of the deletion.
    channel->trackLastClicked(1);
    deleteWindow(3);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window(1)));
    EXPECT_EQ(master->widgetList()->getWidgetById(3), nullptr);

    // That was once: the next popup that goes changes nothing.
    window(2)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(2)));
    update(4, creating({50, 50, 100, 100}, PopupWindow));
    ASSERT_TRUE(settle());
    deleteWindow(4);
    ASSERT_TRUE(settle());
    // Deleting the clicked popup itself only forgets it.
    update(5, creating({50, 50, 100, 100}, PopupWindow));
    ASSERT_TRUE(settle());
    // Here the remembered window is the popup itself. Its deletion must clear the memory, or the
    // deletion of popup 6 later on would try to activate a window that no longer exists.
    channel->trackLastClicked(5);
    deleteWindow(5);
    ASSERT_TRUE(settle());
    update(6, creating({50, 50, 100, 100}, PopupWindow));
    ASSERT_TRUE(settle());
    deleteWindow(6);
    ASSERT_TRUE(settle());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a late
    // activation the time to show itself before the active window is read.
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeWindow(), window(2));
}

// A deleted window must leave the active id, the stacking order, the window table and the widget
// list together. Messages for an id the client does not know must pass without any effect on the
// others.
TEST_F(MultiWindowChannelTest, DeleteForgetsTheWindowEverywhereAndIgnoresUnknownIds)
{
    update(1, creating({10, 10, 100, 100}));
    update(2, creating({200, 10, 100, 100}));
    send([](Protocol::Byte number) { return Peer::encodeActivateWindow(number, 1); });
    send([](Protocol::Byte number) { return Peer::encodeZOrder(number, {2, 1}); });
    ASSERT_TRUE(settle());
    ASSERT_EQ(channel->activeWindow(), 1u);
    // The message lists the windows from the bottom up, while zOrder() gives the topmost first, so
    // {2, 1} is read back as {1, 2}.
    ASSERT_EQ(channel->zOrder(), (QList<uint>{1, 2}));
    QPointer<RdpWidgetRail> deleted = window(1);

    deleteWindow(1);
    // Id 77 was never created. Deleting, activating and raising it follow the real deletion, so
    // the checks below would show it if one of them left a trace, such as an active window 77.
    deleteWindow(77);
    send([](Protocol::Byte number) { return Peer::encodeActivateWindow(number, 77); });
    send([](Protocol::Byte number) { return Peer::encodeRaiseWindow(number, 77); });
    ASSERT_TRUE(settle());
    EXPECT_EQ(channel->activeWindow(), 0u);
    EXPECT_EQ(channel->zOrder(), QList<uint>{2});
    EXPECT_EQ(channel->getWindowInfoById(1).id, 0u);
    EXPECT_EQ(master->widgetList()->getWidgetById(1), nullptr);
    // The registry deletes it later, not at once.
    EXPECT_TRUE(waitFor([&] { return deleted.isNull(); }));
    EXPECT_NE(window(2), nullptr);
}

// Phase 1 begins a sync and phase 0 ends it. Any window updated or created in between counts as
// sent again; what was not mentioned by the end is removed. A title alone is enough to keep
// windows 1 and 3.
TEST_F(MultiWindowChannelTest, ADesktopSyncRemovesTheWindowsTheServerDidNotSendAgain)
{
    for (Protocol::Word id : {1, 2, 3})
        update(id, creating({10 + 120 * int(id), 10, 100, 100}));
    ASSERT_TRUE(settle());
    // Collects the ids the channel announces as deleted, to show that window 2 is the single one
    // and that the new window 4 is not swept away with it.
    QList<uint> deleted;
    QObject::connect(channel.get(), &VnMultiWindowChannel::deleteWindow, channel.get(),
                     [&](Protocol::Word id) { deleted.append(id); });

    desktopSync(1);
    update(1, titled("one"));
    update(3, titled("three"));
    update(4, creating({10, 200, 100, 100}));
    desktopSync(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(window(2), nullptr);
    EXPECT_EQ(channel->getWindowInfoById(2).id, 0u);
    for (uint id : {1, 3, 4})
        EXPECT_NE(window(id), nullptr) << id;
    EXPECT_EQ(deleted, QList<uint>{2});
}

// With no begin, no window counts as sent again, so the end removes them all. Both the widgets and
// their table entries have to go.
TEST_F(MultiWindowChannelTest, ASyncEndWithoutABeginRemovesEveryWindow)
{
    update(1, creating({10, 10, 100, 100}));
    update(2, creating({200, 10, 100, 100}));
    ASSERT_TRUE(settle());
    desktopSync(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(window(1), nullptr);
    EXPECT_EQ(window(2), nullptr);
    EXPECT_EQ(channel->getWindowInfoById(1).id, 0u);
    EXPECT_EQ(channel->getWindowInfoById(2).id, 0u);
}

// What the X server holds of a window.
struct XWindow {
    bool viewable = false;
    // Taken from the override-redirect attribute. A window manager neither places nor decorates
    // such a window.
    bool bypassesWindowManager = false;
    QSize size;
};

// Asks the X server itself, not Qt, whose own idea of a window can be ahead of it. Each reply is
// allocated by xcb and freed here. If a request fails, its reply is null and the defaults stay:
// not viewable, no bypass, invalid size. Callers poll with waitFor when the state may still be on
// its way.
XWindow xWindow(const QWidget* window)
{
    xcb_connection_t* const connection = QX11Info::connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    XWindow found;
    if (xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr)) {
        found.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        found.bypassesWindowManager = attributes->override_redirect != 0;
        std::free(attributes);
    }
    if (xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr)) {
        found.size = QSize(geometry->width, geometry->height);
        std::free(geometry);
    }
    return found;
}

// The 0 asks the server to create the atom if nobody has interned it yet, so NONE comes back only
// when the request fails.
xcb_atom_t atom(const char* name)
{
    xcb_connection_t* const connection = QX11Info::connection();
    xcb_intern_atom_reply_t* const reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// The bytes of a property of the window, as the window manager reads them.
QByteArray xProperty(const QWidget* window, const char* name)
{
    // The length limit counts units of four bytes, so 1 << 24 allows 64 MB, far above what the
    // tests expect to read. A property that is not set gives an empty array, the same as a failed
    // request.
    xcb_connection_t* const connection = QX11Info::connection();
    xcb_get_property_reply_t* const reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom(name),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24),
                               nullptr);
    QByteArray value;
    if (reply) {
        value =
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
    }
    return value;
}

// Goes through the 256 values of Qt's window type byte, once without and once with an owner.
// Whatever the server asks for, the result must be a top-level window that the X server really
// shows. The kind then decides about the parent and about bypassing the window manager.
TEST_F(MultiWindowChannelTest, EveryWindowTypeMakesAVisibleTopLevelWindowWithOrWithoutAnOwner)
{
    // The kinds that X11 has keep their meaning; anything else is shown as a
    // plain window.
    const auto kindOf = [](Protocol::Word type) {
        switch (type) {
            case Qt::Dialog:
            case Qt::Sheet:
            case Qt::Drawer:
                return Qt::Dialog;
            case Qt::Popup:
                return Qt::Popup;
            case Qt::Tool:
            case Qt::ToolTip:  // a frameless tool window above the others
                return Qt::Tool;
            default:
                return Qt::Window;
        }
    };
    update(1, creating({10, 10, 400, 300}));
    ASSERT_TRUE(settle());
    // A few dozen kinds at a time: the program shows a bounded number of the
    // server's windows at once.
    constexpr Protocol::Word kindsAtATime = 32;
    for (const Protocol::Word owner : {0, 1})
        for (Protocol::Word first = 0; first < 256; first += kindsAtATime) {
            SCOPED_TRACE(owner);
            // Eight batches of 32 cover the range for each owner. With window 1 that keeps 33
            // windows open at a time, below the 64 that are shown at once, so none of them has to
            // wait.
            const Protocol::Word last = first + kindsAtATime;
            // A popup closes when another window is activated after it, as a
            // menu does: it comes last.
            std::vector<Protocol::Word> types(kindsAtATime);
            std::iota(types.begin(), types.end(), first);
            // A stable partition moves the popup to the end of its batch and leaves the others in
            // ascending order. The order matters only for sending; the checks below run through
            // the range itself.
            std::stable_partition(types.begin(), types.end(), [&](Protocol::Word t) { return kindOf(t) != Qt::Popup; });
            for (const Protocol::Word type : types) {
                // The low four bits choose the column and the rest the row, 40 pixels apart. Type
                // 255 lands at (1100, 650), so even the last window lies on the 1920 x 960 screen
                // and is not moved for being off it.
                UpdateWindowData data = creating({500 + int(type % 16) * 40, 50 + int(type / 16) * 40, 60, 40}, type);
                update(0x1000 + type, owner ? ownedBy(data, owner) : data);
            }
            ASSERT_TRUE(settle());
            for (Protocol::Word type = first; type < last; ++type) {
                const RdpWidgetRail* created = window(0x1000 + type);
                ASSERT_NE(created, nullptr) << type;
                EXPECT_TRUE(created->isWindow()) << type;
                EXPECT_TRUE(waitFor([&] { return xWindow(created).viewable; })) << type;
                // Only popups and tooltips bypass the window manager.
                EXPECT_EQ(xWindow(created).bypassesWindowManager, type == Qt::Popup || type == Qt::ToolTip) << type;
                EXPECT_EQ(created->windowType(), kindOf(type)) << type;
                // An owned window other than a plain one lives in its owner's.
                EXPECT_EQ(created->parentWidget(), owner && kindOf(type) != Qt::Window ? window(owner) : nullptr)
                    << type;
            }
            // The batch goes before the next one comes. Without this the count would pass the
            // number shown at once, and the ids would still be taken in the round with an owner.
            for (Protocol::Word type = first; type < last; ++type)
                deleteWindow(0x1000 + type);
            ASSERT_TRUE(settle());
        }
    // A hint to bypass the window manager goes; the others stay.
    update(2, creating({10, 400, 100, 100}, PlainWindow | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(settle());
    ASSERT_NE(window(2), nullptr);
    EXPECT_FALSE(xWindow(window(2)).bypassesWindowManager);
    EXPECT_TRUE(window(2)->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// A change of owner moves the dialog to another parent, yet its geometry and visibility stay. The
// old owner can then be deleted without taking the dialog along. The last part gives two windows
// each other as owner, which must not turn into a loop of parents.
TEST_F(MultiWindowChannelTest, AnOwnedWindowFollowsItsOwnerAndOutlivesTheFirstOne)
{
    update(20, creating({10, 10, 200, 100}));
    update(22, creating({300, 10, 200, 100}));
    update(21, ownedBy(creating({50, 200, 100, 60}, DialogWindow), 20));
    ASSERT_TRUE(settle());
    QPointer<RdpWidgetRail> owned = window(21);
    ASSERT_EQ(owned->parentWidget(), window(20));

    // Reused further down with another owner id. The mask holds the owner alone, so neither update
    // touches the geometry or the title of window 21.
    UpdateWindowData owner;
    owner.fields = Fields::OwnerField;
    owner.owner = 22;
    update(21, owner);
    ASSERT_TRUE(settle());
    EXPECT_EQ(owned->parentWidget(), window(22));
    EXPECT_EQ(owned->geometry(), QRect(50, 200, 100, 60));
    EXPECT_TRUE(owned->isVisible());
    deleteWindow(20);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitFor([&] { return master->widgetList()->getWidgetById(20).isNull(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(owned.isNull());
    EXPECT_TRUE(owned->isVisible());
    // The server still has it.
    update(21, titled("still here"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(window(21), owned.data());
    EXPECT_EQ(owned->windowTitle(), "still here");

    // Owners that own each other make no loop of parents.
    update(23, ownedBy(creating({50, 300, 100, 60}, DialogWindow), 21));
    ASSERT_TRUE(settle());
    ASSERT_EQ(window(23)->parentWidget(), owned.data());
    // Window 23 already lives in 21. Making 23 the parent of 21 would close the circle, so 21 ends
    // up without a parent, while 23 keeps the one it has.
    owner.owner = 23;
    update(21, owner);
    ASSERT_TRUE(settle());
    EXPECT_EQ(owned->parentWidget(), nullptr);
    EXPECT_EQ(window(23)->parentWidget(), owned.data());
    EXPECT_TRUE(owned->isVisible());
    EXPECT_TRUE(window(23)->isVisible());
}

// Covers an id that is reused. Had window 1 kept 2 in its list, deleting 1 would also touch the
// new window 2, which belongs to 3.
TEST_F(MultiWindowChannelTest, ADeletedOwnedWindowLeavesItsOwnersList)
{
    update(1, creating({10, 10, 200, 100}));
    update(3, creating({300, 10, 200, 100}));
    update(2, ownedBy(creating({50, 200, 100, 60}, DialogWindow), 1));
    ASSERT_TRUE(settle());
    deleteWindow(2);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(transientsOf(1).isEmpty());

    // The id comes back, owned by another window: the first owner's going
    // leaves it alone.
    update(2, ownedBy(creating({350, 200, 100, 60}, DialogWindow), 3));
    ASSERT_TRUE(settle());
    QPointer<RdpWidgetRail> owned = window(2);
    ASSERT_EQ(owned->parentWidget(), window(3));
    deleteWindow(1);
    ASSERT_TRUE(settle());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(owned.isNull());
    // Parent widget, stored owner and the owner's list are checked separately, because a stale
    // entry at window 1 could damage any one of them and leave the others intact.
    EXPECT_EQ(owned->parentWidget(), window(3));
    EXPECT_EQ(channel->getWindowInfoById(2).owner, 3u);
    EXPECT_EQ(transientsOf(3), QList<uint>{2});
}

// Closing the channel from the server's side has to delete its windows, those with an owner
// included, while the session goes on.
TEST_F(MultiWindowChannelTest, AChannelTheServerClosesTakesItsWindowsWithIt)
{
    update(1, creating({10, 10, 200, 100}));
    update(2, ownedBy(creating({50, 200, 100, 60}, DialogWindow), 1));
    update(3, creating({300, 10, 200, 100}));
    ASSERT_TRUE(settle());
    // Guarded pointers, since the widgets are expected to be destroyed while the test still holds
    // them. Null is the proof that they are gone, not merely hidden.
    QList<QPointer<RdpWidgetRail>> shown;
    for (uint id : {1, 2, 3})
        shown << window(id);
    const auto number = server->sessions().first()->channelNumber(VnMultiWindowChannel::Name);
    ASSERT_TRUE(number.has_value());
    ASSERT_TRUE(server->sessions().first()->closeChannel(*number));
    EXPECT_TRUE(waitFor([&] { return std::all_of(shown.cbegin(), shown.cend(), [](auto& w) { return w.isNull(); }); }));
    for (uint id : {1, 2, 3})
        EXPECT_TRUE(master->widgetList()->getWidgetById(id).isNull()) << id;
    // The fixture still shares the channel object, so its table can be read after the close, and
    // it must have forgotten the windows too.
    EXPECT_EQ(channel->getWindowInfoById(1).id, 0u);
}

// Large icons are scaled to at most 256 pixels a side, and the total of one update is limited as
// well, so that the icon property still fits into a single X request. A request that is too long
// would end the connection, which the error check further down would show.
TEST_F(MultiWindowChannelTest, IconsAreScaledToWhatOneRequestToXCarries)
{
    UpdateWindowData data = creating({100, 100, 200, 100});
    data.fields |= Fields::IconsField;
    // 2048 pixels square in 12 kB: 16 MB of pixels, more than one X request
    // may carry.
    data.icons = {pngIcon(2048), pngIcon(16)};
    update(1, data);
    ASSERT_TRUE(settle());
    ASSERT_NE(window(1), nullptr);
    EXPECT_EQ(window(1)->windowIcon().availableSizes(), (QList<QSize>{{256, 256}, {16, 16}}));
    const QByteArray icon = xProperty(window(1), "_NET_WM_ICON");
    // The property holds width, height and then one 32-bit value per pixel for each picture. 256 x
    // 256 and 16 x 16 make 4 * (2 + 65536 + 2 + 256) = 263184 bytes.
    EXPECT_EQ(icon.size(), 4 * (2 + 256 * 256 + 2 + 16 * 16));
    // The X connection lives on.
    ASSERT_TRUE(settle());
    EXPECT_EQ(xcb_connection_has_error(QX11Info::connection()), 0);

    // Many large pictures: those that still fit the budget, in order.
    UpdateWindowData many;
    many.fields = Fields::IconsField;
    // The first four hold 259086 pixels. The 252 square one would bring that to 322590 and is left
    // out, while the 32 square one after it brings it to just 260110 and still goes in. Passing
    // one picture over does not end the list.
    many.icons = {pngIcon(256), pngIcon(255), pngIcon(254), pngIcon(253), pngIcon(252), pngIcon(32)};
    update(1, many);
    ASSERT_TRUE(settle());
    EXPECT_EQ(window(1)->windowIcon().availableSizes(),
              (QList<QSize>{{256, 256}, {255, 255}, {254, 254}, {253, 253}, {32, 32}}));
}

// Counts the icon changes a window is told of.
class IconChanges : public QObject {
public:
    int count = 0;

protected:
    // Counts the event and hands it on to the base class, which lets it through, so the window
    // still sees its own icon change.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowIconChange)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Decoding happens on the GUI thread and costs time, so when several icon updates for a window
// wait there, the older ones are skipped. Forty updates may lead to one icon change, and it must
// show the last one's pictures.
TEST_F(MultiWindowChannelTest, OnlyTheNewestOfTheIconUpdatesThatWaitIsDecoded)
{
    update(1, creating({100, 100, 200, 100}));
    ASSERT_TRUE(settle());
    ASSERT_NE(window(1), nullptr);
    IconChanges changes;
    window(1)->installEventFilter(&changes);

    // Updates as costly to decode as an update may be, all waiting at once,
    // as when they come faster than the GUI decodes: the protocol callback
    // is called as the connection thread calls it.
    constexpr int updates = 40;
    // Encoded once and reused, so that the loop queues its updates quickly. Since the second
    // picture differs in size from update to update, the result tells which update won: 16 + 39
    // gives 55 pixels for the last.
    const Protocol::Blob large = pngIcon(2048);
    for (int i = 0; i < updates; ++i) {
        UpdateWindowData icons;
        icons.fields = Fields::IconsField;
        icons.icons = {large, pngIcon(16 + i)};
        // Called directly on this thread, which stays busy until settle(). The updates therefore
        // pile up, where sending them through the peer could let some be handled in between.
        channel->gotUpdateWindow(1, icons);
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(window(1)->windowIcon().availableSizes(),
              (QList<QSize>{{256, 256}, {16 + updates - 1, 16 + updates - 1}}));
    EXPECT_EQ(changes.count, 1);

    // An update that comes alone is shown at once.
    changes.count = 0;
    UpdateWindowData last;
    last.fields = Fields::IconsField;
    last.icons = {pngIcon(8)};
    update(1, last);
    ASSERT_TRUE(settle());
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(window(1)->windowIcon().availableSizes(), (QList<QSize>{{8, 8}}));
}

// Three limits on the work an icon list may cause: a full set of theme sizes passes whole, blobs
// after the 64th are ignored, and decoding stops once the pixels of the pictures before have used
// up the budget.
TEST_F(MultiWindowChannelTest, IconsCostWhatTheirFirstPicturesHold)
{
    update(1, creating({100, 100, 200, 100}));
    ASSERT_TRUE(settle());
    // Every size an icon theme has.
    const QList<int> edges = {16, 20, 22, 24, 32, 36, 40, 48, 64, 72, 96, 128, 192, 256};
    std::vector<Protocol::Blob> theme;
    QList<QSize> themeSizes;
    for (int edge : edges) {
        theme.push_back(pngIcon(edge));
        themeSizes << QSize(edge, edge);
    }
    // The blobs that are no pictures fill the 64 places that are looked at, so the valid picture
    // behind them, the 65th, is not found and the window has no sizes at all.
    std::vector<Protocol::Blob> notPictures(64, Protocol::Blob{'x'});
    notPictures.push_back(pngIcon(16));
    const struct {
        const char* what;
        std::vector<Protocol::Blob> icons;
        QList<QSize> shown;
    } cases[] = {
        {"an icon theme's sizes", theme, themeSizes},
        {"the first 64 blobs alone are looked at", notPictures, {}},
        {"pictures are decoded while their pixels fit the budget",
         {ChannelTest::pngPicture(4096, 1024), ChannelTest::pngPicture(1024, 4096), pngIcon(16)},
         {{256, 64}, {64, 256}}},
    };
    // The same window is used throughout, so each case also replaces the icon of the one before.
    // The empty result of the second case shows that the theme's icons did not linger. In the
    // third, two pictures of 4194304 pixels each are shown in their proportions, and the small one
    // after them is not.
    for (const auto& c : cases) {
        UpdateWindowData data;
        data.fields = Fields::IconsField;
        data.icons = c.icons;
        update(1, data);
        ASSERT_TRUE(settle());
        EXPECT_EQ(window(1)->windowIcon().availableSizes(), c.shown) << c.what;
    }
}

// The size asked for is clamped to between 1 and the screens' extent, 1920 x 960 here, each side
// by itself. Since the window then differs from what the server asked, the client reports the real
// geometry, once for each window.
TEST_F(MultiWindowChannelTest, AWindowIsNeitherEmptyNorLargerThanTheScreensAndSaysSo)
{
    const struct {
        const char* what;
        QRect asked;
        QRect got;  // the widget's, the X window's and what goes back to the server
    } cases[] = {
        {"larger than the screens", {100, 100, 32767, 32767}, {100, 100, 1920, 960}},
        {"at the largest, not placed", {0, 0, 65535, 65535}, {0, 0, 1920, 960}},
        {"wider only", {100, 100, 40000, 200}, {100, 100, 1920, 200}},
        // On no screen: placed by the window system.
        {"empty", {300, 200, 0, 0}, {0, 0, 1, 1}},
        {"empty, not placed", {0, 0, 0, 0}, {0, 0, 1, 1}},
    };
    Protocol::Word id = 1;
    for (const auto& c : cases)
        update(id++, creating(c.asked));
    ASSERT_TRUE(settle());
    id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RdpWidgetRail* created = window(id);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->geometry(), c.got);
        // The X server is asked as well, because a widget could claim the clamped size while its
        // native window still has another.
        EXPECT_TRUE(waitFor([&] { return xWindow(created).size == c.got.size(); }));
        QVector<QJsonObject> sent;
        for (const QJsonObject& move : channelFrames("multiwindow", "MoveWindow")) {
            if (move.value("window").toInt() == int(id))
                sent << move;
        }
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(QRect(sent[0].value("x").toInt(), sent[0].value("y").toInt(), sent[0].value("width").toInt(),
                        sent[0].value("height").toInt()),
                  c.got);
        ++id;
    }
    // And so is a known window that the server makes larger.
    UpdateWindowData larger;
    larger.fields = Fields::PositionField | Fields::SizeField;
    larger.x = 10;
    larger.y = 20;
    larger.width = 65535;
    larger.height = 65535;
    // Window 4 came as an empty one of 1 x 1. Growing it past the screens takes the path for known
    // windows, which has to clamp in the same way as the creation does.
    update(4, larger);
    ASSERT_TRUE(settle());
    EXPECT_EQ(window(4)->geometry(), QRect(10, 20, 1920, 960));
}

// Qt reads [*] in a window title as the place of its modified marker and removes it from what is
// shown. The title is therefore read from the X property, where the server's text has to appear
// unchanged, also with the marker doubled or cut short.
TEST_F(MultiWindowChannelTest, TitlesShowAsTheServerGivesThem)
{
    update(1, creating({100, 100, 200, 100}));
    ASSERT_TRUE(settle());
    for (const char* title : {"Draft [*] - Editor", "[*]", "[*][*]", "[*", "Plain"}) {
        update(1, titled(title));
        ASSERT_TRUE(settle());
        EXPECT_TRUE(waitFor([&] { return xProperty(window(1), "_NET_WM_NAME") == title; }))
            << title << " shows as " << xProperty(window(1), "_NET_WM_NAME").toStdString();
    }
}

// The limit is 1024 UTF-16 units, not bytes, and a longer title gets an ellipsis after the cut.
// The 20 MB title must not reach X whole, since a request of that size would end the connection.
TEST_F(MultiWindowChannelTest, TitlesLongerThanATitleBarShowsAreCut)
{
    update(1, creating({100, 100, 200, 100}));
    ASSERT_TRUE(settle());
    const QString ellipsis(QChar(0x2026));
    // In the last case the letter and 511 emoji take 1 + 2 * 511 = 1023 units. The unit after that
    // would be the first half of the next emoji, so the cut comes one unit early and keeps the
    // pair together.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    const struct {
        QByteArray title;
        QString shown;
    } cases[] = {
        {QByteArray(1024, 'a'), QString(1024, 'a')},
        {QByteArray(1025, 'a'), QString(1024, 'a') + ellipsis},
        // More than one request to X carries.
        {QByteArray(20 << 20, 'b'), QString(1024, 'b') + ellipsis},
        {QString(2000, QChar(0xE9)).toUtf8(), QString(1024, QChar(0xE9)) + ellipsis},
        // Never inside a pair.
        {"a" + emoji.repeated(600).toUtf8(), "a" + emoji.repeated(511) + ellipsis},
    };
    for (const auto& c : cases) {
        UpdateWindowData data;
        data.fields = Fields::TitleField;
        // Copied with an explicit length, so that the size of the test's text decides and not a
        // search for its end.
        data.title.assign(c.title.constData(), std::size_t(c.title.size()));
        update(1, data);
        ASSERT_TRUE(settle());
        EXPECT_EQ(window(1)->windowTitle(), c.shown) << c.title.size();
        EXPECT_TRUE(waitFor([&] { return xProperty(window(1), "_NET_WM_NAME") == c.shown.toUtf8(); }))
            << c.title.size();
    }
    EXPECT_EQ(xcb_connection_has_error(QX11Info::connection()), 0);
}

// A channel object that takes its time to be built: the test's GUI thread
// runs whatever the object posted while its construction was not over.
class SlowToBuild : public VnMultiWindowChannel {
public:
    SlowToBuild(std::string name, Protocol::Byte number, RdpMaster* master, QSemaphore& built, QSemaphore& goOn)
        : VnMultiWindowChannel(std::move(name), number, master)
    {
        // The base class constructor has finished here, but the object as a whole has not. The
        // first semaphore tells the test so, the second holds construction open until the test
        // lets it go on.
        built.release();
        goOn.acquire();
    }
};

// The channel posts its first layout to the GUI thread while it is being built on another one. If
// the GUI thread gets there before construction is over, the layout must still be sent, and once.
// The semaphores force exactly this order.
TEST_F(MultiWindowChannelTest, AChannelSlowToBuildSendsItsFirstMonitorLayout)
{
    TestSupport::RecordingMachine machine;
    QSemaphore built;
    QSemaphore goOn;
    std::unique_ptr<Protocol::ClientMachine::ChannelForwarder<SlowToBuild>> slow;
    // Construction has to run on a thread of its own, because it blocks until this thread has run
    // the posted events and released it.
    std::thread connectionThread([&] {
        slow = std::make_unique<Protocol::ClientMachine::ChannelForwarder<SlowToBuild>>(
            machine, "multiwindow", Protocol::Byte(9), master.get(), built, goOn);
    });
    ASSERT_TRUE(built.tryAcquire(1, 10000));
    // The decisive moment: work posted by the base class runs now, while the derived constructor
    // is still waiting on the other thread.
    QCoreApplication::sendPostedEvents();
    goOn.release();
    connectionThread.join();
    const auto layouts = [&] {
        const std::vector<std::string> sent = machine.sent();
        // Recorded frames are hex text. They start with the channel number, the 9 given above, and
        // 0B is the message counted here.
        return std::count_if(sent.cbegin(), sent.cend(),
                             [](const std::string& frame) { return frame.rfind("09 0B", 0) == 0; });
    };
    EXPECT_TRUE(waitFor([&] { return layouts() == 1; })) << layouts();
    slow.reset();
}

// The X windows of the root from the bottom of the stack to the top.
std::vector<xcb_window_t> rootStack()
{
    // The X protocol lists the children of a window from the bottom of the stack to the top, and
    // the callers rely on that order. The ids are copied out before the reply that holds them is
    // freed. A failed request gives an empty stack.
    xcb_connection_t* const connection = QX11Info::connection();
    xcb_query_tree_reply_t* reply =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, QX11Info::appRootWindow()), nullptr);
    if (!reply)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(reply);
    std::vector<xcb_window_t> stack(children, children + xcb_query_tree_children_length(reply));
    std::free(reply);
    return stack;
}

// The window directly above `window` in the root's stack, or none.
xcb_window_t directlyAbove(const QWidget* window)
{
    // Compares with the children of the root, so it works for top-level windows that no window
    // manager has put into a frame. The result is the same for a window that is not found and for
    // the topmost one.
    const std::vector<xcb_window_t> stack = rootStack();
    const auto found = std::find(stack.cbegin(), stack.cend(), static_cast<xcb_window_t>(window->winId()));
    if (found == stack.cend() || found + 1 == stack.cend())
        return XCB_WINDOW_NONE;
    return *(found + 1);
}

// A stacking order from the server is applied to windows that are shown normally. A minimized
// window, one hidden locally and one that stays on top are left where they are, but keep their
// place in zOrder(). The client must not report its own restacking back to the server.
TEST_F(MultiWindowChannelTest, TheServersStackingOrderRestacksTheVisibleWindows)
{
    enum : Protocol::Word { A = 1, B = 2, C = 3, Minimized = 4, Hidden = 5, OnTop = 6 };
    // Each new window maps on top: C, B, A from the bottom.
    for (Protocol::Word id : {C, B, A})
        update(id, creating({10 + 120 * int(id), 10, 100, 100}));
    update(Minimized, creating({10, 200, 100, 100}, PlainWindow, 1));
    update(Hidden, creating({130, 200, 100, 100}));
    update(OnTop, creating({250, 200, 100, 100}, PlainWindow | Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(settle());
    window(Hidden)->hide();
    // Confirms the starting order, in which A is the topmost of the three. The order sent next
    // puts C on top, so the checks after it cannot pass unless the windows were really moved.
    ASSERT_EQ(directlyAbove(window(C)), window(B)->winId());

    // Bottom to top, with an id the client does not know.
    send([](Protocol::Byte number) { return Peer::encodeZOrder(number, {A, Minimized, 99, B, Hidden, OnTop, C}); });
    ASSERT_TRUE(settle());
    // Topmost first, so the message comes back reversed. Id 99 is missing because the client has
    // no such window, while the three windows that are not restacked are still listed.
    EXPECT_EQ(channel->zOrder(), (QList<uint>{C, OnTop, Hidden, B, Minimized, A}));
    EXPECT_FALSE(channel->reorderingWindows());
    // The three skipped windows do not come between.
    EXPECT_EQ(directlyAbove(window(B)), window(C)->winId());
    EXPECT_EQ(directlyAbove(window(A)), window(B)->winId());
    // Nothing of it goes back to the server.
    EXPECT_TRUE(channelFrames("multiwindow", "Restack").isEmpty());
    EXPECT_TRUE(channelFrames("multiwindow", "Raise").isEmpty());

    // The server raises one window on its own.
    send([](Protocol::Byte number) { return Peer::encodeRaiseWindow(number, A); });
    ASSERT_TRUE(settle());
    const std::vector<xcb_window_t> stack = rootStack();
    // Gives the position in the stack as an iterator, so a greater one means higher up.
    const auto at = [&](Protocol::Word id) {
        return std::find(stack.cbegin(), stack.cend(), static_cast<xcb_window_t>(window(id)->winId()));
    };
    EXPECT_GT(at(A), at(C));
    // Raising A must leave the others alone: C still sits directly on top of B.
    EXPECT_EQ(directlyAbove(window(B)), window(C)->winId());
}

// A server window as its updates describe it, each applied in order: what
// the program shows of the window must be this, however long it waited.
struct ModelWindow {
    // The defaults are those of a window about which nothing has been said yet. The test for
    // waiting windows compares both the shown and the formerly waiting window with this model.
    QRect geometry;
    int showState = 0;
    QString title;
    uint owner = 0;
    QList<QSize> iconSizes;
    uint surface = 0;

    // Applies one update in the way the client is expected to. Each group changes if its bits are
    // in the mask, or if the all-fields option is set, in which case an absent group falls back to
    // its default. Updates have to be applied in the order they were sent, since a later one can
    // also take a value away.
    void apply(const UpdateWindowData& data)
    {
        const bool all = (data.options & UpdateWindowData::AllFieldsOption) != 0;
        const auto has = [&](UpdateWindowData::OptionalFields bits) { return (data.fields & bits) != 0; };
        // Any bit of the group touches the geometry, but only position and size together give a
        // rectangle. A position alone therefore leaves the window with none until the next
        // complete pair.
        if (all || has(Fields::PositionField | Fields::SizeField | Fields::RectsField))
            geometry = has(Fields::PositionField) && has(Fields::SizeField)
                           ? QRect(data.x, data.y, data.width, data.height)
                           : QRect();
        if (all || has(Fields::OwnerField))
            owner = has(Fields::OwnerField) ? data.owner : 0;
        if (all || has(Fields::TitleField))
            title = has(Fields::TitleField) ? QString::fromStdString(data.title) : QStringLiteral("Window");
        if (all || has(Fields::IconsField)) {
            // Cleared first because the list replaces the old icons. With the all-fields option
            // and no icons it stays empty.
            iconSizes.clear();
            for (const Protocol::BytesView blob : data.icons)
                iconSizes << QImage::fromData(reinterpret_cast<const uchar*>(blob.data()), int(blob.size())).size();
        }
        if (all || has(Fields::ShowStateField))
            showState = has(Fields::ShowStateField) ? data.showState : 0;
        // The offset belongs to the same group, so an update with the offset alone sets the
        // surface back to 0.
        if (all || has(Fields::SurfaceField | Fields::SurfaceOffsetField))
            surface = has(Fields::SurfaceField) ? data.surface : 0;
    }
};

// Borrows the rectangle's encoding from creating() and then overwrites the mask, so that type and
// show state, though filled in, are not part of the update.
UpdateWindowData moved(QRect rect)
{
    UpdateWindowData data = creating(rect);
    data.fields = Fields::PositionField | Fields::SizeField;
    return data;
}

// Changes the show state alone. 0 is the normal state, which the tests use to bring a minimized
// window back.
UpdateWindowData showState(Protocol::Byte state)
{
    UpdateWindowData data;
    data.fields = Fields::ShowStateField;
    data.showState = state;
    return data;
}

// Changes the owner alone, unlike ownedBy, which adds an owner to an update that carries other
// fields too. Nothing else of the window may be affected.
UpdateWindowData ownerOnly(Protocol::Word owner)
{
    UpdateWindowData data;
    data.fields = Fields::OwnerField;
    data.owner = owner;
    return data;
}

// As many windows as are shown at once.
constexpr int ShownAtOnce = 64;

// Adds what is needed once the client shows as many server windows as it will at a time. Further
// ones are booked in the channel's table without a widget, and move up when a shown window is
// deleted.
class WaitingWindowsTest : public MultiWindowChannelTest {
protected:
    // `count` small windows from id `first` on, each shown where no other is.
    void fill(Protocol::Word first, int count)
    {
        // Sixteen windows a row, 100 pixels apart: the 64th lies at column 15 and row 3, at (1520,
        // 320), still on the screen. No two overlap, and none sits at (0, 0), where it would count
        // as not placed.
        for (int i = 0; i < count; ++i)
            update(Protocol::Word(first + i), creating({20 + (i % 16) * 100, 20 + (i / 16) * 100, 60, 40}));
    }

    // Whether the window is booked in the table though not shown.
    bool waits(uint id) const { return channel->getWindowInfoById(id).id == id && window(id) == nullptr; }
};

// Two windows get the same twelve updates, one while it is shown and one while it waits. When the
// second is finally shown, both must match the model in every respect, which holds only if no
// update to the waiting window was lost or applied out of order.
TEST_F(WaitingWindowsTest, AWindowPastTheShownOnesWaitsAndThenShowsWhatEveryUpdateGaveIt)
{
    constexpr Protocol::Word Twin = 100;     // shown from the start
    constexpr Protocol::Word Waiting = 200;  // gets the same updates while it waits
    // Fills 63 places, so the twin becomes the 64th and last window shown and the next new id has
    // to wait.
    fill(1, ShownAtOnce - 1);
    UpdateWindowData first = ownedBy(creating({200, 150, 300, 200}), 1);
    first.fields |= Fields::TitleField;
    first.title = "first";
    UpdateWindowData surface;
    surface.fields = Fields::SurfaceField | Fields::SurfaceOffsetField;
    surface.surface = 7;
    surface.surfaceX = 5;
    surface.surfaceY = 6;
    UpdateWindowData icons;
    icons.fields = Fields::IconsField;
    icons.icons = {pngIcon(16), pngIcon(48)};
    UpdateWindowData positionOnly;
    positionOnly.fields = Fields::PositionField;
    positionOnly.x = 400;
    positionOnly.y = 400;
    // Partial updates, as an honest server sends them: each field once, when
    // it changes.
    const std::vector<UpdateWindowData> updates = {
        first,
        titled("second"),
        moved({250, 180, 320, 210}),
        showState(UpdateWindowData::MinimizedState),
        icons,
        showState(0),
        surface,
        titled("third"),
        ownerOnly(2),
        moved({260, 190, 330, 220}),
        positionOnly,  // no rectangle: the geometry the server gives is none
        moved({270, 200, 340, 230}),
    };
    ModelWindow model;
    for (const UpdateWindowData& data : updates) {
        model.apply(data);
        update(Twin, data);
        update(Waiting, data);
    }
    // The server's stacking order names the waiting window: it is kept for
    // when the window shows.
    send([](Protocol::Byte number) { return Peer::encodeZOrder(number, {Waiting, Twin, 1}); });
    ASSERT_TRUE(settle());
    ASSERT_NE(window(Twin), nullptr);
    ASSERT_TRUE(waits(Waiting));
    // The waiting window is part of the order even though there is no widget to restack. It stands
    // last, which means lowest, right below the twin.
    EXPECT_EQ(channel->zOrder(), (QList<uint>{1, Twin, Waiting}));
    // The twin holds the server's state off for a while after it followed
    // the server's show state; once that is over it shows what the model
    // says, and is restacked with the others.
    ASSERT_TRUE(waitFor([&] { return window(Twin)->geometry() == model.geometry; }));
    ASSERT_FALSE(window(Twin)->isMinimized());

    // Makes room for one window. Id 5 plays no part in the updates above: 1 and 2 are needed as
    // owners.
    deleteWindow(5);
    ASSERT_TRUE(settle());
    const RdpWidgetRail* twin = window(Twin);
    const RdpWidgetRail* shown = window(Waiting);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    for (const RdpWidgetRail* w : {shown, twin}) {
        SCOPED_TRACE(w->id());
        EXPECT_EQ(w->windowTitle(), model.title);
        EXPECT_EQ(w->serverGeometry(), model.geometry);
        EXPECT_EQ(w->serverShowState(), model.showState);
        EXPECT_EQ(w->geometry(), model.geometry);
        EXPECT_EQ(int(w->windowState()), model.showState);
        EXPECT_TRUE(waitFor([&] { return w->windowIcon().availableSizes() == model.iconSizes; }))
            << w->windowIcon().availableSizes().size();
        // The surface was bound by an update in the middle of the list, with others after it. Its
        // id on the widget shows that the waiting window remembered it until there was something
        // to bind.
        const auto* bound = w->findChild<VnSurface*>();
        ASSERT_NE(bound, nullptr);
        EXPECT_EQ(bound->surfaceId(), model.surface);
        EXPECT_EQ(w->parentWidget(), nullptr);  // a plain window lives by itself
        const VnMultiWindowChannel::WindowInfo info = channel->getWindowInfoById(w->id());
        EXPECT_EQ(info.owner, model.owner);
        EXPECT_EQ(info.geometry, model.geometry);
        EXPECT_EQ(info.showState, model.showState);
    }
    EXPECT_TRUE(transientsOf(1).isEmpty());
    // The first update gave owner 1, a later one owner 2. The lists must show the move for the
    // waiting window as well, in the order in which the two were booked.
    EXPECT_EQ(transientsOf(2), (QList<uint>{Twin, Waiting}));
    // Where the server's stacking order has it.
    EXPECT_EQ(directlyAbove(shown), twin->winId());
    // Nothing of its place went back to the server: it is where the server
    // has it.
    for (const QJsonObject& move : channelFrames("multiwindow", "MoveWindow"))
        EXPECT_NE(move.value("window").toInt(), int(Waiting));
}

// Waiting windows queue by age. When a shown window goes, the oldest one still waiting takes its
// place; one that the server deleted in the meantime is skipped, and its id starts again at the
// end of the queue if it returns.
TEST_F(WaitingWindowsTest, TheOldestWaitingWindowShowsFirstAndAWaitingWindowTheServerDeletesNever)
{
    fill(1, ShownAtOnce);
    for (Protocol::Word id : {65, 66, 67})
        update(id, creating({300, 300 + 10 * (int(id) - 65), 100, 100}));
    ASSERT_TRUE(settle());
    for (Protocol::Word id : {65, 66, 67})
        EXPECT_TRUE(waits(id)) << id;

    // Deletes a window that is still waiting. No place on the screen becomes free by that, so
    // nothing else may be shown because of it.
    deleteWindow(65);
    ASSERT_TRUE(settle());
    EXPECT_EQ(channel->getWindowInfoById(65).id, 0u);
    deleteWindow(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(window(65), nullptr);
    ASSERT_NE(window(66), nullptr);
    // 300 + 10 * (66 - 65) gives the y of 310, so this is the rectangle of window 66 and not that
    // of a neighbour in the queue.
    EXPECT_EQ(window(66)->geometry(), QRect(300, 310, 100, 100));
    EXPECT_TRUE(waits(67));
    // A window that comes while others wait waits behind them.
    update(68, creating({500, 500, 100, 100}));
    deleteWindow(2);
    ASSERT_TRUE(settle());
    EXPECT_NE(window(67), nullptr);
    EXPECT_TRUE(waits(68));
    // The deleted window's id may come back: it is a new window.
    update(65, creating({600, 600, 100, 100}));
    deleteWindow(3);
    deleteWindow(4);
    // Two places became free and two windows were waiting, 68 and the returned 65, so both are
    // shown now. The new rectangle of 65 shows that nothing of its first life was kept.
    ASSERT_TRUE(settle());
    ASSERT_NE(window(65), nullptr);
    EXPECT_EQ(window(65)->geometry(), QRect(600, 600, 100, 100));
    EXPECT_NE(window(68), nullptr);
}

// A sync treats waiting windows like shown ones: those sent again stay and the others are
// forgotten. The places that the sync frees then go to the waiting windows that survived it.
TEST_F(WaitingWindowsTest, ADesktopSyncKeepsTheWaitingWindowsItSendsAgainAndForgetsTheOthers)
{
    fill(1, ShownAtOnce);
    update(100, creating({300, 300, 100, 100}));
    update(101, creating({300, 420, 100, 100}));
    ASSERT_TRUE(settle());
    QList<uint> deleted;
    QObject::connect(channel.get(), &VnMultiWindowChannel::deleteWindow, channel.get(),
                     [&](Protocol::Word id) { deleted.append(id); });

    desktopSync(1);
    // Leaves out the last two of the shown windows, 63 and 64. With the waiting window 100, which
    // is not sent again either, that makes the three deletions expected below.
    for (Protocol::Word id = 1; id <= ShownAtOnce - 2; ++id)
        update(id, titled("again"));
    update(101, titled("kept"));
    desktopSync(0);
    ASSERT_TRUE(settle());
    // Sorted because the order of the announcements is not what is checked, only the set of ids.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (QList<uint>{ShownAtOnce - 1, ShownAtOnce, 100}));
    EXPECT_EQ(channel->getWindowInfoById(100).id, 0u);
    EXPECT_EQ(window(100), nullptr);
    ASSERT_NE(window(101), nullptr);
    EXPECT_EQ(window(101)->windowTitle(), "kept");
    EXPECT_EQ(window(101)->geometry(), QRect(300, 420, 100, 100));
}

// An owned dialog can be shown before its owner is. It then stands alone, and when the owner gets
// its widget it has to take in the dialogs that already name it. A dialog that waits behind its
// owner gets its parent when it is shown itself.
TEST_F(WaitingWindowsTest, AnOwnerThatWaitedTakesInTheWindowsItOwns)
{
    constexpr Protocol::Word Owner = 300;
    constexpr Protocol::Word ShownDialog = 301;    // shown before its owner
    constexpr Protocol::Word WaitingDialog = 302;  // waits behind its owner
    fill(1, ShownAtOnce - 1);
    update(ShownDialog, creating({100, 500, 120, 80}, DialogWindow));
    update(Owner, creating({300, 400, 300, 200}));
    update(WaitingDialog, ownedBy(creating({350, 450, 120, 80}, DialogWindow), Owner));
    update(ShownDialog, ownerOnly(Owner));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waits(Owner));
    EXPECT_EQ(window(ShownDialog)->parentWidget(), nullptr);
    // Ownership is booked while the owner still waits. The waiting dialog comes first since its
    // owner came with its creation, the other dialog got its owner by a later update.
    EXPECT_EQ(transientsOf(Owner), (QList<uint>{WaitingDialog, ShownDialog}));

    deleteWindow(1);
    ASSERT_TRUE(settle());
    ASSERT_NE(window(Owner), nullptr);
    EXPECT_EQ(window(ShownDialog)->parentWidget(), window(Owner));
    EXPECT_TRUE(window(ShownDialog)->isVisible());
    // Gaining a parent must not move the dialog: its position stays relative to the screen, not to
    // the owner.
    EXPECT_EQ(window(ShownDialog)->geometry(), QRect(100, 500, 120, 80));
    deleteWindow(2);
    ASSERT_TRUE(settle());
    ASSERT_NE(window(WaitingDialog), nullptr);
    EXPECT_EQ(window(WaitingDialog)->parentWidget(), window(Owner));
}

// A waiting window has stored icons that are applied when it is shown. If a newer update is
// already queued at that moment, the stored icons must not overwrite it afterwards, whether the
// newer update brings other icons or resets them to the application's.
TEST_F(WaitingWindowsTest, AnUpdateThatSetsTheIconAndWaitsAlreadyWhenTheWindowShowsHasTheLastWord)
{
    QPixmap appIcon(8, 8);
    appIcon.fill(Qt::red);
    QApplication::setWindowIcon(QIcon(appIcon));
    UpdateWindowData newer;
    newer.fields = Fields::IconsField;
    newer.icons = {pngIcon(20)};
    // The all-fields option without the icon field means the default icon, so the stored 16 pixel
    // picture has to give way to the application's.
    UpdateWindowData complete = creating({300, 300, 100, 100});
    complete.options = UpdateWindowData::AllFieldsOption;
    const struct {
        const char* what;
        UpdateWindowData data;
        QList<QSize> shown;  // none: the application's icon
    } cases[] = {
        {"newer icons", newer, {{20, 20}}},
        {"a complete update without icons", complete, {}},
    };
    fill(1, ShownAtOnce);
    Protocol::Word id = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateWindowData first = creating({300, 300, 100, 100});
        first.fields |= Fields::IconsField;
        first.icons = {pngIcon(16)};
        update(id, first);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(waits(id));
        // Both wait at once, as when they come faster than the GUI takes
        // them: the window shows with the update still to come.
        channel->gotDeleteWindow(id - 200 + 1);
        // The deletion just before freed a place: window 1 in the first case, window 2 in the
        // second. Both messages are queued from this thread, which takes neither until settle(),
        // so the window is shown while this update still waits. Since each shown window fills the
        // place again, the next case also starts with one that has to wait.
        channel->gotUpdateWindow(id, c.data);
        // Twice: what showing the window posted is done too.
        ASSERT_TRUE(settle());
        ASSERT_TRUE(settle());
        ASSERT_NE(window(id), nullptr);
        if (c.shown.isEmpty())
            EXPECT_EQ(window(id)->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        else
            EXPECT_EQ(window(id)->windowIcon().availableSizes(), c.shown);
        ++id;
    }
}

// The queue of waiting windows is limited too. A new window beyond it is not booked at all, and
// the log says so once. Later partial updates for that id change nothing, because the client knows
// no such window; only an update complete enough to create one brings it in, provided there is
// room by then.
TEST_F(WaitingWindowsTest, PastTheWaitingWindowsKeptNewWindowsAreRefusedAndItIsSaid)
{
    TestSupport::LockedMessageLog log;
    constexpr int Kept = VnWaitingWindows::MaximumWindows;
    constexpr Protocol::Word FirstWaiting = 1000;
    constexpr Protocol::Word Refused = FirstWaiting + Kept;
    fill(1, ShownAtOnce);
    // The loop includes the last id, so one window more than the queue holds is sent: the first
    // one past the limit is the refused one.
    for (Protocol::Word id = FirstWaiting; id <= Refused; ++id)
        update(id, creating({300, 300, 100, 100}));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(waits(FirstWaiting));
    EXPECT_TRUE(waits(Refused - 1));
    EXPECT_EQ(channel->getWindowInfoById(Refused).id, 0u);
    // Counts the log lines that contain these words. Many windows have to wait here, yet the
    // notice about waiting may appear just once.
    const auto said = [&](const char* words) { return log.lines().filter(words).size(); };
    EXPECT_EQ(said("wait to be shown until one goes"), 1);
    EXPECT_EQ(said("further new windows are not kept"), 1);

    // Room again: the oldest shows, and the refused window's later updates
    // still change nothing; its next complete update books it.
    deleteWindow(1);
    update(Refused, titled("not complete"));
    ASSERT_TRUE(settle());
    EXPECT_NE(window(FirstWaiting), nullptr);
    EXPECT_EQ(channel->getWindowInfoById(Refused).id, 0u);
    update(Refused, creating({300, 300, 100, 100}));
    ASSERT_TRUE(settle());
    // Showing the oldest window freed one place in the queue, and the refused window has taken it,
    // now with an update that carries all it needs.
    EXPECT_TRUE(waits(Refused));
    EXPECT_EQ(said("further new windows are not kept"), 1);
}

// Exercises the store on its own, without a channel. The pictures of all waiting windows share one
// limit in bytes. Icons that do not fit are replaced by a mark for the application's icon, and the
// room is given back when a window's icons are replaced, or the window is removed or taken out.
TEST(WaitingWindows, TheIconPicturesOfAllWaitingWindowsAreBoundedTogether)
{
    constexpr std::size_t MiB = std::size_t(1) << 20;
    constexpr std::size_t Bound = VnWaitingWindows::MaximumIconBytes;
    const auto icons = [](std::size_t bytes) {
        // Splits the bytes over two pictures, so that the store has to count the sum and not just
        // the first. Subtracting the half from the whole keeps odd sizes exact: 1 byte becomes 0
        // and 1.
        return VnWaitingWindows::Icons{false, {Protocol::Blob(bytes / 2, 'a'), Protocol::Blob(bytes - bytes / 2, 'b')}};
    };
    // The bytes of the pictures kept; none when the application's icon is.
    const auto kept = [](const VnWaitingWindows::Window& window) {
        std::size_t bytes = 0;
        for (const Protocol::BytesView picture : window.icons->pictures)
            bytes += picture.size();
        // No value stands for the application's icon, which keeps it apart from a list of pictures
        // that holds 0 bytes.
        return window.icons->application ? std::optional<std::size_t>() : bytes;
    };
    VnWaitingWindows waiting;
    for (uint id : {1, 2, 3, 4})
        waiting.add(id, {Qt::Window, 0, QRect(0, 0, 10, 10), {}, {}, {}});
    // No window 5 was added, so there is nothing to keep the icons for and the call says no.
    EXPECT_FALSE(waiting.keepIcons(5, icons(1)));

    EXPECT_TRUE(waiting.keepIcons(1, icons(Bound - 10 * MiB)));
    EXPECT_TRUE(waiting.keepIcons(2, icons(10 * MiB)));  // at the bound
    EXPECT_TRUE(waiting.keepIcons(4, icons(1)));         // past it
    // A window's newer icons take the place of its older ones.
    EXPECT_TRUE(waiting.keepIcons(2, icons(9 * MiB)));
    // The 9 MiB replaced the 10 of window 2, which leaves exactly 1 MiB below the limit, and this
    // call fills it. Counting the old icons of window 2 as well would refuse it.
    EXPECT_TRUE(waiting.keepIcons(3, icons(MiB)));
    // A window that goes leaves its room.
    waiting.remove(2);
    // Removing window 2 gave back 9 MiB, and window 3 gives up its own 1 MiB as it is replaced.
    // That makes room for exactly 10, so the total stands at the limit again.
    EXPECT_TRUE(waiting.keepIcons(3, icons(10 * MiB)));

    const std::vector<std::pair<uint, std::optional<std::size_t>>> expected = {
        {1, Bound - 10 * MiB}, {3, 10 * MiB}, {4, std::nullopt}};
    // Taken out in the order they were added, with 2 missing because it was removed. Window 4
    // holds the application's icon: its single byte came when the limit had been reached.
    for (const auto& [id, bytes] : expected) {
        const auto [oldest, window] = waiting.takeOldest();
        EXPECT_EQ(oldest, id);
        EXPECT_EQ(kept(window), bytes) << id;
    }
    EXPECT_TRUE(waiting.isEmpty());

    // The room a window took leaves with it.
    waiting.add(6, {Qt::Window, 0, QRect(), {}, {}, {}});
    EXPECT_TRUE(waiting.keepIcons(6, icons(Bound)));
    // The full limit is available again once the earlier windows have been taken out, so a store
    // that forgot to give their bytes back would fail here.
    EXPECT_EQ(kept(waiting.takeOldest().second), Bound);
}

// A client of the test's own on the same X server, watching the root window
// as a window manager would.
class RootWatcher {
public:
    // A connection separate from Qt's, since events are selected per client. The round trip at the
    // end makes sure that the mask is in force before the test goes on, so that no early event is
    // missed.
    RootWatcher() : connection(xcb_connect(nullptr, nullptr))
    {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        sync();
    }
    ~RootWatcher() { xcb_disconnect(connection); }
    RootWatcher(const RootWatcher&) = delete;
    RootWatcher& operator=(const RootWatcher&) = delete;

    // Puts the window into a frame of this client's, as a reparenting window
    // manager does: it is no longer a sibling of the other top-level windows.
    void frame(xcb_window_t window)
    {
        // The frame is a child of the root, and the window becomes a child of the frame. From then
        // on the X server refuses to stack another top-level window relative to it.
        const xcb_window_t frame = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, frame, root, 0, 0, 400, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection, frame);
        // Back to the root window when this client goes, as with a real one.
        xcb_change_save_set(connection, XCB_SET_MODE_INSERT, window);
        xcb_reparent_window(connection, window, frame, 0, 0);
        sync();
    }

    // The ConfigureRequests that clients sent to the root window themselves.
    std::vector<xcb_configure_request_event_t> sentRequests()
    {
        // Takes what has arrived without blocking and adds it to the list kept so far, so repeated
        // calls give all requests since the start. The 0x80 bit marks an event that a client sent,
        // as opposed to one the server generated. Events from xcb are freed here after they are
        // copied.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if (event->response_type == (XCB_CONFIGURE_REQUEST | 0x80))
                requests.push_back(*reinterpret_cast<xcb_configure_request_event_t*>(event));
            std::free(event);
        }
        return requests;
    }

    const xcb_window_t root = static_cast<xcb_window_t>(QX11Info::appRootWindow());

private:
    // Asks for something that needs a reply, whose content does not matter. Requests of a
    // connection are handled in order, so the earlier ones are done when the reply is there.
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    // Closed in the destructor, which also ends the frame window and, through the save set,
    // returns the framed window to the root.
    xcb_connection_t* const connection;
    std::vector<xcb_configure_request_event_t> requests;
};

// When the window above has been put into a frame, a direct restack fails, because the two are no
// longer siblings. The client then sends a ConfigureRequest to the root window, so that the window
// manager can do it. The watcher plays the window manager, and the test checks each field of the
// event.
TEST_F(MultiWindowChannelTest, ARestackTheXServerRefusesGoesToTheWindowManager)
{
    update(1, creating({10, 10, 100, 100}));
    update(2, creating({200, 10, 100, 100}));
    ASSERT_TRUE(settle());
    RootWatcher watcher;
    // Read before the restack is triggered, so that the one request found later can only come from
    // it.
    ASSERT_TRUE(watcher.sentRequests().empty());
    const auto below = static_cast<xcb_window_t>(window(1)->winId());
    const auto above = static_cast<xcb_window_t>(window(2)->winId());
    watcher.frame(above);

    send([](Protocol::Byte number) { return Peer::encodeZOrder(number, {1, 2}); });
    ASSERT_TRUE(settle());
    std::vector<xcb_configure_request_event_t> requests;
    // The condition also stores the list, so that the checks below work on the very events that
    // ended the wait.
    ASSERT_TRUE(waitFor([&] { return !(requests = watcher.sentRequests()).empty(); }));
    ASSERT_EQ(requests.size(), 1u);
    const xcb_configure_request_event_t& request = requests.front();
    EXPECT_EQ(request.stack_mode, XCB_STACK_MODE_BELOW);
    EXPECT_EQ(request.parent, watcher.root);
    EXPECT_EQ(request.window, below);
    EXPECT_EQ(request.sibling, above);
    // The mask names sibling and stacking mode alone. Position, size and border width are not part
    // of the request, and they are sent as 0.
    EXPECT_EQ(request.value_mask, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE);
    EXPECT_EQ(request.x, 0);
    EXPECT_EQ(request.y, 0);
    EXPECT_EQ(request.width, 0);
    EXPECT_EQ(request.height, 0);
    EXPECT_EQ(request.border_width, 0);
}

// enableZOrderHack drops the known order, so that an older one from the server cannot undo what
// the user has just raised. Until the next order arrives, doZOrderHack has nothing to work with
// and must leave the windows alone.
TEST_F(MultiWindowChannelTest, ARestackArmedByALocalActivationWaitsForTheNextStackingOrder)
{
    for (Protocol::Word id : {2, 1})
        update(id, creating({10 + 120 * int(id), 10, 100, 100}));
    send([](Protocol::Byte number) { return Peer::encodeZOrder(number, {1, 2}); });
    ASSERT_TRUE(settle());
    ASSERT_EQ(directlyAbove(window(1)), window(2)->winId());

    channel->enableZOrderHack();
    EXPECT_TRUE(channel->zOrder().isEmpty());
    // Raises window 1 locally, against the order the server gave before. If that order were still
    // in use, the call below would put window 2 back on top.
    window(1)->raise();
    ASSERT_EQ(directlyAbove(window(2)), window(1)->winId());
    channel->doZOrderHack();  // nothing to restack yet
    EXPECT_EQ(directlyAbove(window(2)), window(1)->winId());
}

// Calls the sending methods one after the other and compares the frames at the peer in full, order
// included. Along the way it checks that the locally known active window follows these requests,
// and at the end that it follows the server's message too.
TEST_F(MultiWindowChannelTest, RequestsGoToTheServerAsTheyAreAsked)
{
    update(1, creating({10, 10, 100, 100}));
    update(2, creating({200, 10, 100, 100}));
    ASSERT_TRUE(settle());
    channel->sendActivate(1, true);
    EXPECT_EQ(channel->activeWindow(), 1u);
    // Another window's deactivation leaves the active one.
    channel->sendActivate(2, false);
    // Deactivating window 2 must not clear the active id, since 1 is the active one. The frame is
    // sent to the server all the same, as the list below shows.
    EXPECT_EQ(channel->activeWindow(), 1u);
    channel->sendActivate(1, false);
    EXPECT_EQ(channel->activeWindow(), 0u);
    channel->sendRaise(2);
    channel->sendStackBelow(1, 2);
    channel->sendCommand(2, Protocol::MultiWindow::CloseCommand);
    // Each value is cut to 16 bits.
    channel->sendGeometry(1, QRect(70000, -1, 65537, 2));
    ASSERT_TRUE(flushClient());

    QStringList sent;
    for (const QJsonObject& frame : channelFrames("multiwindow")) {
        const QString message = frame.value("message").toString();
        // These two kinds the client sends of its own accord when the channel opens, so they are
        // left out of the comparison.
        if (message != "MonitorLayout" && message != "Capabilities")
            sent << QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    }
    EXPECT_EQ(
        sent,
        (QStringList{
            R"({"channelName":"multiwindow","message":"Activate","window":1})",
            R"({"channelName":"multiwindow","message":"Deactivate","window":2})",
            R"({"channelName":"multiwindow","message":"Deactivate","window":1})",
            R"({"channelName":"multiwindow","message":"Raise","window":2})",
            R"({"channelName":"multiwindow","message":"Restack","sibling":2,"window":1})",
            R"({"channelName":"multiwindow","command":4,"message":"Syscommand","window":2})",
            R"({"channelName":"multiwindow","height":2,"message":"MoveWindow","width":1,"window":1,"x":4464,"y":-1})",
        }));
    // The server's activation counts as well.
    send([](Protocol::Byte number) { return Peer::encodeActivateWindow(number, 2); });
    ASSERT_TRUE(settle());
    EXPECT_EQ(channel->activeWindow(), 2u);
}

// A layout of one monitor. Spelt out because a braced QJsonArray holding one
// QJsonArray is a copy of the inner array for some compilers.
QJsonArray oneMonitor(int x, int y, int width, int height)
{
    QJsonArray monitors;
    monitors.append(QJsonArray{x, y, width, height});
    return monitors;
}

// The geometry setting's blob as the last Settings frame carries it.
QString lastGeometrySetting(const QStringList& settingsFrames)
{
    // Goes from the newest frame backwards, since each change of the settings sends another one.
    // The text returned starts at the 02 and runs to the end of the frame; it is empty if no frame
    // matches.
    for (auto frame = settingsFrames.crbegin(); frame != settingsFrames.crend(); ++frame) {
        const int at = frame->indexOf(" 02 ");
        if (frame->startsWith("00 05") && at >= 0)
            return frame->mid(at + 1);
    }
    return {};
}

// Each change of scaling or DPI must send a new monitor layout on the channel and a new desktop
// size in the session's settings. The DPI setting chooses how the millimetres come about: 0 takes
// the screen's own DPI, -1 leaves them out, and a positive value is used as it is.
TEST_F(MultiWindowChannelTest, TheMonitorLayoutAndDesktopSizeFollowScreensScalingAndDpi)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The numbers expected further down depend on this one screen. Checking it first makes a
    // differently configured X server fail here and not in an arithmetic that looks wrong.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    ASSERT_EQ(screen->availableGeometry(), QRect(0, 0, 1920, 960));
    ASSERT_EQ(int(screen->physicalDotsPerInchX()), 96);
    ASSERT_EQ(int(screen->physicalDotsPerInchY()), 96);
    ASSERT_EQ(master->dpi(), 0);

    // Once for the screen when the channel opens.
    ASSERT_TRUE(waitForChannelFrames("multiwindow", "MonitorLayout", 1));
    ASSERT_TRUE(flushClient());
    EXPECT_EQ(channelFrames("multiwindow", "MonitorLayout").last().value("monitors"), oneMonitor(0, 0, 1920, 960));
    // 1920 x 960 pixels at 96 DPI: 508 x 254 mm.
    EXPECT_EQ(lastGeometrySetting(receivedHex(0, SettingsId)), "02 80 07 C0 03 FC 01 00 00 FE 00 00 00");

    const auto layouts = [&] { return channelFrames("multiwindow", "MonitorLayout").size(); };
    // Counted before the change, so that the wait asks for one layout more than there was and an
    // earlier one cannot satisfy it.
    int before = layouts();
    master->setDpi(-1);
    ASSERT_TRUE(waitForChannelFrames("multiwindow", "MonitorLayout", before + 1));
    EXPECT_EQ(lastGeometrySetting(receivedHex(0, SettingsId)), "02 80 07 C0 03");

    before = layouts();
    master->setScalingFactor(0.5);
    ASSERT_TRUE(waitForChannelFrames("multiwindow", "MonitorLayout", before + 1));
    EXPECT_EQ(channelFrames("multiwindow", "MonitorLayout").last().value("monitors"), oneMonitor(0, 0, 960, 480));
    // Low byte first: C0 03 is 960 and E0 01 is 480, the screen at half its size in server pixels.
    // The blob ends there, because the DPI of -1 is still set.
    EXPECT_EQ(lastGeometrySetting(receivedHex(0, SettingsId)), "02 C0 03 E0 01");

    before = layouts();
    master->setDpi(120);
    ASSERT_TRUE(waitForChannelFrames("multiwindow", "MonitorLayout", before + 1));
    // 960 x 480 pixels at 120 DPI: 203 x 101 mm.
    EXPECT_EQ(lastGeometrySetting(receivedHex(0, SettingsId)), "02 C0 03 E0 01 CB 00 00 00 65 00 00 00");

    // And again after the server's capabilities.
    before = layouts();
    send([](Protocol::Byte number) { return Peer::encodeMultiWindowCapabilities(number, {{1}}); });
    ASSERT_TRUE(waitForChannelFrames("multiwindow", "MonitorLayout", before + 1));
}

// The layout of screens that the test's X server cannot have.
TEST(MonitorLayout, ScreensInServerPixelsAndTheDesktopInMillimetres)
{
    // The computation finds the origin of the desktop through this replaceable global function. It
    // is saved here and put back at the end, as later tests use it too. The checks in between do
    // not leave the test early, so the last line is reached.
    const auto savedOrigin = _getVirtualScreenGeometry;
    const struct {
        const char* what;
        QVector<VnScreenInfo> screens;
        QPoint origin;
        double factor;
        int dpi;
        QVector<QRect> monitors;
        QSize size;
        std::optional<QSize> millimetres;
    } cases[] = {
        {"two screens, the server decides",
         {{{-1920, 0, 1920, 1080}, 96.6, 96.6}, {{0, 0, 1920, 1080}, 110.2, 100.9}},
         {-1920, 0},
         1.0,
         -1,
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {3840, 1080},
         std::nullopt},
        {"two screens, the largest physical DPI",
         {{{-1920, 0, 1920, 1080}, 96.6, 96.6}, {{0, 0, 1920, 1080}, 110.2, 100.9}},
         {-1920, 0},
         1.0,
         0,
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {3840, 1080},
         QSize(886, 274)},
        {"a DPI setting for both axes",
         {{{-1920, 0, 1920, 1080}, 96.6, 96.6}, {{0, 0, 1920, 1080}, 110.2, 100.9}},
         {-1920, 0},
         1.0,
         120,
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {3840, 1080},
         QSize(812, 228)},
        {"no physical DPI to go by",
         {{{0, 0, 1280, 1024}, 0, 0.5}},
         {0, 0},
         1.0,
         0,
         {{0, 0, 1280, 1024}},
         {1280, 1024},
         std::nullopt},
        {"a screen that reports nonsense",
         {{{0, 0, 1280, 1024}, qQNaN(), 96}, {{1280, 0, 100, 100}, -5, 1e300}},
         {0, 0},
         1.0,
         0,
         {{0, 0, 1280, 1024}, {1280, 0, 100, 100}},
         {1380, 1024},
         std::nullopt},
        {"zoomed out, the panel's taskbar left out",
         {{{0, 0, 1920, 1040}, 96, 96}},
         {0, 0},
         0.5,
         0,
         {{0, 0, 960, 520}},
         {960, 520},
         QSize(254, 137)},
        {"a screen right of the origin with a gap",
         {{{100, 50, 800, 600}, 96, 96}},
         {0, 0},
         1.0,
         -1,
         {{100, 50, 800, 600}},
         {900, 650},
         std::nullopt},
        {"no screens", {}, {0, 0}, 1.0, 0, {}, {0, 0}, std::nullopt},
    };
    // Taking the case with the largest DPI: the fractions are cut first, 110.2 to 110 and 100.9 to
    // 100, then 3840 * 25.4 / 110 gives 886 and 1080 * 25.4 / 100 gives 274. With the setting of
    // 120 it is 812 and 228. The left screen's x of -1920 becomes 0 once the origin is subtracted.
    for (const auto& c : cases) {
        _getVirtualScreenGeometry = [&] { return QRect(c.origin, QSize(1, 1)); };
        const VnMonitorLayout layout = computeMonitorLayout(c.screens, c.factor, c.dpi);
        // Monitors are relative to the desktop's origin, but a gap before the first one remains:
        // the screen at (100, 50) with 800 x 600 keeps its place, and the desktop reaches to its
        // far edges, 900 x 650.
        EXPECT_EQ(layout.monitors, c.monitors) << c.what;
        EXPECT_EQ(layout.desktopSize, c.size) << c.what;
        EXPECT_EQ(layout.millimetres, c.millimetres) << c.what;
    }
    _getVirtualScreenGeometry = savedOrigin;
}

}  // namespace
