#include "session/RdpDefaultHandlers.h"
#include "session/RdpInstance.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/qt_printers.h"
#include "tests/support/top_level_widgets.h"
#include "windows/RdpOptionsWidget.h"
#include "windows/RdpSharingWidget.h"

#include <QApplication>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

// The session facade and its default handlers, with sessions that never
// reach a server (they are stopped first).

namespace {

using SessionTest::UnreachableUrl;

class FacadeTest : public SessionTest::PreferencesTest {
protected:
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PreferencesTest::TearDown();
    }

    static void start(RdpInstance& instance, const QString& title = QStringLiteral("Desk"))
    {
        instance.startRunning(QNetworkRequest(UnreachableUrl), QNetworkProxy(QNetworkProxy::NoProxy),
                              QStringLiteral("tester"), QStringLiteral("secret"), QStringLiteral("1024x768"), title,
                              false, {{QStringLiteral("RealHost"), SessionTest::TestServer}});
    }

    template <class Panel>
    static std::vector<Panel*> panels()
    {
        return TestSupport::topLevelWidgetsOf<Panel>();
    }
};

TEST_F(FacadeTest, WithoutASessionEveryPropertyHasItsFixedAnswer)
{
    RdpInstance instance(nullptr);
    struct Case {
        const char* property;
        QVariant idle;
        QVariant attempt;  // written, and changing nothing
    };
    const std::vector<Case> cases = {
        {"sessionId", QString(), {}},
        {"isSingleApplication", false, {}},
        {"windowTitle", QString(), {}},
        {"scalingFactor", 0.0, 2.0},
        {"networkTypes", QJsonArray(), QJsonArray{QJsonObject()}},
        {"networkType", QString(), QStringLiteral("lan")},
        {"adjustsAutomatically", true, false},
        {"compressionLevel", 0, 3},
        {"bigBlockMinimumSize", 256, 128},
        {"framePerSecond", 0, 20},
        {"frameWindowSize", 0, 4},
        {"mouseQuantum", 0, 100},
        {"fullScreensOnCurrentMonitor", false, true},
        {"capturesKeys", false, true},
        {"sendCommandKey", false, true},
        {"commandSendsAlt", false, true},
        {"handlePrimarySelection", false, true},
        {"drawImmediately", false, true},
        {"DPI", 96, 120},
        {"highQualityUpgrades", false, true},
        {"autoResize", false, true},
        {"running", false, {}},
        {"connected", false, {}},
        {"focus", false, {}},
        {"cursorPos", QPoint(0, 0), {}},
        {"cursorDown", false, {}},
    };
    for (const Case& c : cases) {
        if (c.attempt.isValid())
            instance.setProperty(c.property, c.attempt);
        EXPECT_EQ(instance.property(c.property), c.idle) << c.property;
    }
    for (const char* format : {"smallBlockImageFormat", "bigBlockImageFormat"}) {
        instance.setProperty(format, QVariant::fromValue(Protocol::PngCodec));
        EXPECT_EQ(instance.property(format).value<Protocol::Codecs>(), Protocol::Rfx7Codec) << format;
    }
    EXPECT_TRUE(instance.supportedCodecs().isEmpty());
    EXPECT_TRUE(instance.login().isEmpty());
    EXPECT_EQ(instance.errorLevel(), 0);
    EXPECT_FALSE(instance.wasConnected());

    QSignalSpy finished(&instance, &RdpInstance::finished);
    instance.quit();
    instance.stopRunning(QStringLiteral("gone"), 12);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(instance.errorMessage().isEmpty());
}

TEST_F(FacadeTest, QuitEndsTheSessionAtOnce)
{
    RdpInstance instance(nullptr);
    QStringList order;
    QObject::connect(&instance, &RdpInstance::runningChanged,
                     [&order](bool running) { order << QStringLiteral("running %1").arg(running); });
    QObject::connect(&instance, &RdpInstance::finished, [&order] { order << QStringLiteral("finished"); });

    start(instance);
    // A second start while one runs is ignored.
    start(instance, QStringLiteral("Other"));
    EXPECT_TRUE(instance.isRunning());
    EXPECT_EQ(instance.windowTitle(), QStringLiteral("Desk"));
    EXPECT_EQ(instance.login(), QStringLiteral("tester"));
    EXPECT_EQ(instance.property("framePerSecond"), 30);

    instance.quit();
    EXPECT_FALSE(instance.isRunning());
    EXPECT_EQ(instance.errorLevel(), 255);
    EXPECT_TRUE(instance.errorMessage().isEmpty());
    EXPECT_EQ(instance.errorTitle(), QStringLiteral("Desk"));
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("running 1"), QStringLiteral("running 0"), QStringLiteral("finished")}));
    // Whatever the ended session still had queued reaches nobody.
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 3);

    // A new start clears message and level, not the title.
    start(instance, QStringLiteral("Next"));
    EXPECT_EQ(instance.errorLevel(), 0);
    EXPECT_EQ(instance.errorTitle(), QStringLiteral("Desk"));
    instance.stopRunning(QStringLiteral("gone"), 12);
    EXPECT_EQ(instance.errorLevel(), 12);
    EXPECT_EQ(instance.errorMessage(), QStringLiteral("gone"));
    EXPECT_EQ(instance.errorTitle(), QStringLiteral("Next"));
}

TEST_F(FacadeTest, ControllerChangesReachTheFacadesSignals)
{
    RdpInstance instance(nullptr);
    start(instance);
    QSignalSpy commandKey(&instance, &RdpInstance::sendCommandKeyChanged);
    QSignalSpy selection(&instance, &RdpInstance::handlePrimarySelectionChanged);
    QSignalSpy quantum(&instance, &RdpInstance::mouseQuantumChanged);
    QSignalSpy block(&instance, &RdpInstance::bigBlockMinimumSizeChanged);

    instance.setSendCommandKey(true);
    instance.setHandlePrimarySelection(false);
    EXPECT_TRUE(instance.setProperty("mouseQuantum", 600));
    instance.setBigBlockMinimumSize(128);

    ASSERT_EQ(commandKey.count(), 1);
    EXPECT_TRUE(commandKey.first().first().toBool());
    ASSERT_EQ(selection.count(), 1);
    EXPECT_FALSE(selection.first().first().toBool());
    ASSERT_EQ(quantum.count(), 1);
    EXPECT_EQ(quantum.first().first().toInt(), 500);
    EXPECT_EQ(instance.mouseQuantum(), 500);
    ASSERT_EQ(block.count(), 1);
    EXPECT_EQ(block.first(), (QVariantList{128, 128}));
    instance.quit();
}

TEST_F(FacadeTest, NetworkTypesOfTheStartReachTheController)
{
    RdpInstance instance(nullptr);
    QSignalSpy listChanged(&instance, &RdpInstance::networkTypesChanged);
    instance.startRunning(
        QNetworkRequest(UnreachableUrl), QNetworkProxy(QNetworkProxy::NoProxy), QString(), QString(),
        QStringLiteral("1024x768"), QString(), false,
        {{QStringLiteral("NetworkTypes"), QJsonArray{QJsonObject{{QStringLiteral("_id"), QStringLiteral("Autodetect")},
                                                                 {QStringLiteral("frameRate"), 12}}}},
         {QStringLiteral("SessionId"), QStringLiteral("s-1")}});
    EXPECT_EQ(instance.framesPerSecond(), 12);
    EXPECT_EQ(instance.networkTypes().size(), 2);
    EXPECT_EQ(instance.sessionId(), QStringLiteral("s-1"));
    // Set before the facade passed anything on.
    EXPECT_EQ(listChanged.count(), 0);
    instance.quit();
}

TEST_F(FacadeTest, DefaultHandlersShowEachPanelOnce)
{
    RdpInstance instance(nullptr);
    {
        RdpDefaultHandlers handlers(&instance, nullptr);
        emit instance.wantsToShowOptions();
        emit instance.wantsToShowOptions();
        const auto options = panels<RdpOptionsWidget>();
        ASSERT_EQ(options.size(), 1u);
        // Without a session title: the application's name, never a leading
        // separator.
        EXPECT_EQ(options.front()->windowTitle(), QStringLiteral("Varno - Options"));
        EXPECT_TRUE(options.front()->isVisible());

        // Closing one that is not open does nothing.
        emit instance.wantsToCloseSharing();
        emit instance.wantsToShowSharing();
        ASSERT_EQ(panels<RdpSharingWidget>().size(), 1u);
        EXPECT_EQ(panels<RdpSharingWidget>().front()->windowTitle(), QStringLiteral("Varno - Sharing"));

        emit instance.wantsToCloseOptions();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(panels<RdpOptionsWidget>().empty());
        emit instance.wantsToShowOptions();
        EXPECT_EQ(panels<RdpOptionsWidget>().size(), 1u);
    }
    // The handlers' panels close with them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panels<RdpOptionsWidget>().empty());
    EXPECT_TRUE(panels<RdpSharingWidget>().empty());
}

TEST_F(FacadeTest, ShowingAnOpenPanelAgainBringsItForward)
{
    RdpInstance instance(nullptr);
    RdpDefaultHandlers handlers(&instance, nullptr);
    emit instance.wantsToShowOptions();
    ASSERT_EQ(panels<RdpOptionsWidget>().size(), 1u);
    RdpOptionsWidget* const panel = panels<RdpOptionsWidget>().front();

    panel->showMinimized();
    ASSERT_TRUE(panel->isMinimized());
    emit instance.wantsToShowOptions();
    EXPECT_EQ(panels<RdpOptionsWidget>(), std::vector<RdpOptionsWidget*>{panel});
    EXPECT_FALSE(panel->isMinimized());

    panel->hide();
    emit instance.wantsToShowOptions();
    EXPECT_EQ(panels<RdpOptionsWidget>(), std::vector<RdpOptionsWidget*>{panel});
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(FacadeTest, QuitRequestEndsTheSessionOnTheNextPass)
{
    RdpInstance instance(nullptr);
    RdpDefaultHandlers handlers(&instance, nullptr);
    start(instance);
    QSignalSpy finished(&instance, &RdpInstance::finished);
    emit instance.wantsToQuit();
    EXPECT_TRUE(instance.isRunning());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(instance.isRunning());
    EXPECT_EQ(instance.errorLevel(), 255);
}

}  // namespace
