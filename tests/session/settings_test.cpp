/*
 * Checks one controller's settings from both ends: what it takes from the preferences on start,
 * and what its setters and presets leave in the getters, the preferences and the signals. The
 * preferences are the shared state, so a test puts its stored values there before it calls
 * startController, and the loops over cases clear them and start a new controller each time.
 * Signal spies are attached after the start and before the call under test, so they count only
 * what that call emits. Loading, setting and presets bound values differently, which is why the
 * same setting appears in several tables with different results.
 */
#include "session/RdpMaster.h"
#include "session/RdpSettingsMethods.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/qt_printers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

// The session's settings without a server: defaults, the clamps of loading
// and of setting, what is written to the preferences and signalled, and what
// the network-type presets set. What reaches the server is tested against
// the test peer.

namespace {

using SessionTest::ControllerStart;
using SessionTest::startController;
using SessionTest::TestServer;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class SettingsTest : public SessionTest::PreferencesTest {};

// Reads back what is stored under the server name that the tests use by default. The fallback is
// an invalid QVariant, which converts to 0, false or an empty string, so a key that was not
// written does not show up as an error here.
QVariant storedServerValue(const QString& key)
{
    return readServerValue(TestServer, key, QVariant());
}

// Lists the groups that hold values for single servers. QSettings knows a group only through the
// keys in it, so an empty list means that no server has had a value written.
QStringList serverGroups()
{
    // A local object, because beginGroup() changes the prefix of this QSettings only and the
    // prefix goes away with it.
    QSettings settings;
    settings.beginGroup(QStringLiteral("RdpServerPreferences"));
    return settings.childGroups();
}

// One stored server value and what the controller loads it as (a boolean
// as 0 or 1).
struct LoadCase {
    const char* key;
    QVariant stored;
    // Takes the getters as member pointers. Their int, bool and double results all widen to double
    // without loss, so one table can hold settings of different types.
    std::function<double(const RdpMaster&)> loaded;
    // Compared exactly, so a fraction has to be written as the same expression that loading
    // yields, such as 2.0 / 3.0 and not 0.6667.
    double expected;
};

// Runs each case from empty preferences: store one value, start a controller so that it loads it,
// and compare the getter. The message names the key and the stored value, since a failure inside
// the loop would not otherwise tell which case it was.
void expectLoaded(const std::vector<LoadCase>& cases)
{
    for (const LoadCase& c : cases) {
        // Without this the key of an earlier case would still be stored and would be loaded along
        // with the new one.
        QSettings().clear();
        writeServerValue(TestServer, QString::fromLatin1(c.key), c.stored);
        // Must come after the write: the controller picks up stored values when it starts.
        const auto master = startController();
        EXPECT_EQ(c.loaded(*master), c.expected) << c.key << " stored as " << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsTest, FreshPreferencesGiveTheDefaults)
{
    // Nothing is stored by the test itself, so what the getters return here is the fallback for
    // each missing key. Other tests lean on these numbers, for example 5 for compression and 64
    // for the block size, to show that a value was left alone.
    const auto master = startController();
    EXPECT_TRUE(master->adjustsAutomatically());
    EXPECT_EQ(master->compressionLevel(), 5);
    EXPECT_EQ(master->smallBlockImageFormat(), Protocol::JpegCodec);
    EXPECT_EQ(master->bigBlockImageFormat(), Protocol::JpegCodec);
    EXPECT_EQ(master->bigBlockMinimumSize(), 64);
    EXPECT_EQ(master->framesPerSecond(), 30);
    EXPECT_EQ(master->frameWindowSize(), 2);
    EXPECT_TRUE(master->highQualityUpgrades());
    EXPECT_EQ(master->scalingFactor(), 1.0);
    EXPECT_EQ(master->networkType(), QStringLiteral("Autodetect"));
    EXPECT_EQ(master->mouseQuantum(), 50);
    EXPECT_FALSE(master->drawImmediately());
    EXPECT_EQ(master->dpi(), 0);
    EXPECT_TRUE(master->fullScreensOnCurrentMonitor());
    EXPECT_TRUE(master->capturesKeys());
    EXPECT_FALSE(master->sendCommandKey());
    EXPECT_FALSE(master->commandSendsAlt());
    EXPECT_TRUE(master->handlePrimarySelection());
    EXPECT_TRUE(master->autoResize());
    EXPECT_TRUE(master->supportedCodecs().isEmpty());
    // The list has its "Custom" entry before any presets have been set. QJsonObject keeps its keys
    // sorted, so the compact text is the same each time and can be compared as bytes.
    EXPECT_EQ(QJsonDocument(master->networkTypes()).toJson(QJsonDocument::Compact),
              QByteArray(R"([{"BandwidthThrottleAdjust":false,"name":"Custom"}])"));
    // Loading writes nothing.
    EXPECT_TRUE(serverGroups().isEmpty());
}

TEST_F(SettingsTest, LoadingClampsStoredValues)
{
    // Each bounded setting has its own range, and a value inside it, such as compression 3, passes
    // unchanged. Loading holds compression to 1 to 5, narrower than the setter, which lets 0 and 7
    // through. The scaling factor is looked up instead of clamped: the two decimals 0.67 stand for
    // exactly 2/3 and 0.57 for 4/7, while 0.3 stands for no known factor and gives 1.0.
    const std::vector<LoadCase> cases = {
        {"Compression", 7, &RdpMaster::compressionLevel, 5},
        {"Compression", 0, &RdpMaster::compressionLevel, 1},
        {"Compression", 3, &RdpMaster::compressionLevel, 3},
        {"SmallBlockImageFormat", 1, &RdpMaster::smallBlockImageFormat, 2},
        {"SmallBlockImageFormat", 9, &RdpMaster::smallBlockImageFormat, 7},
        {"BigBlockImageFormat", 4, &RdpMaster::bigBlockImageFormat, 4},
        {"BigBlockMinimumSize", 32, &RdpMaster::bigBlockMinimumSize, 64},
        {"BigBlockMinimumSize", 4096, &RdpMaster::bigBlockMinimumSize, 1024},
        {"FPSLimit", QStringLiteral("fast"), &RdpMaster::framesPerSecond, 1},
        {"FPSLimit", 61, &RdpMaster::framesPerSecond, 60},
        {"FrameAcknowledgeWindow", 0, &RdpMaster::frameWindowSize, 1},
        {"MouseQuantum", 600, &RdpMaster::mouseQuantum, 500},
        {"MouseQuantum", -1, &RdpMaster::mouseQuantum, 0},
        {"ScalingFactor", 0.67, &RdpMaster::scalingFactor, 2.0 / 3.0},
        {"ScalingFactor", 0.57, &RdpMaster::scalingFactor, 4.0 / 7.0},
        {"ScalingFactor", 0.3, &RdpMaster::scalingFactor, 1.0},
    };
    expectLoaded(cases);
}

// What loading makes of stored values out of range either way, of another
// type, or no number at all: text as the preferences file gives it back, and
// typed values as the preferences hold them once written in this process.
TEST_F(SettingsTest, StoredValuesOfAnyKindLoadClampedOrFalse)
{
    // A double holds every 32-bit int exactly, so the DPI cases, where the limits of int are the
    // only bounds, can be compared without rounding.
    const double intMax = std::numeric_limits<int>::max();
    const double intMin = std::numeric_limits<int>::min();
    // The large numbers are picked so that cutting them to 32 bits would give a believable value.
    // 4294967297 is 2^32 + 1 and would become 1, a valid frame rate, where the upper bound 60 is
    // wanted; -4294967000 would become 296, a valid mouse quantum, where 0 is wanted. Among the
    // small ones, 2.6 is rounded to 3 and the blanks around 120 are ignored, but the text "1.5e3"
    // is not read as an integer and counts as 0.
    const std::vector<LoadCase> cases = {
        // Beyond int: the bound on its side, never the low bits.
        {"FPSLimit", QStringLiteral("4294967297"), &RdpMaster::framesPerSecond, 60},
        {"FPSLimit", qint64(4294967297), &RdpMaster::framesPerSecond, 60},
        {"BigBlockImageFormat", QStringLiteral("4294967299"), &RdpMaster::bigBlockImageFormat, 7},
        {"MouseQuantum", QStringLiteral("-4294967000"), &RdpMaster::mouseQuantum, 0},
        {"DPI", QStringLiteral("4294967297"), &RdpMaster::dpi, intMax},
        {"DPI", QStringLiteral("-4294967295"), &RdpMaster::dpi, intMin},
        {"FrameAcknowledgeWindow", std::numeric_limits<quint64>::max(), &RdpMaster::frameWindowSize, 60},
        {"FrameAcknowledgeWindow", std::numeric_limits<double>::infinity(), &RdpMaster::frameWindowSize, 60},
        // Beyond 64 bits.
        {"Compression", QStringLiteral("99999999999999999999"), &RdpMaster::compressionLevel, 5},
        {"BigBlockMinimumSize", QStringLiteral("-99999999999999999999"), &RdpMaster::bigBlockMinimumSize, 64},
        // No number: 0, then the lower bound.
        {"Compression", QStringLiteral("nonsense"), &RdpMaster::compressionLevel, 1},
        {"FPSLimit", QStringLiteral("nan"), &RdpMaster::framesPerSecond, 1},
        {"FPSLimit", std::numeric_limits<double>::quiet_NaN(), &RdpMaster::framesPerSecond, 1},
        {"MouseQuantum", QStringLiteral("1.5e3"), &RdpMaster::mouseQuantum, 0},
        {"ScalingFactor", QStringLiteral("nan"), &RdpMaster::scalingFactor, 1.0},
        // Numbers within the bounds, as the variant's integer conversion
        // reads them.
        {"FrameAcknowledgeWindow", 2.6, &RdpMaster::frameWindowSize, 3},
        {"DPI", QStringLiteral(" 120 "), &RdpMaster::dpi, 120},
        // Booleans: only what reads as one is true.
        {"BandwidthThrottleAdjust", QStringLiteral("nonsense"), &RdpMaster::adjustsAutomatically, false},
        {"BandwidthThrottleAdjust", QStringLiteral("false"), &RdpMaster::adjustsAutomatically, false},
        {"HighQualityUpgrades", QStringLiteral("0"), &RdpMaster::highQualityUpgrades, false},
        {"HighQualityUpgrades", QString(), &RdpMaster::highQualityUpgrades, false},
        {"HighQualityUpgrades", std::numeric_limits<double>::quiet_NaN(), &RdpMaster::highQualityUpgrades, false},
        {"DrawImmediately", QStringLiteral("true"), &RdpMaster::drawImmediately, true},
        {"DrawImmediately", QStringLiteral("TRUE"), &RdpMaster::drawImmediately, true},
        {"DrawImmediately", QStringLiteral("1"), &RdpMaster::drawImmediately, true},
        {"DrawImmediately", QStringLiteral("yes"), &RdpMaster::drawImmediately, false},
        {"DrawImmediately", 2, &RdpMaster::drawImmediately, true},
    };
    expectLoaded(cases);

    // The same for the global settings.
    QSettings().clear();
    // These four are true by default, so false can only come from the stored text having been read
    // and refused. QVariant::toBool() would take "nonsense" for true, so loading is stricter than
    // the plain conversion.
    for (const char* key : {"FullScreenToCurrentMonitor", "CaptureKeys", "HandlePrimarySelection", "AutoResize"})
        writeGlobalValue(QString::fromLatin1(key), QStringLiteral("nonsense"));
    // These two are false by default, so the text has to be recognised to make them true: "True"
    // whatever its case, and "7" as a number other than 0.
    writeGlobalValue(QStringLiteral("SendCommandKey"), QStringLiteral("True"));
    writeGlobalValue(QStringLiteral("CommandSendsAlt"), QStringLiteral("7"));
    const auto master = startController();
    EXPECT_FALSE(master->fullScreensOnCurrentMonitor());
    EXPECT_FALSE(master->capturesKeys());
    EXPECT_FALSE(master->handlePrimarySelection());
    EXPECT_FALSE(master->autoResize());
    EXPECT_TRUE(master->sendCommandKey());
    EXPECT_TRUE(master->commandSendsAlt());
}

// One setter call has to do four things with the same clamped value: keep it for the getter, write
// it to the preferences, emit the setting's own signal once and pass the value along in it.
TEST_F(SettingsTest, SettersClampStoreWriteAndSignal)
{
    struct Case {
        const char* name;
        std::function<void(RdpMaster&)> set;
        std::function<int(const RdpMaster&)> get;
        const char* key;
        int expected;
    };
    // Each expected value differs from the default, since a setter that ends up at the current
    // value does nothing and would emit no signal. Frame rate 100 becomes 60 where the default is
    // 30, and compression 9 becomes 7 where it is 5.
    const std::vector<Case> cases = {
        {"fps 0", [](RdpMaster& m) { m.setFramesPerSecond(0); }, &RdpMaster::framesPerSecond, "FPSLimit", 1},
        {"fps 100", [](RdpMaster& m) { m.setFramesPerSecond(100); }, &RdpMaster::framesPerSecond, "FPSLimit", 60},
        {"window 61", [](RdpMaster& m) { m.setFrameWindowSize(61); }, &RdpMaster::frameWindowSize,
         "FrameAcknowledgeWindow", 60},
        {"quantum -5", [](RdpMaster& m) { m.setMouseQuantum(-5); }, &RdpMaster::mouseQuantum, "MouseQuantum", 0},
        {"quantum 600", [](RdpMaster& m) { m.setMouseQuantum(600); }, &RdpMaster::mouseQuantum, "MouseQuantum", 500},
        {"compression 9", [](RdpMaster& m) { m.setCompressionLevel(9); }, &RdpMaster::compressionLevel, "Compression",
         7},
        {"compression -1", [](RdpMaster& m) { m.setCompressionLevel(-1); }, &RdpMaster::compressionLevel, "Compression",
         0},
        // Only loading clamps the block size and the image formats.
        {"block 32", [](RdpMaster& m) { m.setBigBlockMinimumSize(32); }, &RdpMaster::bigBlockMinimumSize,
         "BigBlockMinimumSize", 32},
        {"small format 1", [](RdpMaster& m) { m.setSmallBlockImageFormat(Protocol::Codecs(1)); },
         [](const RdpMaster& m) { return int(m.smallBlockImageFormat()); }, "SmallBlockImageFormat", 1},
        {"dpi -1", [](RdpMaster& m) { m.setDpi(-1); }, &RdpMaster::dpi, "DPI", -1},
    };
    for (const Case& c : cases) {
        QSettings().clear();
        const auto master = startController();
        // The signals of all seven settings in the table are watched in each case, not just the
        // one expected, so that the sum below also catches a setter that disturbs another setting.
        QSignalSpy compression(master.get(), &RdpMaster::compressionLevelChanged);
        QSignalSpy fps(master.get(), &RdpMaster::framesPerSecondChanged);
        QSignalSpy window(master.get(), &RdpMaster::frameWindowSizeChanged);
        QSignalSpy quantum(master.get(), &RdpMaster::mouseQuantumChanged);
        QSignalSpy block(master.get(), &RdpMaster::bigBlockMinimumSizeChanged);
        QSignalSpy smallFormat(master.get(), &RdpMaster::smallBlockImageFormatChanged);
        QSignalSpy dpi(master.get(), &RdpMaster::dpiChanged);
        // Called after the spies are attached, so the signal cannot be missed.
        c.set(*master);
        EXPECT_EQ(c.get(*master), c.expected) << c.name;
        EXPECT_EQ(storedServerValue(QString::fromLatin1(c.key)).toInt(), c.expected) << c.name;
        const int signalled = compression.count() + fps.count() + window.count() + quantum.count() + block.count() +
                              smallFormat.count() + dpi.count();
        // Exactly one emission over all seven: the setter neither stays silent, nor signals twice,
        // nor sets off one of the others.
        EXPECT_EQ(signalled, 1) << c.name;
        // Finds the spy that caught the signal, so a case need not name it.
        for (QSignalSpy* spy : {&compression, &fps, &window, &quantum, &block, &smallFormat, &dpi}) {
            if (!spy->isEmpty()) {
                // The first argument of the first emission. It has to be the clamped value: after
                // setFramesPerSecond(100) listeners are told 60. The block size signal has a
                // second argument, which is checked in a test of its own.
                EXPECT_EQ(spy->first().first().toInt(), c.expected) << c.name;
            }
        }
    }
}

TEST_F(SettingsTest, AnEqualValueAfterClampingChangesNothing)
{
    const auto master = startController();
    // Moves the level from its default 5 to 7, the setter's upper bound, so that a larger request
    // lands on the value already held.
    master->setCompressionLevel(7);
    // Marks the stored value so that a second write would show.
    writeServerValue(TestServer, QStringLiteral("Compression"), 3);
    QSignalSpy changed(master.get(), &RdpMaster::compressionLevelChanged);
    // 12 is clamped to 7 before it is compared, so it counts as no change. Compared before
    // clamping it would differ, and the 7 written again would replace the 3.
    master->setCompressionLevel(12);
    // The helper makes the same comparison when it is called directly.
    master->setCompressionLevelHelper(7, false);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(storedServerValue(QStringLiteral("Compression")).toInt(), 3);

    // A global setting follows the same rule: capturing keys is on by default, so switching it on
    // again emits nothing.
    QSignalSpy global(master.get(), &RdpMaster::capturesKeysChanged);
    master->setCapturesKeys(true);
    EXPECT_EQ(global.count(), 0);
}

TEST_F(SettingsTest, TheBlockSizeIsTheEdgeOfASquare)
{
    const auto master = startController();
    QSignalSpy changed(master.get(), &RdpMaster::bigBlockMinimumSizeChanged);
    // Only the first number counts: 128 by 256 is taken as 128, and the signal carries 128 for
    // both width and height.
    master->setBigBlockMinimumSizeHelper(128, 256, false);
    EXPECT_EQ(master->bigBlockMinimumSize(), 128);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first(), (QVariantList{128, 128}));
    // Differs from the last call only in the second number, which is ignored, so the size is
    // unchanged and nothing is emitted.
    master->setBigBlockMinimumSizeHelper(128, 512, false);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SettingsTest, ScalingFactorIsWrittenInItsTwoDecimalForm)
{
    const auto master = startController();
    QSignalSpy changed(master.get(), &RdpMaster::scalingFactorChanged);
    // Three forms of one value: the getter and the signal keep the exact 2/3, while the
    // preferences get 0.67, the form that loading turns back into 2/3.
    master->setScalingFactor(2.0 / 3.0);
    EXPECT_EQ(master->scalingFactor(), 2.0 / 3.0);
    EXPECT_EQ(storedServerValue(QStringLiteral("ScalingFactor")).toDouble(), 0.67);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toDouble(), 2.0 / 3.0);

    // Off the table: stored as 1.0, and so loaded next time.
    master->setScalingFactor(0.3);
    // The running session keeps the factor it was given, although the preferences hold 1.0. The
    // two therefore differ until the next start.
    EXPECT_EQ(master->scalingFactor(), 0.3);
    EXPECT_EQ(storedServerValue(QStringLiteral("ScalingFactor")).toDouble(), 1.0);
}

TEST_F(SettingsTest, DrawImmediatelyHasTwoSetters)
{
    const auto master = startController();
    QSignalSpy changed(master.get(), &RdpMaster::drawImmediatelyChanged);
    master->setDrawImmediately(true);
    EXPECT_TRUE(master->drawImmediately());
    EXPECT_TRUE(storedServerValue(QStringLiteral("DrawImmediately")).toBool());
    // This setter changes and writes the value but emits nothing, unlike the helper below. Code
    // that relies on drawImmediatelyChanged does not hear of changes made this way.
    EXPECT_EQ(changed.count(), 0);

    // Going back from true to false makes it a real change, so the helper's signal and its write
    // can both be seen.
    master->setDrawImmediatelyHelper(false, true);
    EXPECT_FALSE(master->drawImmediately());
    EXPECT_FALSE(storedServerValue(QStringLiteral("DrawImmediately")).toBool());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.first().first().toBool());
}

TEST_F(SettingsTest, WithoutAServerNameOnlyGlobalValuesAreWritten)
{
    ControllerStart start;
    // Server values are filed under this name, so without one there is no group to put them in.
    start.realHost = QString();
    const auto master = startController(start);
    QSignalSpy fps(master.get(), &RdpMaster::framesPerSecondChanged);
    QSignalSpy keys(master.get(), &RdpMaster::sendCommandKeyChanged);
    master->setFramesPerSecond(12);
    master->setScalingFactor(0.5);
    master->setNetworkType(QStringLiteral("lan"));
    master->setSendCommandKey(true);
    // The missing name affects storage only: the value is still set and signalled.
    EXPECT_EQ(master->framesPerSecond(), 12);
    EXPECT_EQ(fps.count(), 1);
    EXPECT_EQ(keys.count(), 1);
    // Covers the three server settings above at once: a single write under any server name, even
    // an empty one, would have made a group.
    EXPECT_TRUE(serverGroups().isEmpty());
    EXPECT_TRUE(readGlobalValue(QStringLiteral("SendCommandKey"), false).toBool());
}

TEST_F(SettingsTest, GlobalValuesHoldForEveryServer)
{
    {
        // Each of the four is set to the opposite of its default, so the second controller cannot
        // get these values without reading them. The block ends this controller before the next
        // one starts.
        const auto master = startController();
        master->setAutoResize(false);
        master->setCommandSendsAlt(true);
        master->setHandlePrimarySelection(false);
        master->setFullScreensOnCurrentMonitor(false);
    }
    // Another server name, so values filed under the first server do not apply, and what carries
    // over must be global.
    ControllerStart elsewhere;
    elsewhere.realHost = QStringLiteral("ws://192.0.2.1:4000/client/protocol");
    const auto master = startController(elsewhere);
    EXPECT_FALSE(master->autoResize());
    EXPECT_TRUE(master->commandSendsAlt());
    EXPECT_FALSE(master->handlePrimarySelection());
    EXPECT_FALSE(master->fullScreensOnCurrentMonitor());
    // Not touched by the first controller, so it keeps its default.
    EXPECT_TRUE(master->capturesKeys());
}

TEST_F(SettingsTest, EveryCodecSetIsSignalled)
{
    const auto master = startController();
    QSignalSpy changed(master.get(), &RdpMaster::supportedCodecsChanged);
    const QSet<Protocol::Byte> codecs{Protocol::Rfx7Codec, Protocol::PngCodec};
    // Applied twice with the same set on purpose. Unlike the setters above, applyCodecs does not
    // compare with the current value, so two calls give two signals.
    master->applyCodecs(codecs);
    master->applyCodecs(codecs);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(master->supportedCodecs(), codecs);
}

// ---------------------------------------------------------------------------
// network-type presets

// A controller whose only preset (besides "Custom") is `preset`, chosen.
SessionTest::Controller withPreset(const QByteArray& preset)
{
    // The order matters: the list is set first, so that the identifier finds its preset at the
    // moment it is chosen. Settings that the preset does not name keep the controller's defaults.
    auto master = startController();
    // Text that is not a JSON object would give an empty object here, and so a preset that sets
    // nothing.
    QJsonObject object = QJsonDocument::fromJson(preset).object();
    // Gives the preset the identifier chosen below, so the cases need only list the member they
    // are about.
    object.insert(QStringLiteral("_id"), QStringLiteral("chosen"));
    master->setNetworkTypes(QJsonArray{object});
    master->setNetworkType(QStringLiteral("chosen"));
    return master;
}

TEST_F(SettingsTest, PresetMembersSetTheirSettings)
{
    // A bool setting is compared as 0 or 1, and an image format as its number.
    struct Case {
        const char* preset;
        std::function<double(const RdpMaster&)> setting;
        double expected;
    };
    const auto compression = [](const RdpMaster& m) { return m.compressionLevel(); };
    const auto block = [](const RdpMaster& m) { return m.bigBlockMinimumSize(); };
    const auto scaling = [](const RdpMaster& m) { return m.scalingFactor(); };
    const auto fps = [](const RdpMaster& m) { return m.framesPerSecond(); };
    const auto quantum = [](const RdpMaster& m) { return m.mouseQuantum(); };
    const auto bigFormat = [](const RdpMaster& m) { return int(m.bigBlockImageFormat()); };
    // A member of the wrong JSON type is ignored: compression "2" leaves the default 5. A number
    // that is no int reads as 0 and then meets the setter's bounds, so compression 5.5 gives 0 but
    // frame rate 1e12 gives 1. Image format 260 keeps only its low byte, 260 - 256 = 4. A block
    // size needs two parts around a small "x"; the first is used, and "abc" counts as 0, which is
    // not clamped. Scaling is inverted: 1.5 gives 1 / 1.5 = 2/3. Member names are case-sensitive,
    // so "mouseQuantum" does nothing.
    const std::vector<Case> cases = {
        {R"({"compression": 2})", compression, 2},
        {R"({"compression": 5.5})", compression, 0},
        {R"({"compression": "2"})", compression, 5},
        {R"({"compression": 9})", compression, 7},
        {R"({"frameRate": 1e12})", fps, 1},
        {R"({"frameRate": 24})", fps, 24},
        {R"({"frameWindow": 8})", [](const RdpMaster& m) { return m.frameWindowSize(); }, 8},
        {R"({"MouseQuantum": 100})", quantum, 100},
        {R"({"mouseQuantum": 100})", quantum, 50},
        {R"({"dpi": 120})", [](const RdpMaster& m) { return m.dpi(); }, 120},
        {R"({"bigBlockImageFormat": 260})", bigFormat, 4},
        {R"({"smallBlockImageFormat": 6})", [](const RdpMaster& m) { return int(m.smallBlockImageFormat()); }, 6},
        {R"({"bigBlockMinimumSize": "128x128"})", block, 128},
        {R"({"bigBlockMinimumSize": "128x512"})", block, 128},
        {R"({"bigBlockMinimumSize": "128"})", block, 64},
        {R"({"bigBlockMinimumSize": "128x128x1"})", block, 64},
        {R"({"bigBlockMinimumSize": "128X128"})", block, 64},
        {R"({"bigBlockMinimumSize": "abcx128"})", block, 0},
        {R"({"bigBlockMinimumSize": 128})", block, 64},
        {R"({"ignoreFrame": true})", [](const RdpMaster& m) { return m.drawImmediately(); }, 1},
        {R"({"highQualityUpgrades": false})", [](const RdpMaster& m) { return m.highQualityUpgrades(); }, 0},
        {R"({"automaticAdjust": false})", [](const RdpMaster& m) { return m.adjustsAutomatically(); }, 0},
        {R"({"automaticAdjust": 0})", [](const RdpMaster& m) { return m.adjustsAutomatically(); }, 1},
        {R"({"scaling": 2})", scaling, 0.5},
        {R"({"scaling": 1.5})", scaling, 2.0 / 3.0},
        {R"({"scaling": 3})", scaling, 1.0 / 3.0},
        // No zoom without a factor.
        {R"({"scaling": 0})", scaling, 1.0},
        {R"({"scaling": -2})", scaling, 1.0},
    };
    for (const Case& c : cases) {
        // Choosing a preset stores its identifier. Left in place, "chosen" would already be the
        // type of the next controller, and choosing it again would not count as a change.
        QSettings().clear();
        const auto master = withPreset(c.preset);
        EXPECT_EQ(c.setting(*master), c.expected) << c.preset;
    }
}

TEST_F(SettingsTest, PresetListAlwaysEndsWithCustom)
{
    const auto master = startController();
    QSignalSpy listChanged(master.get(), &RdpMaster::networkTypesChanged);
    const QJsonObject custom{{QStringLiteral("name"), QStringLiteral("Custom")}};
    // "Custom" is added without looking whether the list has one, so passing one in yields two.
    master->setNetworkTypes(QJsonArray{QJsonObject{{QStringLiteral("_id"), QStringLiteral("lan")}}, custom});
    EXPECT_EQ(QJsonDocument(master->networkTypes()).toJson(QJsonDocument::Compact),
              QByteArray(R"([{"_id":"lan"},{"name":"Custom"},{"name":"Custom"}])"));
    ASSERT_EQ(listChanged.count(), 1);
    // The signal carries the finished list, with the added entry, not the array that was passed
    // in.
    EXPECT_EQ(listChanged.first().first().toJsonArray(), master->networkTypes());
}

TEST_F(SettingsTest, ChoosingAPresetAppliesItOnceAndThenSignals)
{
    const auto master = startController();
    master->setNetworkTypes(
        QJsonArray{QJsonObject{{QStringLiteral("_id"), QStringLiteral("slow")}, {QStringLiteral("compression"), 2}}});
    // One list for both signals, because two spies would give the counts but not which came first.
    QStringList order;
    QObject::connect(master.get(), &RdpMaster::compressionLevelChanged,
                     [&order] { order << QStringLiteral("compression"); });
    QObject::connect(master.get(), &RdpMaster::networkTypeChanged,
                     [&order](const QString& name) { order << QStringLiteral("type ") + name; });

    master->setNetworkType(QStringLiteral("slow"));
    // The preset's settings are in place before the type is announced, so a listener to
    // networkTypeChanged can already read them.
    EXPECT_EQ(order, (QStringList{QStringLiteral("compression"), QStringLiteral("type slow")}));
    EXPECT_EQ(storedServerValue(QStringLiteral("NetworkType")).toString(), QStringLiteral("slow"));

    // The same identifier again: not applied again.
    master->setCompressionLevel(4);
    // The change to 4 just above has added its own entry, which has to go before the next call is
    // judged. That 4 also differs from the preset's 2, so applying the preset again would show.
    order.clear();
    master->setNetworkType(QStringLiteral("slow"));
    EXPECT_EQ(master->compressionLevel(), 4);
    EXPECT_TRUE(order.isEmpty());

    // A hand-made change: the first element without an "_id" is "Custom",
    // which sets nothing.
    master->setNetworkType(QString());
    // The hand-made 4 survives, since "Custom" has no members that set anything, yet the change of
    // type is still signalled and stored.
    EXPECT_EQ(master->compressionLevel(), 4);
    EXPECT_EQ(order, QStringList{QStringLiteral("type ")});
    EXPECT_EQ(storedServerValue(QStringLiteral("NetworkType")).toString(), QString());
}

TEST_F(SettingsTest, StoredPresetIsAppliedWhenTheListArrives)
{
    // Stored before the start, so the controller begins with a chosen type whose preset it does
    // not have yet.
    writeServerValue(TestServer, QStringLiteral("NetworkType"), QStringLiteral("slow"));
    const auto master = startController();
    // Having no preset for the stored type is no error: the defaults hold until the list comes.
    EXPECT_EQ(master->compressionLevel(), 5);
    master->setNetworkTypes(
        QJsonArray{QStringLiteral("not an object"),
                   QJsonObject{{QStringLiteral("_id"), QStringLiteral("slow")}, {QStringLiteral("frameRate"), 10}},
                   QJsonObject{{QStringLiteral("_id"), QStringLiteral("slow")}, {QStringLiteral("frameRate"), 20}}});
    // Applied by the arrival of the list alone, without a call to setNetworkType. The element that
    // is no object is passed over, and of the two with the same identifier the first wins, giving
    // 10 and not 20.
    EXPECT_EQ(master->framesPerSecond(), 10);
}

}  // namespace
