#include "session/MagellanMonitor.h"
#include "tests/session/magellan_test_support.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

// On an X server where no 3D-mouse daemon has ever run, so that none of the
// daemon's atoms exist (a private Xvfb of scripts/with-xvfb for this program
// alone).

using namespace MagellanTest;

namespace {

// Notes the client messages of one type that reach the application.
class MessageWatch : public QAbstractNativeEventFilter {
public:
    explicit MessageWatch(xcb_atom_t type) : type(type) {}

    bool nativeEventFilter(const QByteArray&, void* message, long*) override
    {
        const auto* event = static_cast<const xcb_client_message_event_t*>(message);
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && event->type == type)
            ++seen;
        return false;
    }

    const xcb_atom_t type;
    int seen = 0;
};

TEST(MagellanWithoutDaemonTest, NothingRegistersAndNothingArrives)
{
    for (const char* name : {"MotionEvent", "ButtonPressEvent", "ButtonReleaseEvent", "CommandEvent"}) {
        unsigned int atom = 1;
        ASSERT_TRUE(getAtom(name, atom)) << name;
        ASSERT_EQ(atom, 0u) << name;
    }

    MagellanEventFilter* filter = startEventFilter();
    ASSERT_NE(filter, nullptr);
    const auto to = static_cast<xcb_window_t>(filter->winId());
    MagellanMonitor monitor(nullptr);
    monitor.setMonitoring(true);
    QSignalSpy moves(&monitor, &MagellanMonitor::gotMove);
    QSignalSpy keys(&monitor, &MagellanMonitor::gotKeys);

    // Every type the filter knows is None here: a message of type None must
    // not pass for one of the daemon's.
    XClient other;
    ASSERT_TRUE(other.ok());
    other.send(to, clientMessage(to, XCB_ATOM_NONE, 16, {0, 0, 3, 4, 5, 6, 7, 8, 9}));
    MessageWatch watch(other.atom("_VARNO_TEST_MARKER"));
    QCoreApplication::instance()->installNativeEventFilter(&watch);
    other.send(to, clientMessage(to, watch.type, 32, {}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.seen == 1; }, 5000));
    QCoreApplication::instance()->removeNativeEventFilter(&watch);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(moves.size(), 0);
    EXPECT_EQ(keys.size(), 0);

    quitApplicationOnce();
    EXPECT_EQ(MagellanEventFilter::instance(), nullptr);
}

}  // namespace
