#include "session/RdpBasic.h"
#include "session/RdpMaster.h"
#include "tests/session/InputFrames.h"
#include "tests/support/qt_printers.h"
#include "windows/RdpLogDialog.h"

#include <QCursor>
#include <QSignalSpy>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <climits>

// What the desktop surface makes of the views' key and mouse records, as the
// test peer receives it. Rootless sessions, so that no desktop window takes
// the focus and adds keyboard resets of its own.

namespace {

using SessionTest::startController;

RdpMouseEvent mouse(int x, int y, Qt::MouseButtons buttons = Qt::NoButton)
{
    return RdpMouseEvent{QPoint(x, y), int(buttons)};
}

RdpKeyEvent key(std::uint64_t keysym, std::uint64_t nativeScanCode)
{
    RdpKeyEvent event;
    event.nativeVirtualKey = keysym;
    event.nativeScanCode = nativeScanCode;
    return event;
}

class InputTest : public SessionTest::InputSessionTest {
protected:
    SessionTest::Controller startSession(const char* scenario = "{}")
    {
        startPeer(scenario);
        auto start = sessionStart();
        start.geometry = QStringLiteral("rootless");
        return startController(start);
    }
};

TEST_F(InputTest, ButtonsTravelAsTheSetStillHeld)
{
    auto master = startSession();
    ASSERT_TRUE(waitForMainSequence());
    RdpBasic& desktop = *master->basic();

    desktop.handleMousePress(mouse(10, 20, Qt::LeftButton));
    desktop.handleMousePress(mouse(10, 20, Qt::LeftButton | Qt::RightButton));
    desktop.handleMouseRelease(mouse(10, 20, Qt::RightButton));
    desktop.handleMousePress(mouse(10, 20, Qt::RightButton | Qt::MiddleButton));
    // Buttons beyond the three are not carried: the byte stays as it was.
    desktop.handleMousePress(mouse(10, 20, Qt::RightButton | Qt::MiddleButton | Qt::BackButton));
    desktop.handleMouseRelease(mouse(300, 400));
    // A move whose buttons differ from the last ones counts as a press.
    desktop.handleMouseMove(mouse(5, 6, Qt::ForwardButton));
    // Only the low 16 bits of a coordinate travel.
    desktop.handleMousePress(mouse(65536 + 5, 2, Qt::LeftButton));

    const QStringList expected = {
        QStringLiteral("00 16 0A 00 14 00 01"), QStringLiteral("00 16 0A 00 14 00 05"),
        QStringLiteral("00 16 0A 00 14 00 04"), QStringLiteral("00 16 0A 00 14 00 06"),
        QStringLiteral("00 16 0A 00 14 00 06"), QStringLiteral("00 16 2C 01 90 01 00"),
        QStringLiteral("00 16 05 00 06 00 00"), QStringLiteral("00 16 05 00 02 00 01"),
    };
    ASSERT_TRUE(waitForInput(0, expected.size()));
    EXPECT_EQ(inputFrames(), expected);
}

TEST_F(InputTest, MovesWithinOneQuantumCollapseIntoTheLatest)
{
    auto master = startSession();
    ASSERT_TRUE(waitForMainSequence());
    RdpBasic& desktop = *master->basic();

    // The first move after a quiet spell goes at once, the rest of the
    // quantum's moves as one when it ends; a move to where the last one went
    // sends nothing.
    desktop.handleMouseMove(mouse(1, 1));
    desktop.handleMouseMove(mouse(2, 2));
    desktop.handleMouseMove(mouse(3, 3));
    ASSERT_TRUE(waitForInput(0, 2));
    desktop.handleMouseMove(mouse(3, 3));
    desktop.handleMousePress(mouse(3, 3, Qt::LeftButton));
    ASSERT_TRUE(waitForInput(0, 3));
    EXPECT_EQ(inputFrames(), (QStringList{QStringLiteral("00 15 01 00 01 00"), QStringLiteral("00 15 03 00 03 00"),
                                          QStringLiteral("00 16 03 00 03 00 01")}));
}

TEST_F(InputTest, QuantumOfZeroCollapsesTheMovesOfOnePass)
{
    auto master = startSession();
    master->setMouseQuantum(0);
    ASSERT_TRUE(waitForMainSequence());
    RdpBasic& desktop = *master->basic();
    desktop.handleMouseMove(mouse(10, 10));
    desktop.handleMouseMove(mouse(11, 11));
    desktop.handleMouseMove(mouse(12, 12));
    ASSERT_TRUE(waitForInput(0, 2));
    desktop.handleMousePress(mouse(12, 12, Qt::LeftButton));
    ASSERT_TRUE(waitForInput(0, 3));
    EXPECT_EQ(inputFrames(), (QStringList{QStringLiteral("00 15 0A 00 0A 00"), QStringLiteral("00 15 0C 00 0C 00"),
                                          QStringLiteral("00 16 0C 00 0C 00 01")}));
}

TEST_F(InputTest, WheelTravelsTheOtherWayRoundAndSaturates)
{
    auto master = startSession();
    ASSERT_TRUE(waitForMainSequence());
    const std::pair<int, const char*> cases[] = {
        {120, "88 FF"},      // away from the user: negative on the wire
        {-240, "F0 00"},     //
        {0, "00 00"},        //
        {40000, "01 80"},    // -32767, not the sign flip of a 16-bit cut
        {-40000, "FF 7F"},   // 32767
        {INT_MIN, "FF 7F"},  // negating it overflows nothing
        {INT_MAX, "01 80"},  //
        {-32767, "FF 7F"},   //
        {32768, "01 80"},    //
    };
    for (const auto& [delta, wire] : cases)
        master->basic()->handleWheel(QPoint(7, 8), delta);
    ASSERT_TRUE(waitForInput(0, int(std::size(cases))));
    QStringList expected;
    for (const auto& [delta, wire] : cases)
        expected << QStringLiteral("00 18 07 00 08 00 ") + QLatin1String(wire);
    EXPECT_EQ(inputFrames(), expected);
}

TEST_F(InputTest, InputBeforeTheSessionIsEstablishedIsDroppedYetRemembered)
{
    auto master = startSession();
    RdpBasic& desktop = *master->basic();
    desktop.handleKeyPress(key(0x61, 38));
    desktop.handleMouseMove(mouse(40, 50));
    desktop.handleWheel(QPoint(40, 50), 120);
    ASSERT_TRUE(waitForMainSequence());

    // The last position seen before counts as sent.
    desktop.handleMouseMove(mouse(40, 50));
    desktop.handleMouseMove(mouse(41, 50));
    ASSERT_TRUE(waitForInput(0, 1));
    desktop.handleMousePress(mouse(41, 50, Qt::LeftButton));
    ASSERT_TRUE(waitForInput(0, 2));
    EXPECT_EQ(inputFrames(),
              (QStringList{QStringLiteral("00 15 29 00 32 00"), QStringLiteral("00 16 29 00 32 00 01")}));
}

// The keyboard map comes from the test's X server, whose keys have the evdev
// names: keycode 38 is AC01, 114 RGHT; keycode 8 has no name.
TEST_F(InputTest, KeysTravelAsScancodesOfTheKeyboardMap)
{
    qputenv("VARNO_ENABLE_SESSION_LOGGING", "1");
    auto master = startSession();
    qunsetenv("VARNO_ENABLE_SESSION_LOGGING");
    ASSERT_NE(master->log(), nullptr);
    ASSERT_TRUE(waitForMainSequence());
    RdpBasic& desktop = *master->basic();

    desktop.handleKeyPress(key(0x61, 38));
    desktop.handleKeyRelease(key(0x61, 38));
    desktop.handleKeyPress(key(0x61, 0x100 + 38));  // only the low byte is the keycode
    desktop.handleKeyPress(key(0xff53, 114));
    desktop.handleKeyRelease(key(0xff53, 114));
    desktop.handleKeyPress(key(0, 8));  // no scancode: 0 goes all the same
    RdpKeyEvent repeated = key(0x61, 38);
    repeated.autoRepeat = true;
    desktop.handleKeyPress(repeated);

    const QStringList expected = {
        QStringLiteral("00 12 1E 00"), QStringLiteral("00 13 1E 00"), QStringLiteral("00 12 1E 00"),
        QStringLiteral("00 12 4D 01"), QStringLiteral("00 13 4D 01"), QStringLiteral("00 12 00 00"),
        QStringLiteral("00 12 1E 00"),
    };
    ASSERT_TRUE(waitForInput(0, expected.size()));
    EXPECT_EQ(inputFrames(), expected);

    const QString log = master->log()->findChild<QTextBrowser*>()->toPlainText();
    EXPECT_TRUE(
        log.startsWith(QStringLiteral("GOT KEYDOWN: 97\n    SCANCODE: 30\n\n"
                                      "GOT KEYUP: 97\n    SCANCODE: 30\n\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("GOT KEYUP: 65363\n    SCANCODE: 333\n\n"))) << log.toStdString();
}

// The peer goes on to its next shapes each time the client sends the key
// down of the next marker.
class PointerTest : public InputTest {
protected:
    static constexpr const char* Shapes = R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 1}},
        {"step": "pointer-create", "id": 3, "hotspotX": 2, "hotspotY": 3, "width": 16, "height": 24,
         "color": "#ff0000"},

        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 2}},
        {"step": "pointer-cached", "id": 9},
        {"step": "pointer-hide"},

        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 3}},
        {"step": "pointer-cached", "id": 3},
        {"step": "pointer-create", "id": 0, "hotspotX": 40, "hotspotY": 1, "width": 8, "height": 8,
         "color": "#0000ff"},
        {"step": "pointer-system"},

        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 4}},
        {"step": "pointer-cached", "id": 3},
        {"step": "pointer-create", "id": 3, "hex": "89 50 4E 47 00 01"}
    ]})";

    // One line per emitted shape: "default", or "picture WxH at X,Y".
    static QString describe(const QCursor& cursor)
    {
        if (cursor.shape() != Qt::BitmapCursor)
            return cursor.shape() == Qt::ArrowCursor ? QStringLiteral("default") : QStringLiteral("other");
        return QStringLiteral("picture %1x%2 at %3,%4")
            .arg(cursor.pixmap().width())
            .arg(cursor.pixmap().height())
            .arg(cursor.hotSpot().x())
            .arg(cursor.hotSpot().y());
    }
};

TEST_F(PointerTest, ShapesAreCachedAndSelected)
{
    auto master = startSession(Shapes);
    RdpBasic& desktop = *master->basic();
    QStringList shapes;
    QObject::connect(&desktop, &RdpBasic::currentCursorChanged,
                     [&shapes](const QCursor& cursor) { shapes << describe(cursor); });
    ASSERT_TRUE(waitForMainSequence());
    // A second report of the session being up wires nothing twice.
    emit master->connectedChanged(true);
    EXPECT_EQ(describe(desktop.currentCursor()), QStringLiteral("default"));

    // The views follow the newest pointer: messages that came while the GUI
    // was busy show what the last of them leaves, once.
    const auto lastShown = [&shapes] { return shapes.isEmpty() ? QString() : shapes.last(); };
    master->sendKeyboardEvent(1, true);
    ASSERT_TRUE(waitFor([&] { return !shapes.isEmpty(); }));
    EXPECT_EQ(shapes, QStringList{QStringLiteral("picture 16x24 at 2,3")});
    EXPECT_EQ(describe(desktop.currentCursor()), QStringLiteral("picture 16x24 at 2,3"));

    // An id never created changes nothing; a hidden server pointer shows the
    // local default, not a blank.
    shapes.clear();
    master->sendKeyboardEvent(2, true);
    ASSERT_TRUE(waitFor([&] { return lastShown() == QLatin1String("default"); })) << shapes.join(", ").toStdString();

    // The system pointer is the default, even while a shape is cached under
    // id 0, which then is the shape in use as far as the cache goes. The hot
    // spot is kept within the picture.
    shapes.clear();
    master->sendKeyboardEvent(3, true);
    ASSERT_TRUE(waitFor([&] { return lastShown() == QLatin1String("default"); })) << shapes.join(", ").toStdString();
    EXPECT_EQ(describe(desktop.currentCursor()), QStringLiteral("picture 8x8 at 7,1"));

    // A shape whose picture does not read is dropped: the views fall back to
    // the default (and the cache to its shape under id 0).
    shapes.clear();
    master->sendKeyboardEvent(4, true);
    ASSERT_TRUE(waitFor([&] { return lastShown() == QLatin1String("default"); })) << shapes.join(", ").toStdString();
    EXPECT_EQ(describe(desktop.currentCursor()), QStringLiteral("picture 8x8 at 7,1"));
}

}  // namespace
