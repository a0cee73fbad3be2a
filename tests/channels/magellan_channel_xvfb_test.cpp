// The 3D-mouse channel with the real filter window, which a fake daemon of
// the test's own feeds through the test's X server, against the test peer
// as the server.

#include "channels/VnMagellanChannel.h"
#include "session/MagellanMonitor.h"
#include "tests/channels/ChannelSession.h"
#include "tests/peer/MagellanFrames.h"
#include "tests/session/magellan_test_support.h"
#include "windows/RdpWidget.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ChannelTest::ChannelSessionTest;
using MagellanTest::FakeDaemon;

// Feeds motion and button events from a fake daemon through a real event filter window and checks
// which frames the client sends to the test peer. An event travels from the daemon to the filter's
// registered window, out through gotMove or gotKeys, and over the channel as a Move or Keys frame,
// which magellanLog renders as text. The daemon has to run before the filter starts, and the
// session starts last. Tests wait with filterPassedOn before they judge the log, since an empty
// log means little until the filter has handed the event on.
class MagellanChannelTest : public ChannelSessionTest {
protected:
    void SetUp() override
    {
        ChannelSessionTest::SetUp();
        ASSERT_TRUE(daemon.ok());
        daemon.start();
        filter = MagellanTest::startEventFilter();
        ASSERT_NE(filter, nullptr);
        to = daemon.registeredWindow();
        ASSERT_NE(to, XCB_WINDOW_NONE);
        // Both spies start before the session, so their counts run from the first event of the
        // test. That is why filterPassedOn takes totals, not increments.
        filterEvents = std::make_unique<QSignalSpy>(filter, &MagellanEventFilter::gotMove);
        filterKeys = std::make_unique<QSignalSpy>(filter, &MagellanEventFilter::gotKeys);

        startPeer();
        startSession();
        channel = waitForChannel<VnMagellanChannel>();
        ASSERT_NE(channel, nullptr);
        sessionWindow = std::make_unique<RdpWidget>(master.get(), 7, nullptr, Qt::Window);
    }

    void TearDown() override
    {
        // The window was built on the controller, so it goes before the base class tears the
        // session down. The fixture's share of the channel is dropped for the same reason.
        sessionWindow.reset();
        channel.reset();
        ChannelSessionTest::TearDown();
        MagellanTest::quitApplicationOnce();
    }

    static bool activate(QWidget& window)
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    void serverSendsReady()
    {
        serverSends("magellan", [](Protocol::Byte number) { return Peer::encodeMagellanReady(number); });
    }

    // Returns once the filter window has passed on `moves` motion and `keys`
    // button events in all.
    bool filterPassedOn(int moves, int keys)
    {
        return waitFor([&] { return filterEvents->size() >= moves && filterKeys->size() >= keys; });
    }

    // What the client sent on the channel, a line a frame.
    QStringList magellanLog() const
    {
        QStringList lines;
        for (const QJsonObject& frame : channelFrames("magellan")) {
            // A key the frame lacks reads as 0, and numbers print without decimals so that lines
            // compare as plain text.
            const auto value = [&](const char* key) { return QString::number(frame.value(key).toDouble(), 'f', 0); };
            if (frame.value("message") == "Move")
                lines.append(QStringLiteral("Move %1 %2 %3 %4 %5 %6 / %7")
                                 .arg(value("x"), value("y"), value("z"), value("rx"), value("ry"), value("rz"),
                                      value("period")));
            else
                lines.append(frame.value("message").toString() + " " + value("buttons"));
        }
        return lines;
    }

    FakeDaemon daemon;
    MagellanEventFilter* filter = nullptr;
    xcb_window_t to = XCB_WINDOW_NONE;
    std::unique_ptr<QSignalSpy> filterEvents;
    std::unique_ptr<QSignalSpy> filterKeys;
    std::shared_ptr<VnMagellanChannel> channel;
    std::unique_ptr<RdpWidget> sessionWindow;
    QWidget elsewhere;
};

TEST_F(MagellanChannelTest, NothingGoesBeforeTheServerIsReadyNorWhileTheSessionLacksTheFocus)
{
    ASSERT_TRUE(activate(*sessionWindow));
    ASSERT_TRUE(master->hasFocus());
    daemon.move(to, {5, 0, 0, 0, 0, 0}, 1);
    daemon.button(to, false, 3);
    ASSERT_TRUE(filterPassedOn(1, 1));

    // Ready while another window has the focus: the monitor waits.
    ASSERT_TRUE(activate(elsewhere));
    ASSERT_FALSE(master->hasFocus());
    // The spy has to exist before the server sends its message, or the one signal expected below
    // would be missed.
    QSignalSpy ready(channel.get(), &VnMagellanChannel::ready);
    serverSendsReady();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(channel->isReady());
    EXPECT_EQ(ready.count(), 1);
    daemon.move(to, {6, 0, 0, 0, 0, 0}, 1);
    daemon.button(to, false, 3);
    ASSERT_TRUE(filterPassedOn(2, 2));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(magellanLog().isEmpty());

    // With the focus it goes.
    ASSERT_TRUE(activate(*sessionWindow));
    daemon.move(to, {7, 0, 0, 0, 0, 0}, 2);
    ASSERT_TRUE(waitForChannelFrames("magellan", "Move", 1));
    // Comparing the whole log shows that the earlier motions were dropped, not stored: had the 5
    // or the 6 been kept and added, x would be more than 7.
    EXPECT_EQ(magellanLog(), QStringList{"Move 7 0 0 0 0 0 / 2"});
}

TEST_F(MagellanChannelTest, MotionAndButtonsReachTheServerAsTheMonitorSumsThem)
{
    ASSERT_TRUE(activate(*sessionWindow));
    QSignalSpy ready(channel.get(), &VnMagellanChannel::ready);
    serverSendsReady();
    serverSendsReady();  // changes nothing
    ASSERT_TRUE(settle());
    EXPECT_EQ(ready.count(), 1);
    // Two ready messages arrived, so a second monitor here would mean that motion is summed and
    // sent twice.
    const QList<MagellanMonitor*> monitors = channel->findChildren<MagellanMonitor*>();
    ASSERT_EQ(monitors.size(), 1);
    // The monitor's interval follows the mouse quantum.
    const QTimer* interval = monitors.first()->findChild<QTimer*>();
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(interval->interval(), master->mouseQuantum());
    master->setMouseQuantum(420);
    EXPECT_EQ(interval->interval(), 420);

    // The button frames carry a mask of what is held: pressing 0 gives 1, pressing 2 as well gives
    // 5, releasing 0 leaves 4. Button 40 has no bit in it, yet its press and release still send a
    // frame with the mask unchanged, so eight events make eight frames.
    daemon.move(to, {1, -1, 0, 0, 0, 300}, 16);
    daemon.button(to, true, 0);
    daemon.button(to, true, 2);
    daemon.button(to, true, 40);  // beyond what the server hears
    daemon.button(to, false, 0);
    daemon.move(to, {-32768, 32767, 0, 0, 0, 0}, 0);
    daemon.button(to, false, 2);
    daemon.button(to, false, 40);
    ASSERT_TRUE(waitForChannelFrames("magellan", "", 8));
    // The last motion goes out before the next buttons at the latest.
    EXPECT_EQ(magellanLog(), (QStringList{"Move 1 -1 0 0 0 300 / 16", "Keys 1", "Keys 5", "Keys 5", "Keys 4",
                                          "Move -32768 32767 0 0 0 0 / 0", "Keys 0", "Keys 0"}));
    EXPECT_EQ(channel->findChildren<MagellanMonitor*>().size(), 1);
}

}  // namespace
