#include "session/RdpClient.h"
#include "session/RdpMaster.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/qt_printers.h"
#include "tests/support/top_level_widgets.h"
#include "windows/RdpWidgetDesktopCaddy.h"
#include "windows/RdpWidgetNotification.h"
#include "windows/RdpWidgetToolbar.h"
#include "windows/VnDiagnosticsWindow.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The desktop window's pages, floating children and participant
// notifications, driven by the controller's signals. The controller never
// reaches a server.

namespace {

using SessionTest::startController;

RdpClient client(const char* id, const char* name, const char* status = "viewing", const char* role = "viewer")
{
    RdpClient c;
    c.id = QLatin1String(id);
    c.name = QString::fromUtf8(name);
    c.status = QLatin1String(status);
    c.role = QLatin1String(role);
    return c;
}

class DesktopCaddyTest : public SessionTest::PreferencesTest {
protected:
    void SetUp() override
    {
        PreferencesTest::SetUp();
        master = startController();
        caddy = std::make_unique<RdpWidgetDesktopCaddy>(master.get(), 1, false, nullptr);
        caddy->resize(1103, 798);
        caddy->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(caddy.get()));
    }

    void TearDown() override
    {
        caddy.reset();
        master.reset();
        PreferencesTest::TearDown();
    }

    RdpWidgetToolbar& toolbar() const { return *caddy->findChild<RdpWidgetToolbar*>(); }
    RdpWidgetNotification& notification() const { return *caddy->findChild<RdpWidgetNotification*>(); }
    QString notificationText() const { return notification().findChild<QLabel*>(QStringLiteral("TextLabel"))->text(); }
    QPushButton* button(const char* name) const { return toolbar().findChild<QPushButton*>(QLatin1String(name)); }

    bool isSliding(QWidget* child) const
    {
        for (const QPropertyAnimation* animation : caddy->findChildren<QPropertyAnimation*>()) {
            if (animation->targetObject() == child && animation->state() == QAbstractAnimation::Running)
                return true;
        }
        return false;
    }

    void invoke(const char* slot) { ASSERT_TRUE(QMetaObject::invokeMethod(caddy.get(), slot)); }

    // The text the list made the notification slide in with, or an empty
    // text when it stayed hidden.
    QString notifiedFor(const QList<RdpClient>& clients)
    {
        invoke("hideNotification");
        emit master->clientsChanged(clients);
        if (!isSliding(&notification()))
            return QString();
        // At its place, the slide over: its stay begins then.
        EXPECT_TRUE(
            QTest::qWaitFor([this] { return caddy->isNotificationVisible() && !isSliding(&notification()); }, 10000));
        return notificationText();
    }

    SessionTest::Controller master;
    std::unique_ptr<RdpWidgetDesktopCaddy> caddy;
};

TEST_F(DesktopCaddyTest, ToolbarAndNotificationSlideBetweenTheirPlaces)
{
    // Hidden, the toolbar keeps six rows in the window; the notification
    // lies wholly above it, one column short of the right edge.
    EXPECT_EQ(toolbar().geometry(), QRect(393, -50, 318, 56));
    EXPECT_TRUE(caddy->isToolbarHidden());
    EXPECT_EQ(notification().geometry(), QRect(802, -25, 300, 25));
    EXPECT_TRUE(caddy->isNotificationHidden());

    invoke("animateToolbarIn");
    ASSERT_TRUE(QTest::qWaitFor([this] { return caddy->isToolbarVisible(); }, 10000));
    EXPECT_EQ(toolbar().geometry(), QRect(393, 1, 318, 56));
    invoke("animateNotificationIn");
    ASSERT_TRUE(QTest::qWaitFor([this] { return caddy->isNotificationVisible(); }, 10000));
    EXPECT_EQ(notification().geometry(), QRect(802, 1, 300, 25));

    // A resize puts both back at once.
    caddy->resize(800, 600);
    EXPECT_TRUE(caddy->isToolbarHidden());
    EXPECT_EQ(toolbar().geometry(), QRect(241, -50, 318, 56));
    EXPECT_TRUE(caddy->isNotificationHidden());
}

// A slide cut short (a key in the desktop while the toolbar slides, a
// resize) leaves the child where it belongs, at its own size.
TEST_F(DesktopCaddyTest, SlidesCutShortKeepTheSizes)
{
    struct Child {
        const char* slideIn;
        const char* hide;
        QWidget* widget;
    };
    const Child children[] = {
        {"animateToolbarIn", "hideToolbar", &toolbar()},
        {"animateNotificationIn", "hideNotification", &notification()},
    };
    for (const Child& c : children) {
        SCOPED_TRACE(c.slideIn);
        const QSize size = c.widget->size();
        for (int round = 0; round < 5; ++round) {
            invoke(c.slideIn);
            // Somewhere on the way: above the window's top edge, off its
            // hidden place.
            const int hiddenTop = c.widget->y();
            ASSERT_TRUE(QTest::qWaitFor([&] { return c.widget->y() > hiddenTop && c.widget->y() < 0; }, 10000));
            invoke(c.hide);
            EXPECT_EQ(c.widget->size(), size);
        }
    }
    EXPECT_TRUE(caddy->isToolbarHidden());
    EXPECT_TRUE(caddy->isNotificationHidden());
    invoke("animateToolbarIn");
    ASSERT_TRUE(QTest::qWaitFor([this] { return caddy->isToolbarVisible(); }, 10000));
    EXPECT_EQ(toolbar().geometry(), QRect(393, 1, 318, 56));
}

TEST_F(DesktopCaddyTest, ParticipantChangesBecomeNotifications)
{
    const RdpClient amy = client("a", "Amy", "input");
    const RdpClient bob = client("b", "Bob");
    RdpClient amyViewing = amy;
    amyViewing.status = QStringLiteral("viewing");
    RdpClient bobInput = bob;
    bobInput.status = QStringLiteral("input");
    RdpClient bobRenamed = bobInput;
    bobRenamed.name = QStringLiteral("Robert");

    struct Step {
        QList<RdpClient> clients;
        QString shown;  // empty: nothing shown
    };
    const Step steps[] = {
        // The first list tells only who was there.
        {{amy, bob}, {}},
        // A new first participant with control; Amy is still there.
        {{amyViewing, bobInput}, QStringLiteral("Bob now has control of the session.")},
        // Joined by name, then id; a participant without a name.
        {{amyViewing, bobInput, client("z", "Zed"), client("y", "Amy"), client("s2", "Sam"), client("s1", "Sam"),
          client("n", "")},
         QStringLiteral("A new user has joined the session.\nAmy has joined the session.\n"
                        "Sam has joined the session.\nSam has joined the session.\nZed has joined the session.")},
        // Renaming changes nothing that is told.
        {{amyViewing, bobRenamed, client("z", "Zed"), client("y", "Amy"), client("s2", "Sam"), client("s1", "Sam"),
          client("n", "")},
         {}},
        // Leaving: the unnamed one keeps its empty name; one id listed twice
        // is told once.
        {{amyViewing, bobRenamed, client("y", "Amy"), client("q", "<b>Eve</b>"), client("q", "<b>Eve</b>")},
         QStringLiteral("<b>Eve</b> has joined the session.\n has left the session.\nSam has left the session.\n"
                        "Sam has left the session.\nZed has left the session.")},
        // Control back with the first participant: only the change of hands.
        {{amy, bobRenamed, client("y", "Amy"), client("q", "<b>Eve</b>")},
         QStringLiteral("Amy now has control of the session.")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown.toStdString());
        EXPECT_EQ(notifiedFor(step.clients), step.shown);
    }
    // Server texts are never markup.
    EXPECT_EQ(notification().findChild<QLabel*>(QStringLiteral("TextLabel"))->textFormat(), Qt::PlainText);
}

TEST_F(DesktopCaddyTest, ANotificationStaysAWhileUnlessClicked)
{
    notifiedFor({client("a", "Amy")});
    ASSERT_EQ(notifiedFor({client("a", "Amy"), client("b", "Bob")}), QStringLiteral("Bob has joined the session."));
    const auto timers = caddy->findChildren<QTimer*>();
    const auto running = [&timers] {
        return std::count_if(timers.begin(), timers.end(),
                             [](const QTimer* t) { return t->interval() == 5000 && t->isActive(); });
    };
    // Slid in: the stay has begun.
    EXPECT_EQ(running(), 1);

    QSignalSpy sharing(master.get(), &RdpMaster::wantsToShowSharing);
    QTest::mouseClick(&notification(), Qt::LeftButton);
    EXPECT_EQ(sharing.count(), 1);
    EXPECT_TRUE(caddy->isNotificationHidden());
    EXPECT_EQ(running(), 0);
}

TEST_F(DesktopCaddyTest, OwnRecordChoosesThePage)
{
    struct Case {
        const char* status;
        const char* name;
        const char* role;
        const char* page;
        bool toolbarShown;
        bool resizeEnabled;
    };
    const Case cases[] = {
        {"lobby", "", "viewer", "UserPage", false, false},   // a name first
        {"lobby", "", "master", "LobbyPage", false, false},  // the owner needs none
        {"lobby", "Bob", "viewer", "LobbyPage", false, false},  {"viewing", "Bob", "viewer", "ViewPage", true, false},
        {"viewing", "", "controller", "UserPage", true, false}, {"input", "Bob", "viewer", "ViewPage", true, true},
        {"", "Bob", "controller", "ViewPage", true, true},
    };
    auto* const pages = caddy->findChild<QStackedWidget*>(QStringLiteral("StackedWidget"));
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("ViewPage"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + "/" + c.name + "/" + c.role);
        emit master->clientMeChanged(client("me", c.name, c.status, c.role));
        EXPECT_EQ(pages->currentWidget()->objectName(), QLatin1String(c.page));
        EXPECT_EQ(toolbar().isVisible(), c.toolbarShown);
        EXPECT_EQ(button("ResizeButton")->isEnabled(), c.resizeEnabled);
    }
}

TEST_F(DesktopCaddyTest, ToolbarAndWindowRequestsReachTheController)
{
    QStringList requests;
    const auto track = [&](auto signal, const char* name) {
        QObject::connect(master.get(), signal, [&requests, name] { requests << QLatin1String(name); });
    };
    track(&RdpMaster::wantsToQuit, "quit");
    track(&RdpMaster::wantsToShowOptions, "show options");
    track(&RdpMaster::wantsToCloseOptions, "close options");
    track(&RdpMaster::wantsToShowSharing, "show sharing");
    track(&RdpMaster::wantsToCloseSharing, "close sharing");

    button("DisconnectButton")->click();
    button("OptionsButton")->click();
    button("SharingButton")->click();
    button("FullScreenButton")->click();
    EXPECT_EQ(requests,
              (QStringList{QStringLiteral("quit"), QStringLiteral("show options"), QStringLiteral("show sharing"),
                           QStringLiteral("close options"), QStringLiteral("close sharing")}));
    requests.clear();
    EXPECT_TRUE(caddy->close());
    EXPECT_EQ(requests, QStringList{QStringLiteral("quit")});

    // The resize button switches the setting it started from.
    EXPECT_TRUE(toolbar().isResizeChecked());
    button("ResizeButton")->click();
    EXPECT_FALSE(master->autoResize());

    EXPECT_EQ(caddy->property("SendCommandKey"), QVariant(false));
    master->setSendCommandKey(true);
    EXPECT_EQ(caddy->property("SendCommandKey"), QVariant(true));
}

TEST_F(DesktopCaddyTest, DiagnosticsButtonStaysInStepWithTheWindowWhoeverClosesIt)
{
    QPushButton* const diagnostics = button("DiagnosticsButton");
    const auto windows = TestSupport::topLevelWidgetsOf<VnDiagnosticsWindow>();
    ASSERT_EQ(windows.size(), 1u);
    VnDiagnosticsWindow* const window = windows.front();

    diagnostics->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(diagnostics->isChecked());
    // What the window manager does when the user closes it.
    window->close();
    EXPECT_FALSE(diagnostics->isChecked());
    // One click brings it back.
    diagnostics->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(diagnostics->isChecked());

    diagnostics->click();
    EXPECT_FALSE(window->isVisible());
    // The session may show it itself.
    master->diagnostics();
    EXPECT_TRUE(diagnostics->isChecked());
}

}  // namespace
