/*
 * Checks a list that finds windows by id, and two free helpers that activate a widget's window and
 * clear its hover state, using real widgets on an X server. The list tests watch the windows from
 * outside, through QPointer or unique_ptr, because removal only schedules a deletion that a
 * separate pass carries out. The activation tests share a fixture of two top-level windows and
 * read the stacking back from the X server.
 */
#include "windows/RdpWidget.h"
#include "windows/RdpWidgetList.h"
#include "windows/WidgetHelpers.h"

#include <QApplication>
#include <QTest>
#include <QX11Info>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <memory>

// Runs on the private Xvfb server of scripts/with-xvfb, without a window
// manager: stacking and activation are the X server's own.

namespace {

// Carries out pending deleteLater() calls. The list tests run no event loop, so naming the event
// type here is what gets them delivered.
void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

RdpWidget* newWindow(unsigned int id)
{
    return new RdpWidget(nullptr, id, nullptr, Qt::Window);
}

TEST(RegistryTest, FirstWindowKeepsItsId)
{
    RdpWidgetList list(nullptr, nullptr);
    // Declared after the list, so both windows are destroyed before it.
    std::unique_ptr<RdpWidget> first(newWindow(5));
    std::unique_ptr<RdpWidget> second(newWindow(5));
    list.addWidget(first.get());
    list.addWidget(second.get());
    list.addWidget(nullptr);
    EXPECT_EQ(list.getWidgetById(5), first.get());
    EXPECT_EQ(list.getWidgetById(6), nullptr);

    // Removing an unknown id must leave id 5 alone; the pass below would expose a deletion
    // scheduled by mistake.
    list.removeWidget(6);
    runDeferredDeletes();
    EXPECT_EQ(list.getWidgetById(5), first.get());
}

TEST(RegistryTest, RemovingDeletesOnTheNextPass)
{
    RdpWidgetList list(nullptr, nullptr);
    // A QPointer turns null when its object dies, which tells a scheduled deletion from a finished
    // one.
    QPointer<RdpWidget> window = newWindow(1);
    list.addWidget(window);

    list.removeWidget(1);
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(list.getWidgetById(1), nullptr);
    runDeferredDeletes();
    EXPECT_EQ(window, nullptr);

    // The id is free again.
    std::unique_ptr<RdpWidget> next(newWindow(1));
    list.addWidget(next.get());
    EXPECT_EQ(list.getWidgetById(1), next.get());
}

TEST(RegistryTest, WindowDeletedElsewhereBlocksItsIdUntilRemoved)
{
    RdpWidgetList list(nullptr, nullptr);
    list.addWidget(newWindow(3));
    // Lookup now gives null, just as for an unknown id, but the entry still occupies id 3, so the
    // replacement below is turned away.
    delete list.getWidgetById(3).data();
    EXPECT_EQ(list.getWidgetById(3), nullptr);

    std::unique_ptr<RdpWidget> replacement(newWindow(3));
    list.addWidget(replacement.get());
    EXPECT_EQ(list.getWidgetById(3), nullptr);

    list.removeWidget(3);
    list.addWidget(replacement.get());
    EXPECT_EQ(list.getWidgetById(3), replacement.get());
}

TEST(RegistryTest, DestructionDisposesOfTheWindows)
{
    QPointer<RdpWidget> a = newWindow(1);
    QPointer<RdpWidget> b = newWindow(200);
    {
        RdpWidgetList list(nullptr, nullptr);
        list.addWidget(a);
        list.addWidget(b);
        // The list still holds an entry for b here, so its destructor meets one dead window and
        // one live one.
        delete b.data();
    }
    EXPECT_NE(a, nullptr);
    runDeferredDeletes();
    EXPECT_EQ(a, nullptr);
}

TEST(RegistryTest, RestoreAllShowsHiddenWindows)
{
    RdpWidgetList list(nullptr, nullptr);
    QPointer<RdpWidget> a = newWindow(1);
    QPointer<RdpWidget> b = newWindow(2);
    list.addWidget(a);
    list.addWidget(b);
    list.addWidget(newWindow(3));
    // Leaves a dead entry that restoreAll() has to step over.
    delete list.getWidgetById(3).data();
    list.restoreAll();
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    list.removeWidget(1);
    list.removeWidget(2);
    runDeferredDeletes();
}

// Top-level windows of this client from bottom to top, as the X server stacks them.
std::vector<xcb_window_t> stackingOrder()
{
    xcb_connection_t* connection = QX11Info::connection();
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, QX11Info::appRootWindow()), nullptr);
    std::vector<xcb_window_t> order;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // The children lie inside the reply, so they are copied before it is freed. A failed query
        // leaves the order empty.
        order.assign(children, children + xcb_query_tree_children_length(tree));
        free(tree);
    }
    return order;
}

// A later position means higher: with the order {target, other}, other is above target. A window
// missing from the order gives false.
bool isAbove(const QWidget& upper, const QWidget& lower)
{
    const auto order = stackingOrder();
    const auto u = std::find(order.begin(), order.end(), upper.winId());
    const auto l = std::find(order.begin(), order.end(), lower.winId());
    return u != order.end() && l != order.end() && u > l;
}

class ActivateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        target.resize(200, 100);
        other.resize(200, 100);
        // The tests pass this child, not the window, so activateWidget() has to find the top-level
        // window itself.
        child = new QWidget(&target);
    }

    // Starts with other on top and active, so a later change for target comes from
    // activateWidget().
    void showBoth()
    {
        target.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_TRUE(isAbove(other, target));
    }

    QWidget target;
    QWidget other;
    QWidget* child = nullptr;
};

TEST_F(ActivateTest, HiddenWindowIsShownAndActivated)
{
    activateWidget(child);
    EXPECT_TRUE(target.isVisible());
    EXPECT_TRUE(child->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&target));
}

TEST_F(ActivateTest, VisibleWindowIsRaisedAndActivated)
{
    showBoth();
    activateWidget(child);
    EXPECT_TRUE(isAbove(target, other));
    EXPECT_TRUE(QTest::qWaitForWindowActive(&target));
}

TEST_F(ActivateTest, MinimizedWindowIsRestoredWithoutRaising)
{
    showBoth();
    target.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(target.isMinimized());

    activateWidget(child);
    EXPECT_FALSE(target.isMinimized());
    EXPECT_TRUE(target.windowState() & Qt::WindowActive);
    EXPECT_TRUE(isAbove(other, target));
}

TEST(HoverTest, UnsetHoverClearsUnderMouse)
{
    QWidget widget;
    widget.setAttribute(Qt::WA_UnderMouse, true);
    unsetHover(&widget);
    EXPECT_FALSE(widget.testAttribute(Qt::WA_UnderMouse));
    // Both helpers must accept null; returning without a crash is the whole check.
    unsetHover(nullptr);
    activateWidget(nullptr);
}

}  // namespace
