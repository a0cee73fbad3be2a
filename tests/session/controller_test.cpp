#include "session/RdpBasic.h"
#include "session/RdpMaster.h"
#include "session/RdpSettingsMethods.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/qt_printers.h"
#include "tests/support/top_level_widgets.h"
#include "windows/RdpLogDialog.h"
#include "windows/RdpWidget.h"
#include "windows/RdpWidgetDesktopCaddy.h"
#include "windows/RdpWidgetList.h"
#include "windows/VnDiagnosticsWindow.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

// The controller's construction and the state it keeps without a server:
// the desktop's default size from the geometry option, the session log
// window, and the focus of the session's windows.

namespace {

using SessionTest::ControllerStart;
using SessionTest::startController;

class ControllerTest : public SessionTest::PreferencesTest {};

// Remote pixels of the primary screen at a scaling factor, as the
// controller fits them.
QSize fittedScreen(double factor)
{
    const QSize screen = QApplication::primaryScreen()->geometry().size();
    return QSize(int(screen.width() * factor), int(screen.height() * factor));
}

QSize eightyPercent(QSize size)
{
    return QSize(int(size.width() * 0.8), int(size.height() * 0.8));
}

struct GeometryCase {
    const char* geometry;
    bool rootless;
    QSize size;  // an empty size: 80 % of the fitted screen
};

TEST_F(ControllerTest, GeometryGivesTheDesktopItsDefaultSize)
{
    const QSize fallback = eightyPercent(fittedScreen(1.0));
    const GeometryCase cases[] = {
        {"1280x1024", false, QSize(1280, 1024)},
        {"rootless", true, QSize(800, 600)},
        {"fullscreen", false, fittedScreen(1.0)},
        {"0x768", false, {}},
        {"1280x", false, {}},
        {"x", false, {}},
        {"abc", false, {}},
        {"", false, {}},
        {"1280x1024x2", false, {}},
        {"Rootless", false, {}},
        {"1280X1024", false, {}},
        // Never a negative size: the desktop would have no area.
        {"-800x600", false, {}},
        {"800x-600", false, {}},
    };
    for (const GeometryCase& c : cases) {
        ControllerStart start;
        start.geometry = QString::fromLatin1(c.geometry);
        const auto master = startController(start);
        EXPECT_EQ(master->isSingleApplication(), c.rootless) << c.geometry;
        EXPECT_EQ(master->basic()->surfaceSize(), c.size.isEmpty() ? fallback : c.size) << c.geometry;
        EXPECT_TRUE(master->basic()->surfaceContents().isNull()) << c.geometry;
    }
}

TEST_F(ControllerTest, FittedScreenFollowsTheStoredScalingFactor)
{
    // Zoom 2x: every remote pixel is two local ones.
    writeServerValue(SessionTest::TestServer, QStringLiteral("ScalingFactor"), 0.5);
    for (const char* geometry : {"fullscreen", "abc"}) {
        ControllerStart start;
        start.geometry = QString::fromLatin1(geometry);
        const auto master = startController(start);
        ASSERT_EQ(master->scalingFactor(), 0.5);
        const QSize expected = QString::fromLatin1(geometry) == QLatin1String("fullscreen")
                                   ? fittedScreen(0.5)
                                   : eightyPercent(fittedScreen(0.5));
        EXPECT_EQ(master->basic()->surfaceSize(), expected) << geometry;
    }
}

TEST_F(ControllerTest, SessionLogWindowOnlyWhenAskedFor)
{
    struct Case {
        const char* value;  // null: unset
        const char* title;
        bool logs;
    };
    const Case cases[] = {
        {nullptr, "Desk", false},
        {"", "Desk", false},
        {"1", "", true},
        {"no", "Desk", true},
    };
    for (const Case& c : cases) {
        if (c.value)
            qputenv("VARNO_ENABLE_SESSION_LOGGING", c.value);
        else
            qunsetenv("VARNO_ENABLE_SESSION_LOGGING");
        ControllerStart start;
        start.windowTitle = QString::fromLatin1(c.title);
        const auto master = startController(start);
        ASSERT_EQ(master->log() != nullptr, c.logs) << (c.value ? c.value : "unset");
        if (c.logs) {
            // A session without a title has the application's name there.
            EXPECT_EQ(master->log()->windowTitle(), QStringLiteral("%1 Log").arg(*c.title ? c.title : "Varno"));
            EXPECT_TRUE(master->log()->isVisible());
        }
    }
    qunsetenv("VARNO_ENABLE_SESSION_LOGGING");
}

TEST_F(ControllerTest, EachWindowTitleSaysWhatTheWindowIsAndNeverStartsWithASeparator)
{
    struct Case {
        const char* session;
        const char* desktop;
        const char* log;
        const char* diagnostics;
    };
    const Case cases[] = {
        {"", "Varno", "Varno Log", "Varno - Diagnostics"},
        {"Desk", "Desk", "Desk Log", "Desk - Diagnostics"},
    };
    qputenv("VARNO_ENABLE_SESSION_LOGGING", "1");
    for (const Case& c : cases) {
        ControllerStart start;
        start.windowTitle = QString::fromLatin1(c.session);
        const auto master = startController(start);
        master->handleConnectFinishFromServerConnection();
        const auto desktops = TestSupport::topLevelWidgetsOf<RdpWidgetDesktopCaddy>();
        const auto diagnostics = TestSupport::topLevelWidgetsOf<VnDiagnosticsWindow>();
        ASSERT_EQ(desktops.size(), 1u);
        ASSERT_EQ(diagnostics.size(), 1u);
        ASSERT_NE(master->log(), nullptr);
        EXPECT_EQ(desktops.front()->windowTitle(), QLatin1String(c.desktop));
        EXPECT_EQ(master->log()->windowTitle(), QLatin1String(c.log));
        EXPECT_EQ(diagnostics.front()->windowTitle(), QLatin1String(c.diagnostics));
    }
    qunsetenv("VARNO_ENABLE_SESSION_LOGGING");
}

TEST_F(ControllerTest, FocusIsWithTheSessionWhileOneOfItsWindowsHasIt)
{
    const auto master = startController();
    const auto other = startController();
    RdpWidget view(master.get(), 0, nullptr, Qt::Widget);
    RdpWidget window(master.get(), 1, nullptr, Qt::Window);
    RdpWidget foreign(other.get(), 1, nullptr, Qt::Window);
    QWidget plain;
    QSignalSpy changes(master.get(), &RdpMaster::focusChanged);

    struct Step {
        QObject* focusObject;
        bool focus;
        int emitted;  // focusChanged signals of this step
    };
    const Step steps[] = {
        {&view, true, 1},   {&window, true, 0}, {&foreign, false, 1}, {&plain, false, 0},
        {&window, true, 1}, {&plain, false, 1}, {&view, true, 1},     {nullptr, false, 1},
    };
    int step = 0;
    for (const Step& s : steps) {
        changes.clear();
        master->handleFocusObjectChange(s.focusObject);
        EXPECT_EQ(master->hasFocus(), s.focus) << "step " << step;
        ASSERT_EQ(changes.count(), s.emitted) << "step " << step;
        if (s.emitted) {
            EXPECT_EQ(changes.first().first().toBool(), s.focus) << "step " << step;
        }
        ++step;
    }
}

TEST_F(ControllerTest, TheTransportComesUpOnce)
{
    for (const char* geometry : {"1024x768", "rootless"}) {
        ControllerStart start;
        start.geometry = QString::fromLatin1(geometry);
        start.windowTitle = QStringLiteral("Desk");
        const auto master = startController(start);
        QSignalSpy connected(master.get(), &RdpMaster::connectedChanged);
        // As after a fallback to another request: reported twice.
        master->handleConnectFinishFromServerConnection();
        master->handleConnectFinishFromServerConnection();
        EXPECT_TRUE(master->connected());
        EXPECT_EQ(connected.count(), 1) << geometry;

        int windows = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            const auto* window = qobject_cast<RdpWidgetDesktopCaddy*>(widget);
            if (window && window->master() == master.get()) {
                ++windows;
                EXPECT_EQ(window->windowTitle(), QStringLiteral("Desk"));
                EXPECT_TRUE(window->isVisible());
                EXPECT_EQ(master->widgetList()->getWidgetById(1), window);
            }
        }
        EXPECT_EQ(windows, master->isSingleApplication() ? 0 : 1) << geometry;
    }
}

}  // namespace
