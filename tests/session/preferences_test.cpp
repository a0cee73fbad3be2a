/*
 * Checks how server, global and session preferences are stored by calling the read and write
 * functions and then looking at the raw settings underneath. The fixture points QSettings at a
 * temporary directory once for the suite and empties the settings before each test. Raw helpers
 * plant groups and stamps that the public functions would not produce on demand, and read them
 * back without going through those functions. The race tests start a second program that inherits
 * the same directory and settings names, so several processes work on one file.
 */
#include "session/RdpSettingsMethods.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// Every test runs against a preferences file in a temporary XDG_CONFIG_HOME,
// never the user's own.

namespace {

// The raw helpers put this in front of a group and a key, giving paths such as
// RdpServerPreferences/g07/LastAccess.
const QString ServerGroup = QStringLiteral("RdpServerPreferences");
// Every wait on another program ends after this long at the latest.
constexpr int WaitMs = 30000;

class PreferencesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QSettings reads XDG_CONFIG_HOME once, with the first settings object.
        configHome = new QTemporaryDir;
        ASSERT_TRUE(configHome->isValid());
        // Child processes inherit this variable, which is how the programs started by race() come
        // to use the same file.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome->path()));
        // Both names go into the path of the settings file. The writer program sets the same two,
        // and the race tests depend on the match.
        QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
        QCoreApplication::setApplicationName(QStringLiteral("Varno"));
    }

    static void TearDownTestSuite()
    {
        delete configHome;
        configHome = nullptr;
    }

    void SetUp() override
    {
        QSettings settings;
        // A failed assertion returns from SetUp, so the clear below runs only on a file inside the
        // temporary directory.
        ASSERT_TRUE(settings.fileName().startsWith(configHome->path())) << settings.fileName().toStdString();
        settings.clear();
    }

    // Lists only the direct children of the server group. A server name stored with an unescaped
    // slash would show up here as its first part alone.
    static QStringList serverGroups()
    {
        QSettings settings;
        settings.beginGroup(ServerGroup);
        return settings.childGroups();
    }

    // Reads past readServerValue, so looking at a stamp does not refresh it. `group` is the stored
    // name as serverGroups() returns it, not a URL.
    static QVariant rawServerValue(const QString& group, const QString& key)
    {
        QSettings settings;
        return settings.value(ServerGroup + '/' + group + '/' + key);
    }

    static void setRawServerValue(const QString& group, const QString& key, const QVariant& value)
    {
        QSettings settings;
        settings.setValue(ServerGroup + '/' + group + '/' + key, value);
    }

    // QSettings may hold writes back, so the sync comes before the file is read. A file that
    // cannot be opened gives an empty array, which satisfies any check that a text is absent.
    static QByteArray fileContents()
    {
        QSettings settings;
        settings.sync();
        QFile file(settings.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Owned by the suite, not by a single test: deleting it removes the directory, so it has to
    // outlive every QSettings the tests create.
    static QTemporaryDir* configHome;
};

QTemporaryDir* PreferencesTest::configHome = nullptr;

TEST_F(PreferencesTest, GlobalValuesAreNeverStamped)
{
    writeGlobalValue("CaptureKeys", false);
    EXPECT_FALSE(readGlobalValue("CaptureKeys", true).toBool());
    EXPECT_EQ(readGlobalValue("AutoResize", 42).toInt(), 42);

    QSettings settings;
    settings.beginGroup("RdpGlobalPreferences");
    // Comparing the whole list catches a stamp beside the value, and also a fallback stored by the
    // read of AutoResize.
    EXPECT_EQ(settings.childKeys(), QStringList{"CaptureKeys"});
    EXPECT_TRUE(serverGroups().isEmpty());
}

TEST_F(PreferencesTest, ServerValueRoundTripsForUrlWithPath)
{
    writeServerValue("ws://alice:pa55word@Host.Example:8080/desk/path-zz?token=s3cr3t-t0ken#frag", "Compression", 3);

    // The server is its scheme, host and port.
    for (const char* sameServer : {"ws://alice:pa55word@Host.Example:8080/desk/path-zz?token=s3cr3t-t0ken#frag",
                                   "ws://host.example:8080/other/path", "ws://host.example:8080"}) {
        SCOPED_TRACE(sameServer);
        EXPECT_EQ(readServerValue(sameServer, "Compression", 5).toInt(), 3);
    }
    for (const char* otherServer :
         {"ws://host.example:8081/desk/path-zz", "wss://host.example:8080/desk/path-zz", "ws://other.example:8080"}) {
        SCOPED_TRACE(otherServer);
        EXPECT_EQ(readServerValue(otherServer, "Compression", 5).toInt(), 5);
    }
    // The reads of three other servers above must not have added groups, so the one written server
    // is all there is.
    EXPECT_EQ(serverGroups().size(), 1);

    const QByteArray contents = fileContents();
    EXPECT_TRUE(contents.contains("host.example")) << contents.toStdString();
    // Looks at the file's bytes instead of its keys, so user name, password, path, query and
    // fragment are caught wherever they might have been stored.
    for (const char* secret : {"alice", "pa55word", "desk", "path-zz", "token", "s3cr3t", "frag"})
        EXPECT_FALSE(contents.contains(secret)) << secret << " in\n" << contents.toStdString();
}

TEST_F(PreferencesTest, NamesWithoutHostKeepNothing)
{
    for (const char* name : {"", "ws:///path-only", "http://"}) {
        SCOPED_TRACE(name);
        writeServerValue(name, "Compression", 3);
        EXPECT_EQ(readServerValue(name, "Compression", 5).toInt(), 5);
    }
    EXPECT_TRUE(serverGroups().isEmpty());
    EXPECT_FALSE(fileContents().contains("Compression"));
}

TEST_F(PreferencesTest, ReadingUnknownServerCreatesNothing)
{
    EXPECT_EQ(readServerValue("ws://new.example/", "FPSLimit", 30).toInt(), 30);
    EXPECT_TRUE(serverGroups().isEmpty());
    EXPECT_FALSE(fileContents().contains("LastAccess"));
}

TEST_F(PreferencesTest, ReadingRefreshesTheStamp)
{
    const QString server = "varno://10.0.0.1:4000/x";
    writeServerValue(server, "DPI", 96);
    ASSERT_EQ(serverGroups().size(), 1);
    const QString group = serverGroups().first();
    // A stamp of 1 lies far in the past, so any refresh is plain to see even when write and read
    // fall within the same millisecond.
    setRawServerValue(group, "LastAccess", 1);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The key is missing and the fallback comes back, yet the stamp must still move: it records
    // use of the server, not of one value.
    EXPECT_EQ(readServerValue(server, "Absent", 7).toInt(), 7);
    EXPECT_GE(rawServerValue(group, "LastAccess").toLongLong(), before);
    EXPECT_EQ(readServerValue(server, "DPI", 0).toInt(), 96);
}

// Groups made directly in the file, named and stamped as each case needs.
struct EvictionCase {
    const char* what;
    int groups;
    // An index that is not in the map gets the default stamp; an index mapped to nullopt gets no
    // LastAccess key at all.
    std::map<int, std::optional<qint64>> stamps;  // default stamp: 1000 + index
    std::optional<int> removed;
};

// Pads to two digits, 7 becoming g07, so that the order by name is the order by number. The cases
// with equal or missing stamps rely on that order to say which group is first or last.
QString groupName(int index)
{
    return QString("g%1").arg(index, 2, 10, QChar('0'));
}

TEST_F(PreferencesTest, EvictionBeforeANewServer)
{
    const EvictionCase cases[] = {
        {"the oldest stamp goes", 51, {{17, 5}}, 17},
        {"a group without a stamp goes before the oldest", 51, {{0, 1}, {30, std::nullopt}}, 30},
        {"the first of equal oldest stamps", 51, {{5, 2}, {40, 2}}, 5},
        {"the last of several without a stamp", 51, {{10, std::nullopt}, {20, std::nullopt}}, 20},
        {"fifty groups leave room", 50, {{3, 1}}, std::nullopt},
    };
    for (const EvictionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case has to empty the settings itself.
        QSettings().clear();
        // Written before the eviction and checked after it, to show that making room leaves the
        // global group alone.
        writeGlobalValue("AutoResize", false);
        for (int i = 0; i < c.groups; ++i) {
            setRawServerValue(groupName(i), "FPSLimit", 20);
            // In the second case index 0 gets 1, index 30 gets nothing, and index 31 gets 1031.
            const auto stamp = c.stamps.count(i) ? c.stamps.at(i) : std::optional<qint64>(1000 + i);
            if (stamp)
                setRawServerValue(groupName(i), "LastAccess", *stamp);
        }

        writeServerValue("ws://new.example:1/path", "FPSLimit", 25);

        QStringList expected;
        for (int i = 0; i < c.groups; ++i) {
            // An empty optional is unequal to every int, so a case that removes nothing expects
            // all of its groups.
            if (i != c.removed)
                expected << groupName(i);
        }
        const QStringList groups = serverGroups();
        // The extra one is the new server. Both sizes end at 51: 51 groups lose one and gain one,
        // while 50 only gain one.
        EXPECT_EQ(groups.size(), expected.size() + 1);
        for (const QString& group : expected)
            EXPECT_TRUE(groups.contains(group)) << group.toStdString();
        EXPECT_EQ(readServerValue("ws://new.example:1", "FPSLimit", 30).toInt(), 25);
        EXPECT_FALSE(readGlobalValue("AutoResize", true).toBool());
    }
}

TEST_F(PreferencesTest, SeveralValuesOfAServerGoInOneWriteAsSingleWritesWould)
{
    for (int i = 0; i < 51; ++i) {
        setRawServerValue(groupName(i), "FPSLimit", 20);
        setRawServerValue(groupName(i), "LastAccess", 1000 + i);
    }
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    writeServerValues("ws://new.example:1/path", {{"FPSLimit", 25}, {"Compression", 3}, {"AutoResize", false}});
    // One group made room, the oldest, as for one value.
    const QStringList groups = serverGroups();
    // The three values belong to one new server, so 51 groups lose one and gain one. An eviction
    // for each value would leave fewer.
    EXPECT_EQ(groups.size(), 51);
    EXPECT_FALSE(groups.contains(groupName(0)));
    EXPECT_EQ(readServerValue("ws://new.example:1", "FPSLimit", 30).toInt(), 25);
    EXPECT_EQ(readServerValue("ws://new.example:1", "Compression", 5).toInt(), 3);
    EXPECT_EQ(readServerValue("ws://new.example:1", "AutoResize", true).toBool(), false);
    // The stored name is the percent-encoded scheme, host and port, here
    // ws%3A%2F%2Fnew.example%3A1. Encoding the slashes keeps QSettings from splitting it into
    // nested groups.
    const QString group = QString::fromLatin1(QUrl::toPercentEncoding("ws://new.example:1"));
    EXPECT_GE(rawServerValue(group, "LastAccess").toLongLong(), before);
    // Nothing to write writes nothing.
    writeServerValues("ws://other.example:1", {});
    EXPECT_EQ(serverGroups().size(), 51);
}

TEST_F(PreferencesTest, EvictionCountsServersWrittenByUrl)
{
    auto url = [](int i) { return QString("wss://host%1.example:443/session/%1?token=t%1").arg(i); };
    for (int i = 0; i < 51; ++i)
        writeServerValue(url(i), "FPSLimit", i + 1);
    ASSERT_EQ(serverGroups().size(), 51);
    // Stamps written within one millisecond tie; make host 7 the oldest.
    for (const QString& group : serverGroups())
        setRawServerValue(group, "LastAccess", group.contains("host7.") ? 10 : 20);

    // This write also refreshes host 7's stamp, which is why the stamps are set again before the
    // next new server.
    writeServerValue(url(7), "FPSLimit", 60);  // a known server: nothing goes
    EXPECT_EQ(serverGroups().size(), 51);
    for (const QString& group : serverGroups())
        setRawServerValue(group, "LastAccess", group.contains("host7.") ? 10 : 20);

    writeServerValue(url(99), "FPSLimit", 99);
    EXPECT_EQ(serverGroups().size(), 51);
    // Host 7 was evicted, so the fallback 0 comes back. Host 8 still holds the 8 + 1 written in
    // the first loop.
    EXPECT_EQ(readServerValue(url(7), "FPSLimit", 0).toInt(), 0);
    EXPECT_EQ(readServerValue(url(8), "FPSLimit", 0).toInt(), 9);
    EXPECT_EQ(readServerValue(url(99), "FPSLimit", 0).toInt(), 99);
}

// A program of its own that uses the preferences at the same time as
// others: `session_preferences_writer <mode> <prefix> <count> <passes>`.
struct RacingProgram {
    // Either "write" or "read"; the program exits with status 2 on anything else.
    const char* mode;
    const char* prefix;
    int count;
    int passes;
};

// The server of a racing program's prefix and number.
QString racingServer(const QString& prefix, int i)
{
    // Leaves out the /client path that the writer program uses. Both still mean the same server,
    // since the path is not part of its name.
    return QString("ws://%1-%2.example:4000").arg(prefix).arg(i);
}

// Starts the programs, sets them off at once, and waits for their ends.
void race(const std::vector<RacingProgram>& programs)
{
    // Puts pending changes of this process into the file before the others open it.
    QSettings().sync();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const RacingProgram& program : programs) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(VARNO_PREFERENCES_WRITER, {program.mode, program.prefix, QString::number(program.count),
                                                           QString::number(program.passes)});
    }
    for (const auto& process : processes) {
        // Waiting for every "ready" first keeps process start-up time out of the race. On a
        // timeout the assertion leaves this function, and destroying the QProcess objects kills
        // the programs still running.
        while (!process->canReadLine())
            ASSERT_TRUE(process->waitForReadyRead(WaitMs)) << process->readAllStandardError().toStdString();
        ASSERT_EQ(process->readLine(), "ready\n");
    }
    // A process's input goes out only when waited for.
    for (const auto& process : processes)
        process->write("go\n");
    for (const auto& process : processes)
        ASSERT_TRUE(process->waitForBytesWritten(WaitMs));
    for (const auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(WaitMs));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
}

TEST_F(PreferencesTest, TwoProgramsAddingServersKeepTheBoundAndEveryValue)
{
    for (int i = 0; i < 51; ++i) {
        setRawServerValue(groupName(i), "FPSLimit", 20);
        setRawServerValue(groupName(i), "LastAccess", 1000 + i);
    }
    constexpr int ServersEach = 20;
    // A fatal failure inside race() only returns from race(); this macro makes it end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(race({{"write", "a", ServersEach, 1}, {"write", "b", ServersEach, 1}}));

    // Each new server took the place of the oldest group of its time.
    const QStringList groups = serverGroups();
    EXPECT_EQ(groups.size(), 51);
    // The 40 new servers push out g00 to g39, so g40 to g50 remain: 11 old groups and 40 new ones
    // make 51.
    for (int i = 2 * ServersEach; i < 51; ++i)
        EXPECT_TRUE(groups.contains(groupName(i))) << groupName(i).toStdString();
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < ServersEach; ++i)
            EXPECT_EQ(readServerValue(racingServer(prefix, i), "FPSLimit", 0).toInt(), i + 1) << prefix << i;
    }
}

TEST_F(PreferencesTest, AReadNeverBringsBackAGroupThatAnotherProgramDropped)
{
    // The reader refreshes the groups over and over, from the oldest on,
    // while the writer drops the oldest ones. A race that is lost only now
    // and then: three rounds of it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QSettings().clear();
        for (int i = 0; i < 51; ++i)
            writeServerValue(racingServer("old", i), "FPSLimit", i + 1);
        // Groups are listed by name, where old-10 comes before old-2, so the stamp is taken from
        // the stored value. Server i gets 1001 + i, which makes old-0 the oldest.
        for (const QString& group : serverGroups())
            setRawServerValue(group, "LastAccess", 1000 + rawServerValue(group, "FPSLimit").toInt());
        // The reader makes 51 * 10 = 510 reads while the writer adds 100 servers, enough to push
        // out all 51 old ones during the reads.
        ASSERT_NO_FATAL_FAILURE(race({{"read", "old", 51, 10}, {"write", "new", 100, 1}}));

        const QStringList groups = serverGroups();
        EXPECT_EQ(groups.size(), 51);
        // None left with a stamp alone.
        for (const QString& group : groups)
            EXPECT_TRUE(rawServerValue(group, "FPSLimit").isValid()) << group.toStdString();
    }
}

TEST_F(PreferencesTest, SessionValuesKeepOneGroupLevel)
{
    // QSettings takes a slash as a group separator, so this name stored as it stands would nest.
    // The checks below want one group, and nothing under "a".
    writeSessionValue("a/b\\c", "Compression", 2);
    EXPECT_EQ(readSessionValue("a/b\\c", "Compression", 5).toInt(), 2);
    EXPECT_EQ(readSessionValue("a", "Compression", 5).toInt(), 5);

    QSettings settings;
    settings.beginGroup("RdpSessionPreferences");
    EXPECT_EQ(settings.childGroups().size(), 1);
    EXPECT_TRUE(serverGroups().isEmpty());
}

}  // namespace
