/*
 * Runs the options panel against a real session object and watches three things: the panel's
 * controls, the session's settings and the Settings frames that reach the test peer. Stored values
 * are written before a session starts, the panel is opened on that session, and changes then come
 * either from the session's setters or from key presses and mouse events on the controls. Changes
 * made through the setters must leave the chosen preset alone, whereas many changes made by hand
 * switch it to "Custom", which has an empty network type. Frame checks count from a mark taken
 * after the start-up sequence.
 */
#include "windows/RdpOptionsWidget.h"

#include "session/RdpInstance.h"
#include "session/RdpSettingsMethods.h"
#include "tests/session/PeerFixture.h"
#include "tests/support/qt_printers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolBox>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The options panel on a real facade: sessions against the test peer where
// the panel's changes must reach the server, sessions that never get that
// far where only the panel's own state matters.

namespace {

using SessionTest::TestServer;

// Indices into SettingsToolBox. Making FoldedPage current folds the other three pages away.
constexpr int ImagePage = 0;
constexpr int AdvancedPage = 1;
constexpr int MiscPage = 2;
constexpr int FoldedPage = 3;

// Reports a missing widget by its name and returns null. The test goes on after that, so a wrong
// name shows up first as this failure.
template <class Widget>
Widget* part(const QWidget& panel, const char* name)
{
    auto* widget = panel.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Builds one entry of the "NetworkTypes" list. The settings object is taken by value, so the
// identifier and the name are added to a copy of the caller's. A null id leaves "_id" out.
QJsonObject preset(const char* id, const char* name, QJsonObject settings = {})
{
    if (id)
        settings.insert(QStringLiteral("_id"), QString::fromLatin1(id));
    settings.insert(QStringLiteral("name"), QString::fromLatin1(name));
    return settings;
}

// Where the handle is drawn depends on the style, so the style is asked for its rectangle. The
// option is filled by hand because the slider's own initStyleOption() is protected. Range,
// position and ticks all have to match the slider, or the point would miss the handle.
QPoint handleCentre(const QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    if (slider->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // For a horizontal slider laid out from left to right, upside down means the same as inverted
    // appearance.
    option.upsideDown = slider->invertedAppearance();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// Takes the handle, moves it `dx` pixels in a few steps with the button
// held, and lets go.
void dragSlider(QSlider* slider, int dx)
{
    // Taken once before the press: the handle moves along with the drag, and the later points are
    // all measured from here.
    const QPoint start = handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
    constexpr int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the rounding small and lands the last step exactly on
        // dx: 50 pixels give 12, 25, 37 and 50.
        const QPoint at = start + QPoint(dx * i / steps, 0);
        // A move is caused by no button, hence NoButton, while the set of held buttons still
        // contains the left one. The event is sent directly, so each step has been handled before
        // the next is made.
        QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0));
}

// Holds a session and the panel on it. A test may start the peer first, then a session, then open
// the panel; showPanel() comes last and is needed only where controls are worked with keys or
// mouse. Without startSession() the panel opens on an idle RdpInstance.
class OptionsPanelTest : public SessionTest::PeerSessionTest {
protected:
    // The desktop window's requests for a desktop of its own size (after a
    // change of the zoom, say) are not what these tests look at.
    void SetUp() override
    {
        PeerSessionTest::SetUp();
        writeGlobalValue(QStringLiteral("AutoResize"), false);
    }

    void TearDown() override
    {
        // The panel was given a plain pointer to the instance, so it goes first. Both are gone
        // before the base class takes down what the session talks to.
        panel.reset();
        instance.reset();
        PeerSessionTest::TearDown();
    }

    // A session against the peer when one was started, else one that never
    // reaches a server (and must not be given an event loop to end in).
    void startSession(const QJsonArray& presets = {}, const QString& geometry = QStringLiteral("1024x768"))
    {
        // This replaces and destroys an earlier instance. A test that starts several sessions must
        // therefore reset its panel before it comes here again.
        instance = std::make_unique<RdpInstance>(nullptr);
        QMap<QString, QVariant> extras{{QStringLiteral("RealHost"), TestServer}};
        // An empty list is left out altogether, so the session then gets no "NetworkTypes" entry
        // at all.
        if (!presets.isEmpty())
            extras.insert(QStringLiteral("NetworkTypes"), presets);
        instance->startRunning(QNetworkRequest(server ? url : SessionTest::UnreachableUrl),
                               QNetworkProxy(QNetworkProxy::NoProxy), QStringLiteral("tester"),
                               QStringLiteral("secret"), geometry, QStringLiteral("Desk"), false, extras);
        // A failed ASSERT leaves only this function; the calling test carries on and has its own
        // checks fail.
        ASSERT_TRUE(instance->isRunning());
    }

    void openPanel()
    {
        if (!instance)
            instance = std::make_unique<RdpInstance>(nullptr);
        panel = std::make_unique<RdpOptionsWidget>(instance.get(), nullptr);
    }

    // The panel of a session whose stored configuration is the "LAN" preset.
    void openPanelOnLanPreset()
    {
        // Stored before the session starts, so that it comes up with "lan" as its network type and
        // the panel opens on that preset.
        writeServerValue(TestServer, QStringLiteral("NetworkType"), QStringLiteral("lan"));
        startSession({preset("lan", "LAN")});
        openPanel();
    }

    // The page is opened before the panel is shown, so the controls on it are visible and can take
    // the focus. Calling this again on a visible panel just changes the page.
    void showPanel(int page)
    {
        part<QToolBox>(*panel, "SettingsToolBox")->setCurrentIndex(page);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    template <class Widget = QWidget>
    Widget* control(const char* name) const
    {
        return part<Widget>(*panel, name);
    }

    QString presetShown() const { return control<QComboBox>("PerformanceSettingsComboBox")->currentText(); }

    // The Settings frames the client sent since `from`.
    QStringList settingsSince(int from) const { return receivedHex(0, SettingsId).mid(from); }
    // Counts all Settings frames since the connection began, so callers add the number they had
    // seen before to the number they expect.
    bool waitForSettings(int count) const
    {
        return waitFor([this, count] { return receivedHex(0, SettingsId).size() >= count; });
    }

    // Declared in this order so that the panel is also destroyed first when the members go by
    // themselves.
    std::unique_ptr<RdpInstance> instance;
    std::unique_ptr<RdpOptionsWidget> panel;
};

// ---------------------------------------------------------------------------
// What the panel shows when it opens

TEST_F(OptionsPanelTest, PagesAreFoldedUnlessTheLastChangeWasMadeByHand)
{
    struct Case {
        const char* storedType;  // nullptr: nothing stored, "Autodetect"
        int page;
    };
    // The row without a stored type has to come first: the settings are not cleared between rows,
    // so what one row stores is still there for the next.
    const Case cases[] = {{nullptr, FoldedPage}, {"lan", FoldedPage}, {"", ImagePage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedType ? c.storedType : "(none)");
        // Written before startSession(), which is followed at once by the panel that picks its
        // page by this type.
        if (c.storedType)
            writeServerValue(TestServer, QStringLiteral("NetworkType"), QString::fromLatin1(c.storedType));
        startSession();
        openPanel();
        EXPECT_EQ(control<QToolBox>("SettingsToolBox")->currentIndex(), c.page);
        panel.reset();
        instance->quit();
    }
    // Without a session the network type reads empty.
    instance.reset();
    openPanel();
    EXPECT_EQ(control<QToolBox>("SettingsToolBox")->currentIndex(), ImagePage);
}

// One expectation, read through the widget's Qt property by name, so that sliders, labels, boxes
// and check boxes fit in one table.
struct Shown {
    const char* control;
    const char* property;
    QVariant value;
};

void expectShown(const QWidget& panel, const std::vector<Shown>& expected)
{
    for (const Shown& shown : expected) {
        // Looked up as a plain QWidget, which matches a control of any class. If it is missing,
        // the remaining rows are skipped.
        const QWidget* widget = part<QWidget>(panel, shown.control);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->property(shown.property), shown.value) << shown.control << "." << shown.property;
    }
}

TEST_F(OptionsPanelTest, ControlsShowTheStoredSettings)
{
    // The zoom label shows the inverse of the scaling factor: 1 / 0.67 is about 1.49, shown as
    // 1.5x on step 6 of the slider. DPI 200 lies between the items 160 and 240, and block size 100
    // between 64 and 128.
    const std::vector<std::pair<const char*, QVariant>> stored = {
        {"Compression", 3},
        {"FPSLimit", 24},
        {"FrameAcknowledgeWindow", 5},
        {"DPI", 200},
        {"BigBlockMinimumSize", 100},
        {"ScalingFactor", 0.67},
        {"DrawImmediately", true},
        {"HighQualityUpgrades", false},
        {"BandwidthThrottleAdjust", false},
    };
    for (const auto& [key, value] : stored)
        writeServerValue(TestServer, QString::fromLatin1(key), value);
    writeGlobalValue(QStringLiteral("HandlePrimarySelection"), false);
    writeGlobalValue(QStringLiteral("FullScreenToCurrentMonitor"), false);
    // The session starts only after all values are stored, and the panel then takes its first
    // state from the session.
    startSession();
    openPanel();
    // A DPI and a block size that no item holds leave their boxes without a
    // current item.
    expectShown(*panel, {
                            {"QualitySlider", "value", 3},
                            {"FpsSlider", "value", 24},
                            {"FpsLabel", "text", QStringLiteral("Frame Rate: 24 fps")},
                            {"FrameAckSlider", "value", 5},
                            {"FrameAckLabel", "text", QStringLiteral("Frame Window Size: 5 frames")},
                            {"DPIBox", "currentIndex", -1},
                            {"BigBlockSizeBox", "currentIndex", -1},
                            {"ScaleSlider", "value", 6},
                            {"ScaleLabel", "text", QStringLiteral("Zoom: 1.5x")},
                            {"DrawImmediatelyBox", "checked", true},
                            {"HighQualityUpgradesBox", "checked", false},
                            {"AutomaticAdjustBox", "checked", false},
                            {"HandlePrimarySelectionBox", "checked", false},
                            {"CurrentMonitorBox", "checked", false},
                            {"CaptureKeysBox", "checked", true},
                            {"SendCommandKeyBox", "checked", false},
                        });
    EXPECT_EQ(itemTexts(control<QComboBox>("DPIBox")),
              (QStringList{"Automatic", "Server", "96", "120", "160", "240", "320", "480", "640"}));
    EXPECT_EQ(itemTexts(control<QComboBox>("BigBlockSizeBox")),
              (QStringList{"64x64", "128x128", "192x192", "256x256", "512x512", "1024x1024"}));
    // The server has granted nothing yet.
    EXPECT_EQ(control<QComboBox>("BigBlockCodecBox")->count(), 0);
    EXPECT_EQ(control<QComboBox>("SmallBlockCodecBox")->count(), 0);
    instance->quit();
}

TEST_F(OptionsPanelTest, WithoutASessionControlsShowTheFacadesFixedAnswers)
{
    openPanel();
    // The scaling factor 0.0 is in no step: the slider stops at its last.
    expectShown(*panel, {
                            {"QualitySlider", "value", 1},
                            {"FpsSlider", "value", 1},
                            {"FpsLabel", "text", QStringLiteral("Frame Rate: 1 fps")},
                            {"FrameAckSlider", "value", 1},
                            {"DPIBox", "currentText", QStringLiteral("96")},
                            {"BigBlockSizeBox", "currentText", QStringLiteral("256x256")},
                            {"ScaleSlider", "value", 8},
                            {"ScaleLabel", "text", QStringLiteral("Zoom: 2x")},
                            {"AutomaticAdjustBox", "checked", true},
                            {"HandlePrimarySelectionBox", "checked", false},
                        });
    // Without a session the box is completely empty; not even "Custom" is on offer.
    EXPECT_EQ(itemTexts(control<QComboBox>("PerformanceSettingsComboBox")), QStringList());
}

TEST_F(OptionsPanelTest, MiscPageShowsWhatTheSessionCanUse)
{
    struct Case {
        const char* geometry;
        QStringList shown;
    };
    // A "rootless" session loses the choice of the monitor for full screen but keeps the primary
    // selection.
    const Case cases[] = {
        {"1024x768", {"CurrentMonitorBox", "HandlePrimarySelectionBox"}},
        {"rootless", {"HandlePrimarySelectionBox"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        startSession({}, QString::fromLatin1(c.geometry));
        openPanel();
        const QWidget* page = control("SettingsToolBoxPage3");
        QStringList shown;
        for (const QCheckBox* box : page->findChildren<QCheckBox*>()) {
            // The panel is never shown here, so isVisible() would be false for each box.
            // isVisibleTo() tells whether the box would appear once its page does.
            if (box->isVisibleTo(page))
                shown << box->objectName();
        }
        EXPECT_EQ(shown, c.shown);
        panel.reset();
        instance->quit();
    }
}

TEST_F(OptionsPanelTest, PresetChoiceFollowsTheChosenIdentifier)
{
    struct Case {
        const char* name;
        const char* storedType;  // nullptr: nothing stored, "Autodetect"
        QJsonArray presets;
        QString shown;
    };
    // Presets are matched by identifier and all of them are listed, even when two share one: with
    // "lan" given twice the box holds three items and the later, "Office", is current. An empty
    // stored type selects "Custom", whatever presets there are.
    const Case cases[] = {
        {"NoMatchShowsTheFirst", nullptr, {preset("lan", "LAN"), preset("wan", "WAN")}, "LAN"},
        {"Match", "wan", {preset("lan", "LAN"), preset("wan", "WAN")}, "WAN"},
        {"LastMatchWins", "lan", {preset("lan", "LAN"), preset("lan", "Office")}, "Office"},
        {"HandMadeShowsCustom", "", {preset("lan", "LAN")}, "Custom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.storedType)
            writeServerValue(TestServer, QStringLiteral("NetworkType"), QString::fromLatin1(c.storedType));
        startSession(c.presets);
        openPanel();
        const QComboBox* box = control<QComboBox>("PerformanceSettingsComboBox");
        EXPECT_EQ(box->currentText(), c.shown);
        // "Custom" stands after the presets of the session, hence the one item more than the list
        // has.
        EXPECT_EQ(box->itemText(box->count() - 1), QStringLiteral("Custom"));
        EXPECT_EQ(box->count(), c.presets.size() + 1);
        panel.reset();
        instance->quit();
        // Wipes the stored type so that a row does not start with the one before it.
        QSettings().clear();
    }
}

// ---------------------------------------------------------------------------
// The panel follows the session

TEST_F(OptionsPanelTest, ControlsFollowChangesMadeElsewhereWithoutTouchingThePreset)
{
    // The panel is open before the first change, so what it shows below must have come from the
    // session's notifications. Moving its controls to follow them must not count as a change by
    // hand, or the preset would turn to "Custom".
    openPanelOnLanPreset();
    RdpInstance& i = *instance;
    i.setCompressionLevel(2);
    i.setFramesPerSecond(15);
    i.setFrameWindowSize(7);
    i.setScalingFactor(0.5);
    i.setDpi(-1);
    i.setBigBlockMinimumSize(512);
    i.setAdjustsAutomatically(false);
    i.setHandlePrimarySelection(false);
    i.setFullScreensOnCurrentMonitor(false);
    i.setHighQualityUpgrades(false);
    i.setCapturesKeys(false);
    expectShown(*panel, {
                            {"QualitySlider", "value", 2},
                            {"FpsSlider", "value", 15},
                            {"FpsLabel", "text", QStringLiteral("Frame Rate: 15 fps")},
                            {"FrameAckSlider", "value", 7},
                            {"FrameAckLabel", "text", QStringLiteral("Frame Window Size: 7 frames")},
                            {"ScaleSlider", "value", 8},
                            {"ScaleLabel", "text", QStringLiteral("Zoom: 2x")},
                            {"DPIBox", "currentText", QStringLiteral("Server")},
                            {"BigBlockSizeBox", "currentText", QStringLiteral("512x512")},
                            {"AutomaticAdjustBox", "checked", false},
                            {"HandlePrimarySelectionBox", "checked", false},
                            {"CurrentMonitorBox", "checked", false},
                            {"HighQualityUpgradesBox", "checked", false},
                            {"CaptureKeysBox", "checked", false},
                        });
    // A value that no item holds clears the choice.
    i.setDpi(200);
    EXPECT_EQ(control<QComboBox>("DPIBox")->currentIndex(), -1);
    // Eleven settings have changed by now, the DPI twice, and the session still carries its
    // preset.
    EXPECT_EQ(i.networkType(), QStringLiteral("lan"));
    EXPECT_EQ(presetShown(), QStringLiteral("LAN"));

    // A new preset list is shown at once.
    i.setNetworkTypes({preset("wan", "WAN"), preset("lan", "Fast")});
    // The choice follows the identifier, not the position or the name: "lan" has moved to second
    // place and is now called "Fast", and it stays current.
    EXPECT_EQ(itemTexts(control<QComboBox>("PerformanceSettingsComboBox")), (QStringList{"WAN", "Fast", "Custom"}));
    EXPECT_EQ(presetShown(), QStringLiteral("Fast"));
    instance->quit();
}

// ---------------------------------------------------------------------------
// The user's changes, as the server receives them

TEST_F(OptionsPanelTest, CodecChoicesAreWhatTheServerGranted)
{
    startPeer(R"({"grants": ["rfx7", {"multi-codec": ["png", "rfx7-progressive"]}]})");
    startSession({preset("lan", "LAN")});
    openPanel();
    EXPECT_EQ(control<QComboBox>("BigBlockCodecBox")->count(), 0);
    // The boxes are empty until the peer's grants have arrived, which is certain once the main
    // sequence is through.
    ASSERT_TRUE(waitForMainSequence());
    auto* big = control<QComboBox>("BigBlockCodecBox");
    auto* small = control<QComboBox>("SmallBlockCodecBox");
    // The items stand in the panel's own order, not in that of the grants, where PNG comes before
    // the progressive codec. The progressive codec is offered for big blocks only.
    EXPECT_EQ(itemTexts(big), (QStringList{"RFX", "RFX Progressive", "PNG"}));
    EXPECT_EQ(itemTexts(small), (QStringList{"RFX", "PNG"}));
    // The refill does not look for the current format (JPEG, not granted).
    EXPECT_EQ(big->currentText(), QStringLiteral("RFX"));

    showPanel(AdvancedPage);
    // Taken after the start-up sequence, so the frames sent on connecting are not counted below.
    const int before = receivedHex(0, SettingsId).size();
    // Makes "lan" the network type, so that the key press that follows has a preset to leave. This
    // call accounts for the first expected frame.
    instance->setNetworkType(QStringLiteral("lan"));
    small->setFocus();
    // One step down from "RFX" is "PNG" in this box; in the big-block box below the same key leads
    // to "RFX Progressive".
    QTest::keyClick(small, Qt::Key_Down);
    EXPECT_EQ(instance->smallBlockImageFormat(), Protocol::PngCodec);
    EXPECT_EQ(instance->networkType(), QString());
    EXPECT_EQ(presetShown(), QStringLiteral("Custom"));

    showPanel(ImagePage);
    big->setFocus();
    QTest::keyClick(big, Qt::Key_Down);
    EXPECT_EQ(instance->bigBlockImageFormat(), Protocol::Rfx7ProgressiveCodec);
    // Each choice goes out as its own setting; the switch to "Custom" sends
    // the four pacing settings (the second switch finds nothing to change).
    const QStringList expected = {
        QStringLiteral("00 05 02 03 01 04 04 05 00 00 04 05 1E 00 00 04 06 02 00 00"),  // "lan"
        QStringLiteral("00 05 02 07 04"),
        QStringLiteral("00 05 02 03 01 04 04 05 00 00 04 05 1E 00 00 04 06 02 00 00"),  // "Custom"
        QStringLiteral("00 05 02 08 07"),
    };
    ASSERT_TRUE(waitForSettings(before + expected.size()));
    EXPECT_EQ(settingsSince(before), expected);
    instance->quit();
}

TEST_F(OptionsPanelTest, ChoosingAPresetAppliesIt)
{
    startPeer();
    // The two presets differ in their frame rate, so the session's rate tells which of them was
    // applied. A "scaling" of 3 becomes a factor of 1/3.
    startSession({preset("lan", "LAN", {{"frameRate", 60}, {"compression", 1}}),
                  preset("wan", "WAN", {{"frameRate", 10}, {"scaling", 3}})});
    openPanel();
    ASSERT_TRUE(waitForMainSequence());
    showPanel(FoldedPage);
    // "Autodetect" is none of them: the first is shown, nothing was applied.
    EXPECT_EQ(presetShown(), QStringLiteral("LAN"));
    // 30 is neither preset's rate, so showing "LAN" has not applied it.
    EXPECT_EQ(instance->framesPerSecond(), 30);
    const int before = receivedHex(0, SettingsId).size();

    auto* box = control<QComboBox>("PerformanceSettingsComboBox");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(instance->networkType(), QStringLiteral("wan"));
    // A factor of 1/3 has no step: the slider and its label show the last.
    EXPECT_DOUBLE_EQ(instance->scalingFactor(), 1.0 / 3.0);
    expectShown(*panel, {
                            {"FpsSlider", "value", 10},
                            {"FpsLabel", "text", QStringLiteral("Frame Rate: 10 fps")},
                            {"ScaleSlider", "value", 8},
                            {"ScaleLabel", "text", QStringLiteral("Zoom: 2x")},
                        });

    // End goes to the last item, "Custom". That changes no value: the rate stays at the 10 that
    // "wan" brought.
    QTest::keyClick(box, Qt::Key_End);
    EXPECT_EQ(presetShown(), QStringLiteral("Custom"));
    EXPECT_EQ(instance->networkType(), QString());
    // Both switches send the same frame. The 0A in it is the 10 frames a second of "wan", and the
    // 05 after 04 04 is the compression level, which "wan" does not set.
    const QStringList expected = {
        QStringLiteral("00 05 02 03 01 04 04 05 00 00 04 05 0A 00 00 04 06 02 00 00"),
        QStringLiteral("00 05 02 03 01 04 04 05 00 00 04 05 0A 00 00 04 06 02 00 00"),
    };
    ASSERT_TRUE(waitForSettings(before + expected.size()));
    EXPECT_EQ(settingsSince(before), expected);
    instance->quit();
}

TEST_F(OptionsPanelTest, KeyboardStepsChangeTheSettingAndKeepThePreset)
{
    startPeer();
    openPanelOnLanPreset();
    ASSERT_TRUE(waitForMainSequence());
    const int before = receivedHex(0, SettingsId).size();

    showPanel(AdvancedPage);
    auto* fps = control<QSlider>("FpsSlider");
    fps->setFocus();
    QTest::keyClick(fps, Qt::Key_Right);
    // One key press is one step up from the 30 frames a second that the session starts with.
    EXPECT_EQ(instance->framesPerSecond(), 31);
    EXPECT_EQ(control<QLabel>("FpsLabel")->text(), QStringLiteral("Frame Rate: 31 fps"));

    showPanel(ImagePage);
    auto* quality = control<QSlider>("QualitySlider");
    quality->setFocus();
    QTest::keyClick(quality, Qt::Key_Left);
    EXPECT_EQ(instance->compressionLevel(), 4);
    // The zoom slider's keys run the other way: Page Up zooms out.
    auto* scale = control<QSlider>("ScaleSlider");
    scale->setFocus();
    QTest::keyClick(scale, Qt::Key_PageUp);
    // The label again shows the inverse: 1 / 1.25 is 0.8.
    EXPECT_EQ(instance->scalingFactor(), 1.25);
    EXPECT_EQ(control<QLabel>("ScaleLabel")->text(), QStringLiteral("Zoom: 0.8x"));

    // Single steps by key keep the preset, unlike the drag in the next test, which ends on
    // "Custom".
    EXPECT_EQ(instance->networkType(), QStringLiteral("lan"));
    EXPECT_EQ(presetShown(), QStringLiteral("LAN"));
    // The zoom is the client's own.
    const QStringList expected = {QStringLiteral("00 05 04 05 1F 00 00"), QStringLiteral("00 05 04 04 04 00 00")};
    // Three changes make only two frames: 1F is the rate of 31, and the last 04 before the zeros
    // is the compression level of 4.
    ASSERT_TRUE(waitForSettings(before + expected.size()));
    EXPECT_EQ(settingsSince(before), expected);
    instance->quit();
}

TEST_F(OptionsPanelTest, DraggingASliderSendsEveryStepAndMakesTheConfigurationCustom)
{
    startPeer();
    openPanelOnLanPreset();
    ASSERT_TRUE(waitForMainSequence());
    showPanel(AdvancedPage);
    const int before = receivedHex(0, SettingsId).size();

    auto* slider = control<QSlider>("FrameAckSlider");
    // A third of the width carries the handle over several values, starting from a window of 2
    // frames. Where exactly it stops depends on the style, so the test reads the result back and
    // does not name a number.
    dragSlider(slider, slider->width() / 3);
    const int frames = instance->frameWindowSize();
    EXPECT_GT(frames, 2);
    EXPECT_EQ(slider->value(), frames);
    EXPECT_EQ(instance->networkType(), QString());
    EXPECT_EQ(presetShown(), QStringLiteral("Custom"));

    // Every step on the way went out, the last of them the value let go of;
    // then the pacing settings of "Custom" with it.
    const QString window = QStringLiteral("%1 00 00").arg(frames, 2, 16, QLatin1Char('0')).toUpper();
    // The window size goes out as two upper-case hex digits followed by two zero bytes, so 10
    // frames would read "0A 00 00".
    const QString last = QStringLiteral("00 05 04 06 ") + window;
    const QString pacing = QStringLiteral("00 05 02 03 01 04 04 05 00 00 04 05 1E 00 00 04 06 ") + window;
    // The number of steps is not known beforehand, so the wait is for the closing frame and not
    // for a count.
    ASSERT_TRUE(waitFor([&] { return settingsSince(before).contains(pacing); }));
    const QStringList sent = settingsSince(before);
    // At least two steps on the way and the pacing settings after them.
    ASSERT_GE(sent.size(), 3);
    // Stops short of the last frame, which is the pacing one; all before it must be window sizes.
    for (int i = 0; i + 1 < sent.size(); ++i)
        EXPECT_TRUE(sent[i].startsWith(QLatin1String("00 05 04 06 "))) << sent[i].toStdString();
    EXPECT_EQ(sent[sent.size() - 2], last);
    EXPECT_EQ(sent.last(), pacing);
    instance->quit();
}

TEST_F(OptionsPanelTest, CheckBoxesSetTheirSettings)
{
    // Ties a check box to its page and to the session's getter for the same setting. The last
    // field tells the settings that belong to a preset from those that do not: the two on the Misc
    // page leave it alone.
    struct Case {
        const char* box;
        int page;
        bool (RdpInstance::*setting)() const;
        bool switchesToCustom;
    };
    const Case cases[] = {
        {"DrawImmediatelyBox", ImagePage, &RdpInstance::drawImmediately, true},
        {"HighQualityUpgradesBox", ImagePage, &RdpInstance::highQualityUpgrades, true},
        {"AutomaticAdjustBox", AdvancedPage, &RdpInstance::adjustsAutomatically, true},
        {"CurrentMonitorBox", MiscPage, &RdpInstance::fullScreensOnCurrentMonitor, false},
        {"HandlePrimarySelectionBox", MiscPage, &RdpInstance::handlePrimarySelection, false},
    };
    startPeer();
    openPanelOnLanPreset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        // The user goes back to the preset first.
        auto* presets = control<QComboBox>("PerformanceSettingsComboBox");
        presets->setFocus();
        // Home selects the first item, "LAN". After a row that ended on "Custom" this applies the
        // preset again; where it is still current, nothing has to change.
        QTest::keyClick(presets, Qt::Key_Home);
        ASSERT_EQ(instance->networkType(), QStringLiteral("lan"));
        ASSERT_EQ(presetShown(), QStringLiteral("LAN"));
        showPanel(c.page);
        auto* box = control<QCheckBox>(c.box);
        // Read through the member pointer after the preset is back, since the check is that Space
        // turns the value round, whichever way it stood.
        const bool was = (instance.get()->*c.setting)();
        ASSERT_EQ(box->isChecked(), was);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        EXPECT_EQ((instance.get()->*c.setting)(), !was);
        EXPECT_EQ(box->isChecked(), !was);
        // Session and box must agree: an empty type goes with "Custom", "lan" with "LAN".
        EXPECT_EQ(instance->networkType(), c.switchesToCustom ? QString() : QStringLiteral("lan"));
        EXPECT_EQ(presetShown(), c.switchesToCustom ? QStringLiteral("Custom") : QStringLiteral("LAN"));
    }
    instance->quit();
}

TEST_F(OptionsPanelTest, ChoicesOfDpiAndBlockSizeMakeTheConfigurationCustom)
{
    startPeer();
    openPanelOnLanPreset();
    ASSERT_TRUE(waitForMainSequence());
    const int before = receivedHex(0, SettingsId).size();

    showPanel(ImagePage);
    auto* dpi = control<QComboBox>("DPIBox");
    dpi->setFocus();
    QTest::keyClick(dpi, Qt::Key_Down);  // from "Automatic"
    // The item after "Automatic" is "Server", which stands for -1.
    EXPECT_EQ(instance->dpi(), -1);
    EXPECT_EQ(instance->networkType(), QString());

    // Back to the preset, so that the block size has a switch to "Custom" of its own to make.
    instance->setNetworkType(QStringLiteral("lan"));
    showPanel(AdvancedPage);
    auto* size = control<QComboBox>("BigBlockSizeBox");
    size->setFocus();
    QTest::keyClick(size, Qt::Key_End);
    // End picks "1024x1024", and a single number stands for both sides.
    EXPECT_EQ(instance->bigBlockMinimumSize(), 1024);
    EXPECT_EQ(instance->networkType(), QString());
    EXPECT_EQ(presetShown(), QStringLiteral("Custom"));

    // The DPI has no setting on the wire; every preset switch sends the
    // pacing settings.
    const QString pacing = QStringLiteral("00 05 02 03 01 04 04 05 00 00 04 05 1E 00 00 04 06 02 00 00");
    // In order: "Custom" after the DPI, "lan" set again, the block size, and "Custom" after that.
    // The size is 1024, hex 0400, sent low byte first and given twice.
    const QStringList expected = {pacing, pacing, QStringLiteral("00 05 05 09 00 04 00 04"), pacing};
    ASSERT_TRUE(waitForSettings(before + expected.size()));
    EXPECT_EQ(settingsSince(before), expected);
    instance->quit();
}

TEST_F(OptionsPanelTest, CloseButtonClosesThePanel)
{
    openPanel();
    // With this attribute closing the panel also deletes it, which makes the deletion something
    // the test can watch for.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    showPanel(FoldedPage);
    // The unique_ptr gives the panel up, because Qt deletes it on closing and a second deletion at
    // tear-down would crash. The QPointer turns null by itself when the panel is gone.
    QPointer<RdpOptionsWidget> watched = panel.release();
    QPushButton* close = part<QDialogButtonBox>(*watched, "ButtonBox")->button(QDialogButtonBox::Close);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // Closing only schedules the deletion. No event loop runs here to carry it out, so the pending
    // deletions are delivered by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

}  // namespace
