/*
 * Clicks, disables and measures a toolbar and a notification panel that stand alone, with no
 * session behind them. One table describes the six buttons, and each entry carries a factory that
 * makes a signal spy once a toolbar exists, so one loop can check looks, tab order and signals
 * together. The toolbar fixture clears an environment variable around each test, because it
 * decides whether the diagnostics button shows.
 */
#include "windows/RdpWidgetNotification.h"
#include "windows/RdpWidgetToolbar.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// The toolbar's buttons and signals, and the notification panel's size.

namespace {

// A spy on one of the toolbar's signals, whatever its arguments.
using SpyMaker = std::function<std::unique_ptr<QSignalSpy>(const RdpWidgetToolbar&)>;

// A template because the signals take different arguments. The returned function holds just the
// signal's address and makes the spy later, as the table is built before there is a toolbar; the
// unique_ptr is needed because a QSignalSpy cannot be copied.
template <class Signal>
SpyMaker spyOn(Signal signal)
{
    return [signal](const RdpWidgetToolbar& toolbar) { return std::make_unique<QSignalSpy>(&toolbar, signal); };
}

struct ButtonRow {
    const char* name;
    const char* icon;
    bool checkable;
    const char* toolTip;
    SpyMaker spy;
};

// The order is checked too: it is the tab order, and an entry's index is also the index of its
// spy.
const ButtonRow Buttons[] = {
    {"DisconnectButton", ":/fontawesome/pause.svg", false, "Disconnect the session.",
     spyOn(&RdpWidgetToolbar::clickedDisconnect)},
    {"ResizeButton", ":/fontawesome/resize.svg", true, "Toggle resize mode.", spyOn(&RdpWidgetToolbar::clickedResize)},
    {"FullScreenButton", ":/fontawesome/fullscreen.svg", true, "Toggle fullscreen mode.",
     spyOn(&RdpWidgetToolbar::clickedFullScreen)},
    {"OptionsButton", ":/fontawesome/settings.svg", false, "Adjust session settings.",
     spyOn(&RdpWidgetToolbar::clickedOptions)},
    {"DiagnosticsButton", ":/fontawesome/chart-area.svg", true, "Show diagnostics.",
     spyOn(&RdpWidgetToolbar::clickedDiagnostics)},
    {"SharingButton", ":/fontawesome/users.svg", false, "Share Session", spyOn(&RdpWidgetToolbar::clickedSharing)},
};

QPushButton* button(const RdpWidgetToolbar& toolbar, const char* name)
{
    return toolbar.findChild<QPushButton*>(QLatin1String(name));
}

int shownButtons(const RdpWidgetToolbar& toolbar)
{
    int shown = 0;
    for (const QPushButton* b : toolbar.findChildren<QPushButton*>())
        shown += b->isVisibleTo(&toolbar) ? 1 : 0;
    return shown;
}

class ToolbarTest : public ::testing::Test {
protected:
    // Cleared on both sides, so neither the environment of the run nor an earlier test decides how
    // many buttons show.
    void SetUp() override { qunsetenv("VN_DIAGNOSTICS"); }
    void TearDown() override { qunsetenv("VN_DIAGNOSTICS"); }
};

TEST_F(ToolbarTest, SixFlatIconButtonsEachWithItsSignal)
{
    RdpWidgetToolbar toolbar(nullptr);
    EXPECT_EQ(toolbar.objectName(), QStringLiteral("RdpWidgetToolbar"));
    EXPECT_EQ(toolbar.size(), QSize(318, 56));
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const ButtonRow& row : Buttons) {
        spies.push_back(row.spy(toolbar));
        ASSERT_TRUE(spies.back()->isValid()) << row.name;
    }
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < std::size(Buttons); ++i) {
        const ButtonRow& row = Buttons[i];
        SCOPED_TRACE(row.name);
        QPushButton* const b = button(toolbar, row.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->toolTip(), QLatin1String(row.toolTip));
        EXPECT_EQ(b->isCheckable(), row.checkable);
        EXPECT_TRUE(b->isFlat());
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_EQ(b->property("myFlat"), QVariant(true));
        EXPECT_EQ(b->iconSize(), QSize(24, 24));
        // The icon is the compiled-in picture.
        const QImage drawn = b->icon().pixmap(24, 24).toImage();
        EXPECT_FALSE(drawn.isNull());
        EXPECT_EQ(drawn, QIcon(QLatin1String(row.icon)).pixmap(24, 24).toImage());
        if (previous) {
            EXPECT_EQ(previous->nextInFocusChain(), b);
        }
        previous = b;

        // A click emits the button's own signal, with the new checked state.
        b->click();
        // Counts add up over the loop: after the click on the second button, i = 1, the first two
        // spies hold 1 and the other four 0.
        for (std::size_t j = 0; j < spies.size(); ++j)
            EXPECT_EQ(spies[j]->count(), j <= i ? 1 : 0) << Buttons[j].name;
        // Checkable buttons start unchecked, so the first click has to report true.
        if (row.checkable) {
            EXPECT_EQ(spies[i]->first().value(0), QVariant(true));
        }
    }
}

TEST_F(ToolbarTest, DiagnosticsButtonShowsWhenTheVariableExistsAtAll)
{
    {
        RdpWidgetToolbar toolbar(nullptr);
        toolbar.show();
        EXPECT_EQ(shownButtons(toolbar), 5);
        EXPECT_FALSE(button(toolbar, "DiagnosticsButton")->isVisible());
    }
    // Set before the second toolbar is built; the first one is already gone, so the test makes no
    // claim about a toolbar that is open when the variable changes.
    qputenv("VN_DIAGNOSTICS", "");
    RdpWidgetToolbar toolbar(nullptr);
    toolbar.show();
    EXPECT_EQ(shownButtons(toolbar), 6);
}

TEST_F(ToolbarTest, SettersChangeTheButtonsWithoutASignal)
{
    RdpWidgetToolbar toolbar(nullptr);
    toolbar.show();
    QSignalSpy resized(&toolbar, &RdpWidgetToolbar::clickedResize);
    QSignalSpy fullScreen(&toolbar, &RdpWidgetToolbar::clickedFullScreen);
    QPushButton* const resize = button(toolbar, "ResizeButton");

    toolbar.setResize(true);
    toolbar.setFullScreen(true);
    EXPECT_TRUE(toolbar.isResizeChecked());
    EXPECT_TRUE(button(toolbar, "FullScreenButton")->isChecked());
    EXPECT_EQ(resized.count(), 0);
    EXPECT_EQ(fullScreen.count(), 0);

    // The user's click unchecks it.
    QTest::mouseClick(resize, Qt::LeftButton);
    ASSERT_EQ(resized.count(), 1);
    // takeFirst() empties the spy again, which the count of 0 after the click on the disabled
    // button relies on.
    EXPECT_EQ(resized.takeFirst().value(0), QVariant(false));
    EXPECT_FALSE(toolbar.isResizeChecked());

    // A disabled button does not answer clicks.
    toolbar.setResizeEnabled(false);
    EXPECT_FALSE(resize->isEnabled());
    QTest::mouseClick(resize, Qt::LeftButton);
    EXPECT_EQ(resized.count(), 0);
    EXPECT_FALSE(toolbar.isResizeChecked());
}

TEST(NotificationTest, HeightFollowsTheWrappedTextUpToALimit)
{
    RdpWidgetNotification notification(nullptr);
    EXPECT_EQ(notification.objectName(), QStringLiteral("RdpWidgetNotification"));
    EXPECT_EQ(notification.size(), QSize(300, 25));
    EXPECT_TRUE(notification.testAttribute(Qt::WA_StyledBackground));
    const auto* label = notification.findChild<QLabel*>(QStringLiteral("TextLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Hi!"));

    notification.setText(QStringLiteral("Amy has joined the session."));
    EXPECT_EQ(notification.width(), 300);
    // The label has 300 - 12 = 288 pixels to wrap in, and the same 12 is added to its height: text
    // that wraps to 32 pixels gives a panel of 44.
    EXPECT_EQ(notification.height(), label->heightForWidth(300 - 12) + 12);

    QStringList lines;
    // Forty lines need more than 300 pixels, as even 8 pixels a line makes 320, so the height
    // stops at the limit.
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("User %1 has joined the session.").arg(i);
    notification.setText(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(notification.size(), QSize(300, 300));

    // Names come from the server: markup in them is shown as it is.
    notification.setText(QStringLiteral("<b>Eve</b> has joined the session."));
    // text() returns the same string in any format, so the format check is what shows that the
    // markup is not rendered.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>Eve</b> has joined the session."));
}

}  // namespace
