// varno-test-peer as a program: the lines it prints, its exit codes, and
// its record file, driven by a bare client over TCP.

#include "protocol/frame.h"
#include "protocol/key_down_message.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerProgram.h"
#include "tests/peer/RawTestClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace PeerTest;

namespace {

// Returns the full path. The file is closed when the QFile goes out of scope, so the contents are
// on disk before a program started later reads them.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& contents)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    return file.fileName();
}

// Expects one JSON object per line. Splitting text that ends in a newline leaves an empty last
// piece, which is skipped; a line that does not parse shows up as an empty object rather than
// being dropped.
QVector<QJsonObject> readRecords(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QVector<QJsonObject> records;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    return records;
}

TEST(PeerProgram, RunsAScenarioRecordsItAndExitsWithItsResult)
{
    QTemporaryDir dir;
    const QString scenario = writeFile(dir, "scenario.json", R"({"password": "pw", "steps": [
        {"step": "surface-create", "surface": 0, "width": 640, "height": 480},
        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 28}},
        {"step": "disconnect", "text": "done", "level": 0}]})");
    const QString record = dir.filePath("record.jsonl");
    // Port 0 lets the system choose a free port, so the real addresses are known only after
    // readEndpoints() and urls must not be used before it.
    PeerProgram peer({"--tcp", "0", "--ws", "0", "--scenario", scenario, "--record", record, "--exit-after", "20"});
    ASSERT_TRUE(peer.readEndpoints());
    ASSERT_EQ(peer.urls.keys(), (QStringList{"tcp", "ws"}));
    EXPECT_EQ(peer.urls["ws"].path(), "/client/protocol");
    EXPECT_EQ(peer.urls["ws"].host(), "127.0.0.1");

    RawTestClient client;
    ASSERT_TRUE(client.connectTo(peer.urls["tcp"]));
    ASSERT_EQ(handshake(client, programOffer(), "alice", "pw").size(), 3);
    // SurfaceCreate for surface 0: 640 is 0x0280 and 480 is 0x01E0, both written low byte first.
    EXPECT_EQ(Peer::FrameRecorder::hex(client.nextFrame()), "00 0A 00 00 00 00 80 02 E0 01");
    // Scancode 28 matches the summary that the wait-for step asks for, which lets the scenario go
    // on to its disconnect.
    client.send(Protocol::encodeFrame(Protocol::KeyDownMessage(0, 28)));
    // Length 4, the letters of "done", then the level 0 from the step.
    EXPECT_EQ(Peer::FrameRecorder::hex(client.nextFrame()), "00 01 04 64 6F 6E 65 00");
    client.close();
    EXPECT_EQ(peer.exitCode(), 0);

    QStringList frames;
    // Event records carry no protocol message, so they are left out. What remains is the order of
    // frames in both directions, handshake included.
    for (const QJsonObject& r : readRecords(record))
        if (r.value("dir") != "event")
            frames << r.value("dir").toString() + " " + r.value("summary").toObject().value("message").toString();
    EXPECT_EQ(frames, (QStringList{"in Identity", "out Identity", "in Capabilities", "out Capabilities", "in Security",
                                   "out Settings", "out SurfaceCreate", "in KeyDown", "out Disconnect"}));
}

TEST(PeerProgram, TheDemoTellsItsClientsWhenItIsOver)
{
    PeerProgram peer({"--demo", "--ws", "0", "--exit-after", "2"});
    ASSERT_TRUE(peer.readEndpoints());
    RawTestClient client;
    ASSERT_TRUE(client.connectTo(peer.urls["ws"]));
    ASSERT_EQ(handshake(client, programOffer()).size(), 3);
    // The demo's first frames come first; none is acknowledged, so it sends
    // no more until the end.
    QByteArray last;
    // The limit of 20 frames ends the loop if no Disconnect, recognised by its first two bytes 00
    // 01, turns up.
    for (int i = 0; i < 20 && !last.startsWith(QByteArray::fromHex("0001")); ++i)
        last = client.nextFrame();
    // 0x18 is 24, the length of the text, and the closing FF is the level.
    EXPECT_EQ(Peer::FrameRecorder::hex(last),
              Peer::FrameRecorder::hex(QByteArray::fromHex("000118") + "The demo session is over" + '\xff'));
    EXPECT_TRUE(client.waitForClosed());
    EXPECT_EQ(peer.exitCode(), 0);
}

TEST(PeerProgram, ExitCodesTellWhatHappened)
{
    QTemporaryDir dir;
    {
        // The client gives the wrong password: the session failed.
        PeerProgram peer({"--tcp", "0", "--password", "right", "--exit-after", "20"});
        ASSERT_TRUE(peer.readEndpoints());
        RawTestClient client;
        ASSERT_TRUE(client.connectTo(peer.urls["tcp"]));
        // The number of frames is not checked here, because a refused login does not complete the
        // handshake.
        handshake(client, programOffer(), "alice", "wrong");
        EXPECT_TRUE(client.waitForClosed());
        EXPECT_EQ(peer.exitCode(), 1);
    }
    {
        // Nobody connects: the program gives up by itself.
        PeerProgram peer({"--ws", "0", "--exit-after", "1"});
        ASSERT_TRUE(peer.readEndpoints());
        EXPECT_EQ(peer.exitCode(), 3);
    }
    struct Usage {
        QStringList arguments;
        const char* error;
    };
    const QString badScenario = writeFile(dir, "bad.json", R"([{"step": "paint"}])");
    const Usage usages[] = {
        {{"--scenario", badScenario}, "scenario: step 1 (paint): unknown step"},
        {{"--forever"}, "--forever is only for --demo"},
        {{"--tcp", "70000"}, "--tcp needs a port number from 0 to 65535"},
        {{"--wss", "0"}, "--wss needs --certificate and --key"},
        {{"--grant", "zz"}, "--grant: entry 1"},
        {{"--bogus"}, "Unknown option 'bogus'"},
    };
    // The exit code 2 stands for bad arguments, whether the fault is in an option or in the
    // scenario file it names. No client or endpoint is needed.
    for (const Usage& usage : usages) {
        PeerProgram peer(usage.arguments);
        EXPECT_EQ(peer.exitCode(), 2) << usage.arguments.join(' ').toStdString();
        const QString error = QString::fromUtf8(peer.process.readAllStandardError());
        // Each expected text is a fragment, so the program may print more around it.
        EXPECT_TRUE(error.contains(QLatin1String(usage.error))) << error.toStdString();
    }
}

}  // namespace
