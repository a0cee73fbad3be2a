/*
 * Runs the filter window against a fake daemon over a live X connection and checks both
 * directions: what the filter sends the daemon, and what the daemon's messages become in a
 * monitor. Each test sets up the daemon's name and property before the filter is built, then reads
 * what arrived or sends to the registered window. The monitor's output collects in the fixture's
 * log, in order. The application handles its messages only while a Qt wait runs the event loop, so
 * tests send first and then wait for a known count.
 */
#include "session/MagellanMonitor.h"
#include "tests/session/MagellanMonitorLog.h"
#include "tests/session/magellan_test_support.h"
#include "tests/support/bytes.h"

#include <QSignalSpy>
#include <QTest>
#include <QX11Info>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The whole exchange between the filter window and a fake 3D-mouse daemon,
// carried by the private Xvfb server of scripts/with-xvfb.

using namespace MagellanTest;
using TestSupport::concat;
using TestSupport::hex;
using TestSupport::toHex;

namespace {

constexpr int WaitMsecs = 5000;

std::vector<char> littleEndian32(std::uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

std::vector<char> littleEndian16(std::uint16_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8)};
}

// Makes a received event comparable with a hand-built one by clearing what the transport adds: a
// first byte of 0xA1 becomes 0x21, and the sequence number in bytes 2 and 3 becomes zero.
std::vector<char> bytesOf(const xcb_client_message_event_t& message)
{
    std::vector<char> bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    bytes[0] = static_cast<char>(bytes[0] & 0x7F);  // the server marks events sent by clients
    bytes[2] = bytes[3] = 0;                        // and numbers them for the receiver
    return bytes;
}

// The set-window command naming `window`, as the daemon receives it.
std::vector<char> setWindowCommand(xcb_window_t window, xcb_atom_t commandAtom)
{
    // The parts add up to the 32 bytes of an X event: 4 + 4 + 4 + 2 + 2 + 2 + 14. The window
    // appears twice, and 0x00200003 is 03 00 20 00 as one 32-bit value but 20 00 03 00 as two
    // words, high half first.
    return concat({hex("21 10 00 00"), littleEndian32(window), littleEndian32(commandAtom),
                   littleEndian16(static_cast<std::uint16_t>(window >> 16)),
                   littleEndian16(static_cast<std::uint16_t>(window & 0xFFFF)), hex("2F 6C"),
                   std::vector<char>(14, 0)});
}

// The session's focus as the monitor's owner passes it on.
class FocusSource : public QObject {
    Q_OBJECT

public:
    void set(bool focus) { emit focusChanged(focus); }

signals:
    void focusChanged(bool focus);
};

class MagellanXvfbTest : public testing::Test {
protected:
    // Runs after the test body's locals, such as the daemon and the monitor, are gone. It quits
    // even if the test already did, so that no filter window is carried into the next test.
    void TearDown() override
    {
        quitApplicationOnce();
        EXPECT_EQ(MagellanEventFilter::instance(), nullptr);
    }

    // A monitor that follows `focus`, as the 3D-mouse channel wires it;
    // intervals end only through buttons and the loss of focus.
    std::unique_ptr<MagellanMonitor> followingMonitor()
    {
        auto monitor = std::make_unique<MagellanMonitor>(nullptr);
        monitor->setUpdateMinimum(3600 * 1000);
        QObject::connect(&focus, &FocusSource::focusChanged, monitor.get(), &MagellanMonitor::setMonitoring);
        record(*monitor, log);
        return monitor;
    }

    bool waitForLog(std::size_t size)
    {
        // Accepts more entries than asked for, so a surplus ends the wait at once and shows up
        // when the test compares the whole log.
        return QTest::qWaitFor([&] { return log.size() >= size; }, WaitMsecs);
    }

    FocusSource focus;
    std::vector<std::string> log;
};

TEST_F(MagellanXvfbTest, RegistersWithTheDaemonAndWithdrawsWhenQuitting)
{
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.ok());
    daemon.start();

    setupEventFilterHandlers();
    EXPECT_EQ(MagellanEventFilter::instance(), nullptr);  // built once the event loop runs
    ASSERT_TRUE(QTest::qWaitFor([] { return MagellanEventFilter::instance() != nullptr; }, WaitMsecs));
    MagellanEventFilter* filter = MagellanEventFilter::instance();
    EXPECT_FALSE(filter->isVisible());
    const auto filterWindow = static_cast<xcb_window_t>(filter->winId());

    auto messages = daemon.received();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].response_type & 0x80, 0);  // sent by a client
    EXPECT_EQ(toHex(bytesOf(messages[0])), toHex(setWindowCommand(filterWindow, daemon.commandAtom)));

    // Quitting names the root window in its place.
    quitApplicationOnce();
    EXPECT_EQ(MagellanEventFilter::instance(), nullptr);
    // Reading consumes, so this holds only what quitting sent, not the registration read above.
    messages = daemon.received();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(toHex(bytesOf(messages[0])), toHex(setWindowCommand(QX11Info::appRootWindow(), daemon.commandAtom)));
}

TEST_F(MagellanXvfbTest, RegistersOnlyWithAWindowNamedAsTheDaemon)
{
    enum Publish { Daemon, Nothing, AsFourBytes, AsTwoWindows, AsTwoWords, Unused };
    // The rows after the first two each fail on the property, the window it names or that window's
    // name. The second row gives its length as 20 (15 characters, the NUL and 4 more) because a
    // plain literal would end at the NUL; it still has to register.
    const struct {
        const char* name;
        Publish publish;
        std::string windowName;
        const char* nameType;
        bool registers;
    } cases[] = {
        {"the daemon", Daemon, "Magellan Window", "STRING", true},
        {"a name with a NUL and more after it", Daemon, std::string("Magellan Window\0more", 20), "STRING", true},
        {"no property", Nothing, "Magellan Window", "STRING", false},
        {"the id as four 8-bit items", AsFourBytes, "Magellan Window", "STRING", false},
        {"two 32-bit items", AsTwoWindows, "Magellan Window", "STRING", false},
        {"the id as two 16-bit items", AsTwoWords, "Magellan Window", "STRING", false},
        {"a window that does not exist", Unused, "Magellan Window", "STRING", false},
        {"another name", Daemon, "Other Window", "STRING", false},
        {"a longer name", Daemon, "Magellan Windows", "STRING", false},
        {"a name that goes on", Daemon, "Magellan Window and more", "STRING", false},
        {"a shorter name", Daemon, "Magellan", "STRING", false},
        {"no name", Daemon, "", "STRING", false},
        {"the name in another type", Daemon, "Magellan Window", "UTF8_STRING", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon;
        ASSERT_TRUE(daemon.ok());
        if (!c.windowName.empty())
            daemon.name(c.windowName, daemon.x.atom(c.nameType));
        const std::uint32_t twice[] = {daemon.window, daemon.window};
        switch (c.publish) {
            case Daemon:
                daemon.publish(daemon.window);
                break;
            case Nothing:
                // Properties of the root window outlast the client that set them, so the id from
                // an earlier case has to be removed here.
                daemon.x.deleteProperty(daemon.x.root(), daemon.commandAtom);
                break;
            case AsFourBytes:
                daemon.x.setProperty(daemon.x.root(), daemon.commandAtom, XCB_ATOM_STRING, 8, &daemon.window, 4);
                break;
            case AsTwoWindows:
                daemon.x.setProperty(daemon.x.root(), daemon.commandAtom, XCB_ATOM_WINDOW, 32, twice, 2);
                break;
            case AsTwoWords:
                daemon.x.setProperty(daemon.x.root(), daemon.commandAtom, XCB_ATOM_INTEGER, 16, &daemon.window, 2);
                break;
            case Unused:
                daemon.publish(daemon.x.unusedWindowId());
                break;
        }

        ASSERT_NE(startEventFilter(), nullptr);
        // A zero here needs no delay to be conclusive: received() waits for a marker that follows
        // whatever the application sent.
        EXPECT_EQ(daemon.received().size(), c.registers ? 1u : 0u);
        quitApplicationOnce();
        EXPECT_EQ(daemon.received().size(), c.registers ? 1u : 0u);
        // An X error about a missing window must not cost the application its connection. This
        // call reports a broken connection, not single failed requests.
        EXPECT_EQ(xcb_connection_has_error(QX11Info::connection()), 0);
    }
}

TEST_F(MagellanXvfbTest, MotionAndButtonsReachTheMonitorWhileTheSessionHasTheFocus)
{
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.ok());
    daemon.start();
    MagellanEventFilter* filter = startEventFilter();
    ASSERT_NE(filter, nullptr);
    const xcb_window_t to = daemon.registeredWindow();
    ASSERT_NE(to, XCB_WINDOW_NONE);
    QSignalSpy filterMoves(filter, &MagellanEventFilter::gotMove);

    const auto monitor = followingMonitor();
    focus.set(false);
    daemon.move(to, {5, 0, 0, 0, 0, 0}, 1);
    // The filter reports motion whatever the focus, so its signal shows that the message came
    // through and that the empty log is the monitor's doing.
    ASSERT_TRUE(filterMoves.wait(WaitMsecs));
    EXPECT_EQ(filterMoves.at(0).at(0).value<ushort>(), 5);
    EXPECT_TRUE(log.empty());

    focus.set(true);
    focus.set(true);  // still one connection: nothing counts twice
    daemon.move(to, {100, -100, 7, -7, 30000, -30000}, 16);
    daemon.move(to, {1, 2, 3, 4, 5, 6}, 8);
    daemon.move(to, {1, 2, 3, 4, 5, 6}, 8);
    daemon.button(to, true, 3);
    daemon.button(to, true, 1);
    daemon.button(to, false, 3);
    daemon.button(to, true, 104);  // bit 40
    daemon.move(to, {0, 0, 0, 0, 0, 9}, 4);
    ASSERT_TRUE(waitForLog(6));
    // The last motion leaves no log entry while it is pending, so the filter's count tells that it
    // arrived: one before the focus and four since.
    ASSERT_TRUE(QTest::qWaitFor([&] { return filterMoves.size() == 5; }, WaitMsecs));
    focus.set(false);  // sends the pending motion

    daemon.move(to, {50, 0, 0, 0, 0, 0}, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filterMoves.size() == 6; }, WaitMsecs));
    // The first motion stands alone; the two of period 8 are summed into one of 16. Button 3 is 1
    // << 3 = 0x8, button 1 adds 0x2 to give 0xa, and releasing 3 leaves 0x2. Button 104 falls on
    // bit 104 - 64 = 40. The motion of 50 came without the focus and is absent.
    const std::vector<std::string> expected = {
        moveText(100, -100, 7, -7, 30000, -30000, 16),
        moveText(2, 4, 6, 8, 10, 12, 16),
        "keys 0x8",
        "keys 0xa",
        "keys 0x2",
        "keys 0x10000000002",
        moveText(0, 0, 0, 0, 0, 9, 4),
    };
    EXPECT_EQ(log, expected);
}

TEST_F(MagellanXvfbTest, ForeignAndMalformedMessagesAreIgnored)
{
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.ok());
    daemon.start();
    MagellanEventFilter* filter = startEventFilter();
    ASSERT_NE(filter, nullptr);
    const xcb_window_t to = daemon.registeredWindow();
    ASSERT_NE(to, XCB_WINDOW_NONE);
    const auto monitor = followingMonitor();
    focus.set(true);

    // Sent by another client, on its own connection.
    XClient other;
    ASSERT_TRUE(other.ok());
    // Laid out like a real motion: two leading words, six axes from 5 to 10 and the period 11. If
    // a message were accepted, these values would show in the log.
    const std::initializer_list<std::uint16_t> words = {0, 0, 5, 6, 7, 8, 9, 10, 11};
    const struct {
        const char* name;
        xcb_atom_t type;
        std::uint8_t format;
    } cases[] = {
        {"a type of its own", other.atom("_VARNO_TEST_FOREIGN"), 16},
        {"no type", XCB_ATOM_NONE, 16},
        {"the daemon's command type", daemon.commandAtom, 16},
        {"motion in 8-bit data", daemon.motionAtom, 8},
        {"motion in 32-bit data", daemon.motionAtom, 32},
        {"a press in 32-bit data", daemon.pressAtom, 32},
        {"a release in 8-bit data", daemon.releaseAtom, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        other.send(to, clientMessage(to, c.type, c.format, words));
    }
    // The event loop has not run since the foreign messages went out, so a spy made now still sees
    // whatever the filter makes of them.
    QSignalSpy filterKeys(filter, &MagellanEventFilter::gotKeys);
    // send() returns only after the server has handled the message, so these valid ones queue
    // behind all the foreign ones. Once they are logged, the others have been dealt with.
    daemon.move(to, {3, 0, 0, 0, 0, 0}, 1);
    daemon.button(to, true, 0);
    ASSERT_TRUE(waitForLog(2));
    EXPECT_EQ(log, (std::vector<std::string>{moveText(3, 0, 0, 0, 0, 0, 1), "keys 0x1"}));
    EXPECT_EQ(filterKeys.size(), 1);
}

}  // namespace

#include "magellan_monitor_xvfb_test.moc"
