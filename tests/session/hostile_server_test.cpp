// Hostile servers against the real program: each row of the table is a stream
// the test peer plays once the program's channels are open, and what must
// hold while and after it is played. Every row holds the program to the same
// four things: it answers a ping of the window manager's throughout (its GUI
// is not frozen), its peak resident memory stays below the row's bound, it
// still handles the server's messages after the stream (a numbered message
// nobody handles is refused), and it ends with status 0 at the server's
// goodbye. Rows add their own checks.
//
// Under Xvfb: what breaks the X connection breaks it here too.

#include "tests/peer/ScenarioRunner.h"
#include "tests/session/ProgramFixture.h"
#include "tests/session/ProgramWindowPing.h"
#include "tests/support/qt_printers.h"
#include "tests/support/rfx7_tile_builder.h"
#include "tests/support/sanitizer_build.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using SessionTest::ProgramTest;
using SessionTest::ProgramWindowPing;

// Generous for every build: a GUI that takes this long to answer a ping,
// not counting the time the machine kept it waiting for a CPU, is frozen.
constexpr qint64 PingLimitMs = 5000;
// A stream, with the program's work on it, ends within this time.
constexpr int StreamLimitMs = 180000;
// The number of the message that follows every stream: refused once the
// program has come to it.
constexpr int ProbeNumber = 65000;

const QString PreferencesDirectory = QStringLiteral("Orbel Communications");
const QString PreferencesFile = QStringLiteral("Varno.conf");

// The server's capabilities on the channel of the rootless windows are
// answered with the monitor layout, after everything before them.
const QByteArray WindowsDealtWith = QByteArrayLiteral(R"({"step": "multiwindow-capabilities"},
    {"step": "wait-for", "channel": "multiwindow", "message": "MonitorLayout", "timeout": 180000})");

class HostileServerTest;

// What a row's own checks look at, while the program still runs.
class StreamRun {
public:
    explicit StreamRun(HostileServerTest& test) : test(test) {}

    // The URLs the desktop's opener was started with, in order.
    QStringList opened() const;
    // How often the preferences file has been written since the program
    // started.
    int preferencesWrites() const;
    // A value of the session's server in the program's preferences file.
    QVariant storedServerValue(const QString& key) const;
    // The client's client-comm frames with this message name, as the peer
    // summarised them.
    QVector<QJsonObject> clientComm(const QString& message) const;
    bool waitFor(const std::function<bool()>& condition) const;
    // How long ago the program was started.
    qint64 elapsedMs() const;

private:
    HostileServerTest& test;
};

struct HostileStream {
    const char* name;  // the test's name
    // The steps the peer plays, after the channels are open.
    QByteArray steps;
    QString geometry = QStringLiteral("1024x768");
    // The program's peak resident memory stays below this; the faulty
    // programs went far above.
    qint64 peakMiB = 512;
    void (*check)(StreamRun& run) = nullptr;
};

void PrintTo(const HostileStream& stream, std::ostream* out)
{
    *out << stream.name;
}

// Writes of one file in a directory, as the kernel reports them: the file
// made anew (linked from an unnamed one) or replaced by a rename, or a write
// of it closed.
class FileWrites {
public:
    FileWrites(const QString& directory, const QString& name)
        : descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name(QFile::encodeName(name))
    {
        if (descriptor >= 0)
            inotify_add_watch(descriptor, QFile::encodeName(directory).constData(),
                              IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWrites()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    int count()
    {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t length = 0; (length = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name)
                    ++writes;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return writes;
    }

private:
    int descriptor;
    QByteArray name;
    int writes = 0;
};

// Peak resident memory of a running process, in MiB; -1 once it has gone.
qint64 peakResidentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

class HostileServerTest : public ProgramTest, public ::testing::WithParamInterface<HostileStream> {
protected:
    friend class StreamRun;

    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("config/") + PreferencesDirectory));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("bin")));
        // The desktop's opener of this session: it notes what it was asked
        // to open, and opens nothing.
        QFile opener(dir.filePath(QStringLiteral("bin/xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment streamEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("PATH"),
                           dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value("PATH"));
        // Blocks that AddressSanitizer keeps back after they are freed are
        // not the program's memory.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("quarantine_size_mb=16"));
        return environment;
    }

    // The channels open, in rootless mode one window of the server's that
    // stays, then the stream, then the probe.
    QByteArray scenario(const HostileStream& stream) const
    {
        QByteArray steps = R"({"step": "wait-channel", "name": "clientcomm", "timeout": 60000}, )";
        const bool rootless = stream.geometry == QLatin1String("rootless");
        if (rootless) {
            // Placed by the window system: the program says where.
            steps += R"({"step": "wait-for", "channel": "multiwindow", "message": "MonitorLayout", "timeout": 60000},
                        {"step": "multiwindow-update", "window": 1, "type": 1, "state": 0, "position": [0, 0],
                         "width": 320, "height": 240, "title": "stays"},
                        {"step": "wait-for", "channel": "multiwindow", "message": "MoveWindow",
                         "summary": {"window": 1}, "timeout": 60000}, )";
        }
        steps += stream.steps;
        // The program has done what the stream asked of it on the channel
        // of its windows...
        if (rootless)
            steps += ", " + WindowsDealtWith;
        // ... and it still takes the server's messages.
        steps += QStringLiteral(R"(, {"step": "cc-message", "number": %1, "type": "after-the-stream"},
            {"step": "wait-for", "channel": "clientcomm", "message": "Nack", "summary": {"number": %1},
             "timeout": %2})")
                     .arg(ProbeNumber)
                     .arg(StreamLimitMs)
                     .toUtf8();
        return "{\"steps\": [" + steps + "]}";
    }

    Peer::PeerSession* session() const { return server->sessions().isEmpty() ? nullptr : server->sessions().first(); }

    bool streamPlayed() const
    {
        Peer::PeerSession* const peer = session();
        return peer && peer->scenario() && peer->scenario()->isFinished();
    }

    // Plays the row's stream against the program and checks what every row
    // must hold.
    void play(const HostileStream& stream)
    {
        startPeer(scenario(stream).constData());
        ASSERT_TRUE(window.connected()) << "no X display";
        preferencesWrites.emplace(dir.filePath(QStringLiteral("config/") + PreferencesDirectory), PreferencesFile);
        started.start();
        program = start(connecting({QStringLiteral("--password"), QStringLiteral("pw"), QStringLiteral("--geometry"),
                                    stream.geometry}),
                        streamEnvironment());
        program->closeWriteChannel();
        const qint64 pid = program->processId();
        const bool rootless = stream.geometry == QLatin1String("rootless");

        // The program's window (the desktop window, or the server's window
        // that stays) answers pings all along.
        bool pinging = false;
        const bool played = QTest::qWaitFor(
            [&] {
                if (!pinging) {
                    if (const auto shown = window.windowOf(pid, rootless ? "stays" : "Varno")) {
                        window.start(*shown, pid);
                        pinging = true;
                    }
                }
                return streamPlayed() || program->state() == QProcess::NotRunning;
            },
            StreamLimitMs + 10000);
        ASSERT_TRUE(played) << "the stream did not end";
        ASSERT_TRUE(session()->scenario()->succeeded()) << session()->scenario()->error().toStdString() << "\n"
                                                        << program->readAllStandardError().toStdString();
        ASSERT_TRUE(pinging) << "the program showed no window";
        EXPECT_TRUE(window.answersWithin(PingLimitMs)) << "the window stopped answering";
        const qint64 slowest = window.slowest();
        window.stop();
        EXPECT_LT(slowest, PingLimitMs) << "the window did not answer for so long (ms)";

        const qint64 peak = peakResidentMiB(pid);
        std::cout << "peak " << peak << " MiB, slowest answer " << slowest << " ms (" << window.slowestOnTheClock()
                  << " ms on the clock)\n";
        EXPECT_GT(peak, 0);
        // ThreadSanitizer's shadow memory would count as the program's.
        if (!TestSupport::UnderThreadSanitizer) {
            EXPECT_LT(peak, stream.peakMiB) << "peak resident memory (MiB)";
        }
        if (stream.check) {
            StreamRun run(*this);
            stream.check(run);
        }

        session()->disconnectClient(QStringLiteral("done"), 255);
        const SessionTest::ProgramRun result = finish(*program);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    }

    QTemporaryDir dir;
    QElapsedTimer started;
    ProgramWindowPing window;
    std::optional<FileWrites> preferencesWrites;
    std::unique_ptr<QProcess> program;
};

QStringList StreamRun::opened() const
{
    QFile log(test.dir.filePath(QStringLiteral("bin/xdg-open.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int StreamRun::preferencesWrites() const
{
    return test.preferencesWrites->count();
}

QVariant StreamRun::storedServerValue(const QString& key) const
{
    QSettings stored(
        test.dir.filePath(QStringLiteral("config/") + PreferencesDirectory + QLatin1Char('/') + PreferencesFile),
        QSettings::IniFormat);
    stored.beginGroup(QStringLiteral("RdpServerPreferences"));
    const QStringList servers = stored.childGroups();
    if (servers.size() != 1)
        return {};
    stored.beginGroup(servers.first());
    return stored.value(key);
}

QVector<QJsonObject> StreamRun::clientComm(const QString& message) const
{
    QVector<QJsonObject> frames;
    for (const QJsonObject& record : test.server->recorder().records(QStringLiteral("in"))) {
        const QJsonObject summary = record.value(QStringLiteral("summary")).toObject();
        if (summary.value(QStringLiteral("channelName")) == QLatin1String("clientcomm") &&
            summary.value(QStringLiteral("message")) == message &&
            summary.value(QStringLiteral("number")).toInt() != ProbeNumber)
            frames.append(summary);
    }
    return frames;
}

bool StreamRun::waitFor(const std::function<bool()>& condition) const
{
    return QTest::qWaitFor(condition, StreamLimitMs);
}

qint64 StreamRun::elapsedMs() const
{
    return test.started.elapsed();
}

TEST_P(HostileServerTest, CostsNoMoreThanWhatTheStreamCanShow)
{
    play(GetParam());
}

// ---------------------------------------------------------------------------
// the streams

QByteArray steps(const char* json)
{
    return QByteArray(json);
}

// A GIF whose logical screen is 16000x16000 with one 1x1 frame: a decoder
// that takes the frame's size for the picture's allocates 1 GB for it.
const QByteArray GifScreenBomb =
    QByteArrayLiteral("47 49 46 38 39 61 80 3E 80 3E 00 00 00 2C 00 00 00 00 01 00 01 00 00 02 02 44 01 00 3B");

// A progressive picture of the desktop's size whose last scan comes again
// and again: each costs a pass over the whole picture.
QByteArray progressiveJpegOfScans(int scans)
{
    QImage image(1024, 768, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    const int last = jpeg.lastIndexOf("\xFF\xDA");
    const QByteArray scan = jpeg.mid(last, jpeg.size() - 2 - last);
    QByteArray flood = jpeg.left(jpeg.size() - 2);
    for (int i = 0; i < scans; ++i)
        flood += scan;
    return flood + "\xFF\xD9";
}

// A PNG picture of one colour, `edge` pixels square, in hex: small as it
// is, decoding it costs all its pixels.
QByteArray pngHex(int edge)
{
    QImage image(edge, edge, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toHex();
}

// A grid of one-pixel lines as [x, y, width, height] rectangles: `columns`
// vertical lines two pixels apart from (left, top), as high as the
// horizontal ones reach, and `rows` horizontal ones as wide as the vertical
// ones reach. Their union holds about columns x rows rectangles.
QByteArray gridRects(int left, int top, int columns, int rows)
{
    QByteArray rects;
    for (int i = 0; i < columns; ++i)
        rects += QStringLiteral("[%1, %2, 1, %3], ").arg(left + 2 * i).arg(top).arg(2 * rows).toUtf8();
    for (int j = 0; j < rows; ++j)
        rects += QStringLiteral("[%1, %2, %3, 1], ").arg(left).arg(top + 2 * j).arg(2 * columns).toUtf8();
    rects.chop(2);
    return "[" + rects + "]";
}

// A Length in hex.
QByteArray lengthHex(quint64 value)
{
    QByteArray out;
    do {
        quint8 low = quint8(value & 0x7F);
        value >>= 7;
        if (value != 0)
            low |= 0x80;
        out += QByteArray::number(low, 16).rightJustified(2, '0') + ' ';
    } while (value != 0);
    return out.trimmed();
}

QByteArray hexOf(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

// The bytes of the largest message of each list below, and what the
// program's peak may reach with one: its own memory, and for each MiB of
// the message the WebSocket's buffer (up to twice the message while it
// comes in) and the list, and on a channel the channel's copy of its frame.
// The faulty program took 5 to 300 times the message, some lists of
// rectangles 3 times.
constexpr qint64 ListBytes = qint64(64) << 20;
constexpr qint64 ListMiB = ListBytes >> 20;
// Lists whose every item the program reads through the tile decoder: a
// sanitizer makes each item some ten times slower, and a machine three times
// oversubscribed gives the program a quarter of its CPU, so that 64 MiB
// would take minutes. The normal build shows what such a list costs against
// its bytes; under a sanitizer a sixteenth of it runs the same paths.
constexpr qint64 DecodedListBytes =
    TestSupport::UnderAddressSanitizer || TestSupport::UnderThreadSanitizer ? ListBytes / 16 : ListBytes;
constexpr qint64 ProgramMiB = TestSupport::UnderAddressSanitizer ? 128 : 64;
constexpr qint64 ControlListPeakMiB = ProgramMiB + 3 * ListMiB;
constexpr qint64 ListPeakMiB = ProgramMiB + 4 * ListMiB;
// Tiles that are drawn are each decoded: a message of them is as large as
// is still quick, and the update's decoding (its pool, its picture) comes
// on top.
constexpr qint64 DrawnTilesMiB = 16;
constexpr qint64 DrawnTilesPeakMiB = ProgramMiB + 32 + 3 * DrawnTilesMiB;

// A message of `times` alike items (`fill`) between `head` and `tail`, all
// hex, on the open channel named `channel` (none: the control channel),
// sent in one frame without a record of its bytes.
QByteArray listMessage(const char* channel, const QByteArray& head, const QByteArray& fill, qint64 times,
                       const QByteArray& tail = {})
{
    QByteArray raw =
        R"({"step": "raw", "hex": ")" + head + R"(", "fill": ")" + fill + R"(", "times": )" + QByteArray::number(times);
    if (!tail.isEmpty())
        raw += R"(, "tail": ")" + tail + '"';
    if (channel)
        raw += R"(, "channel": ")" + QByteArray(channel) + '"';
    return R"({"step": "repeat", "count": 1, "steps": [)" + raw + "}]}";
}

// A counted list of `times` items of `itemBytes` each, filling ListBytes.
QByteArray countedList(const char* channel, const QByteArray& before, const QByteArray& fill, qint64 itemBytes,
                       const QByteArray& tail = {})
{
    const qint64 times = ListBytes / itemBytes;
    return listMessage(channel, (before.isEmpty() ? QByteArray() : before + ' ') + lengthHex(quint64(times)), fill,
                       times, tail);
}

// The JSON of a participant list of `count` empty participants.
QByteArray participantFlood(qint64 count)
{
    const QByteArray head = R"({"method":"client-notify","params":{"clients":[)";
    const QByteArray tail = R"({}]}})";
    const qint64 payload = head.size() + 3 * count + tail.size();
    const QByteArray type = "vn-share";
    const QByteArray before = "03 00 00 " + lengthHex(quint64(type.size())) + ' ' + hexOf(type) + ' ' +
                              lengthHex(quint64(payload)) + ' ' + hexOf(head);
    return listMessage("clientcomm", before, hexOf("{},"), count, hexOf(tail));
}

const QByteArray RectHex = "00 00 00 00 01 00 01 00";
const QByteArray QuantHex = QByteArray("06 ").repeated(30).trimmed();

// An Rfx7 tile of one colour at each place of a 1024x768 surface, coded
// with the quantisation of QuantHex: 15 bytes of data each.
QByteArray tilesOfEveryPlace()
{
    Rfx7Decoder::Quants quants;
    quants.y.fill(6);
    quants.cb.fill(6);
    quants.cr.fill(6);
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(Qt::darkCyan);
    const std::vector<char> data = TestSupport::Rfx7TileBuilder(quants).build(flat).data;
    QByteArray tiles;
    for (int y = 0; y < 768; y += 64) {
        for (int x = 0; x < 1024; x += 64) {
            tiles += char(x & 0xFF) + QByteArray(1, char(x >> 8)) + char(y & 0xFF) + char(y >> 8);
            tiles += char(data.size()) + QByteArray(data.data(), int(data.size()));
        }
    }
    return tiles;
}

// An empty Rfx7 tile at each place of a 1024x768 surface.
QByteArray emptyTileAtEveryPlace()
{
    QByteArray tiles;
    for (int y = 0; y < 768; y += 64) {
        for (int x = 0; x < 1024; x += 64)
            tiles += char(x & 0xFF) + QByteArray(1, char(x >> 8)) + char(y & 0xFF) + char(y >> 8) + '\0';
    }
    return tiles;
}

// The largest surface the program takes, 2^27 pixels, as surface 1, and the
// frame that creates it.
const QByteArray LargestSurface = QByteArrayLiteral(R"({"step": "surface-create", "surface": 1, "width": 16384,
    "height": 8192}, {"step": "frame-end", "frame": 1}, )");

std::vector<HostileStream> hostileStreams()
{
    return {
        // Pictures whose decoders would make far more of them than they say.
        {"GifScreenBombTiles",
         R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
            {"step": "surface-bits", "surface": 0, "codec": "gif", "tiles": [
              {"$repeat": 30, "each": {"x": 0, "y": 0, "width": 64, "height": 64, "hex": ")" +
             GifScreenBomb + R"("}}]},
            {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})"},
        {"GifScreenBombPointer", R"({"step": "pointer-create", "id": 1, "hex": ")" + GifScreenBomb + R"("},
            {"step": "pointer-cached", "id": 1},
            {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})"},
        {"GifScreenBombWindowIcon",
         R"({"step": "multiwindow-update", "window": 2, "type": 1, "state": 0, "position": [40, 40],
             "width": 200, "height": 100, "title": "icon", "icons": [")" +
             GifScreenBomb + R"("]})",
         QStringLiteral("rootless")},
        // Every scan refines the whole picture; a stream of them kept the
        // decoder busy for minutes.
        {"ProgressiveJpegScanFlood",
         R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768},
            {"step": "surface-bits", "surface": 0, "codec": "jpeg", "tiles": [
              {"x": 0, "y": 0, "width": 1024, "height": 768, "hex": ")" +
             progressiveJpegOfScans(16000).toHex() + R"("}]},
            {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})"},
        // Pointer shapes faster than the GUI makes cursors of them: of the
        // largest ones and of those too large.
        {"PointerBurst",
         steps(R"({"$repeat": 4, "each": [{"$repeat": 256, "each": {"step": "pointer-create", "id": "$i",
                    "width": 256, "height": 256, "pattern": "checker"}}]},
                  {"$repeat": 1, "each": [{"$repeat": 256, "each": {"step": "pointer-create", "id": "$i",
                    "width": 1024, "height": 1024, "pattern": "checker"}}]},
                  {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})")},
        // Pointer selections faster than the GUI sets cursors of them.
        {"ManyPointerSelections",
         steps(R"({"step": "pointer-create", "id": 1, "width": 32, "height": 32, "pattern": "checker"},
                  {"step": "repeat", "count": 500000, "steps": [
                    {"step": "pointer-cached", "id": 1}, {"step": "pointer-hide"}, {"step": "pointer-system"}]},
                  {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})")},
        // Rootless windows: each has a backing store of its size.
        {"ManyLargeWindows",
         R"({"$repeat": 300, "from": 100, "each": {"step": "multiwindow-update", "window": "$i", "type": 1,
             "state": 0, "position": [4, 4], "width": 1900, "height": 950, "title": "w$i"}}, )" +
             WindowsDealtWith + R"(, {"step": "wait", "ms": 500},
             {"$repeat": 300, "from": 100, "each": {"step": "multiwindow-delete", "window": "$i"}})",
         QStringLiteral("rootless"), 1024},
        {"WindowsCreatedAndDeletedAgainAndAgain", steps(R"({"$repeat": 10, "each": [
                   {"$repeat": 100, "from": 100, "each": {"step": "multiwindow-update", "window": "$i", "type": 1,
                    "state": 0, "position": [4, 4], "width": 1900, "height": 950, "title": "w$i"}},
                   {"$repeat": 100, "from": 100, "each": {"step": "multiwindow-delete", "window": "$i"}}]})"),
         QStringLiteral("rootless"), 1024},
        // Windows past those shown wait; a sync that makes room for them
        // all shows them at once, with icons as costly to decode as an
        // update may have them.
        {"WaitingWindowsShownAtOnce",
         R"({"$repeat": 63, "from": 100, "each": {"step": "multiwindow-update", "window": "$i", "type": 1,
             "state": 0, "position": [8, 8], "width": 300, "height": 200, "title": "w$i"}},
            {"$repeat": 64, "from": 200, "each": {"step": "multiwindow-update", "window": "$i", "type": 1,
             "state": 0, "position": [8, 8], "width": 300, "height": 200, "title": "w$i", "icons": [")" +
             pngHex(2048) + R"(", ")" + pngHex(2048) + R"("]}},
            {"step": "multiwindow-desktop-sync", "begin": true},
            {"step": "multiwindow-update", "window": 1, "title": "stays"},
            {"$repeat": 64, "from": 200, "each": {"step": "multiwindow-update", "window": "$i", "title": "w$i"}},
            {"step": "multiwindow-desktop-sync", "begin": false}, )" +
             WindowsDealtWith,
         QStringLiteral("rootless")},
        // Each stacking order restacks the windows through the X server.
        {"ManyStackingOrders",
         steps(R"({"$repeat": 63, "from": 100, "each": {"step": "multiwindow-update", "window": "$i", "type": 1,
                   "state": 0, "position": [8, 8], "width": 300, "height": 200, "title": "w$i"}},
                  {"$repeat": 5000, "each": {"step": "multiwindow-zorder", "windows": [
                    1, {"$repeat": 63, "from": 100, "each": "$i"}]}},
                  {"$repeat": 63, "from": 100, "each": {"step": "multiwindow-delete", "window": "$i"}})"),
         QStringLiteral("rootless")},
        // What reaches the X server from the wire: one request carries a
        // window's title.
        {"HugeWindowTitle",
         R"({"step": "multiwindow-update", "window": 2, "type": 1, "state": 0, "position": [40, 40],
             "width": 200, "height": 100, "title": ")" +
             QByteArray(20 << 20, 'x') + R"("})",
         QStringLiteral("rootless"), 768},
        // Diagnostics: many counters once, then many rounds of one.
        {"ManyCountersThenManyRounds", steps(R"({"step": "diagnostics-names", "names": [
                    {"$repeat": 200000, "each": {"id": "$i", "name": "Counter$i"}}]},
                  {"step": "diagnostics-counters", "counters": [
                    {"$repeat": 200000, "each": {"id": "$i", "average": 1000}}]},
                  {"$repeat": 400, "each": {"step": "diagnostics-counters",
                    "counters": [{"id": 1, "average": "$i", "total": "$i"}]}})")},
        // URL requests: a few are opened, the rest refused at once.
        {"ManyUrlRequests", steps(R"({"step": "cc-settings", "types": ["vn-url"]},
                  {"$repeat": 1000, "from": 1, "each": {"step": "cc-message", "number": "$i", "type": "vn-url",
                   "payload": "https://example.invalid/$i"}})"),
         QStringLiteral("1024x768"), 512,
         [](StreamRun& run) {
             // Every request is answered, those that waited for their turn
             // once they are opened.
             EXPECT_TRUE(run.waitFor([&] {
                 return run.clientComm(QStringLiteral("Response")).size() +
                            run.clientComm(QStringLiteral("Nack")).size() >=
                        1000;
             }));
             const int responses = run.clientComm(QStringLiteral("Response")).size();
             EXPECT_EQ(run.opened().size(), responses);
             EXPECT_GE(responses, 1);
             // A few at once, then one every quarter of a second: however
             // slowly the program ran, not the thousand asked for.
             EXPECT_LE(responses, 4 + run.elapsedMs() / 250 + 1);
             for (const QJsonObject& nack : run.clientComm(QStringLiteral("Nack")))
                 EXPECT_TRUE(nack.value(QStringLiteral("reason")).toString().contains(QLatin1String("url_failed")));
         }},
        {"UrlsWithControlCharactersAndMailAttachments", steps(R"({"step": "cc-settings", "types": ["vn-url"]},
                  {"step": "cc-message", "number": 1, "type": "vn-url", "payload": {"url": "https://example.invalid/a\u0000b"}},
                  {"step": "cc-message", "number": 2, "type": "vn-url", "payload": {"url": "https://example.invalid/a\nb"}},
                  {"step": "cc-message", "number": 3, "type": "vn-url",
                   "payload": "mailto:ann@example.invalid?subject=Hi&attach=/etc/passwd&Body=there&X-Other=1"})"),
         QStringLiteral("1024x768"), 512,
         [](StreamRun& run) {
             EXPECT_TRUE(run.waitFor([&] { return run.clientComm(QStringLiteral("Response")).size() >= 1; }));
             EXPECT_EQ(run.opened(), QStringList{"mailto:ann@example.invalid?subject=Hi&Body=there"});
             QStringList refused;
             for (const QJsonObject& nack : run.clientComm(QStringLiteral("Nack"))) {
                 const QJsonObject error =
                     QJsonDocument::fromJson(nack.value(QStringLiteral("reason")).toString().toUtf8())
                         .object()
                         .value(QStringLiteral("error"))
                         .toObject();
                 refused << QStringLiteral("%1 %2")
                                .arg(nack.value(QStringLiteral("number")).toInt())
                                .arg(error.value(QStringLiteral("name")).toString());
             }
             EXPECT_EQ(refused, (QStringList{"1 url_invalid", "2 url_invalid"}));
         }},
        // Sharing: each enabling of its type greets the server.
        {"ManyTypesEnabled", steps(R"({"step": "cc-settings", "types": [{"$repeat": 20000, "each": "vn-share"}]})"),
         QStringLiteral("1024x768"), 512,
         [](StreamRun& run) {
             int greetings = 0;
             for (const QJsonObject& message : run.clientComm(QStringLiteral("Message")))
                 greetings += message.value(QStringLiteral("type")) == QLatin1String("vn-share");
             EXPECT_GE(greetings, 1);
             EXPECT_LE(greetings, 32);
         }},
        // Each list of participants is compared with the one before, and
        // what changed is told in a notification.
        {"ManyParticipants", steps(R"({"step": "cc-settings", "types": ["vn-share"]},
                  {"step": "cc-message", "type": "vn-share", "payload": {"method": "client-notify", "params": {"clients": [
                     {"$repeat": 100000, "each": {"client": "a$i", "name": "Ann $i", "role": "viewer"}}]}}},
                  {"step": "cc-message", "type": "vn-share", "payload": {"method": "client-notify", "params": {"clients": [
                     {"$repeat": 100000, "each": {"client": "b$i", "name": "Bob $i", "role": "viewer"}}]}}})")},
        {"LongParticipantName",
         R"({"step": "cc-settings", "types": ["vn-share"]},
            {"step": "cc-message", "type": "vn-share", "payload": {"method": "client-notify",
             "params": {"clients": [{"client": "a", "name": "Ann", "role": "viewer"}]}}},
            {"step": "cc-message", "type": "vn-share", "payload": {"method": "client-notify",
             "params": {"clients": [{"client": "a", "name": "Ann", "role": "viewer"},
                                    {"client": "b", "role": "viewer", "name": ")" +
             QByteArray(20 << 20, 'n') + R"("}]}}})"},
        // Surfaces: what a message costs follows what it can change on
        // the screen. A copy's rectangles far outside its surfaces: their
        // union would be a grid of 144 million rectangles.
        {"CopyOfAGridFarOutsideItsSurface",
         R"({"step": "surface-create", "surface": 1, "width": 64, "height": 64},
            {"step": "surface-copy", "source": 1, "destination": 1, "offset": [0, 0], "rects": )" +
             gridRects(8000, 8000, 12000, 12000) + R"(}, {"step": "frame-end", "frame": 1})"},
        // The union of a grid inside its surface, 33 million rectangles.
        {"UpdateOfAGridInsideItsSurface",
         LargestSurface + R"({"step": "surface-bits", "surface": 1, "codec": "rfx7", "tiles": [], "rects": )" +
             gridRects(0, 0, 8192, 4096) + R"(}, {"step": "frame-end", "frame": 2})",
         QStringLiteral("1024x768"), 1536},
        // Each resize of the largest surface draws all of it again.
        {"ResizesOfTheLargestSurface", LargestSurface + R"({"$repeat": 150, "each": [
               {"step": "surface-resize", "surface": 1, "width": 16384, "height": 8191},
               {"step": "surface-resize", "surface": 1, "width": 16384, "height": 8192}]},
             {"step": "frame-end", "frame": 2})",
         QStringLiteral("1024x768"), 1536},
        // And each copy of all of it.
        {"CopiesOfTheLargestSurface",
         LargestSurface + R"({"$repeat": 250, "each": {"step": "surface-copy", "source": 1, "destination": 1,
               "offset": [0, 1], "rects": [[0, 0, 16384, 8191]]}}, {"step": "frame-end", "frame": 2})",
         QStringLiteral("1024x768"), 1536},
        // Each surface created looked at all the others.
        {"ManySurfaces", steps(R"({"$repeat": 150000, "from": 1, "each": {"step": "surface-create", "surface": "$i",
               "width": 1, "height": 1}}, {"step": "frame-end", "frame": 1})")},
        // Settings: one message, one write of the preferences, and the
        // server's last value is what they hold.
        {"SettingsMessageOfManyValues", steps(R"({"step": "settings", "settings": [{"$repeat": 1000, "each": [
                    {"frame-rate": [1, 1, 60]}, {"frame-rate": [2, 1, 60]}]}]})"),
         QStringLiteral("1024x768"), 512,
         [](StreamRun& run) {
             EXPECT_EQ(run.preferencesWrites(), 1);
             EXPECT_EQ(run.storedServerValue(QStringLiteral("FPSLimit")).toInt(), 2);
         }},
        // A message of 64 MiB of settings changes what ten values can:
        // only the last value of each id is applied.
        {"SettingsMessageOfTwoValuesOver", listMessage(nullptr, "00 05", "02 07 04 02 07 05", ListBytes / 6),
         QStringLiteral("1024x768"), ControlListPeakMiB,
         [](StreamRun& run) {
             EXPECT_EQ(run.preferencesWrites(), 1);
             EXPECT_EQ(run.storedServerValue(QStringLiteral("SmallBlockImageFormat")).toInt(), 5);
         }},
        // Settings messages faster than the GUI applies them: what waits is
        // the newest value of each id, and the preferences are written at
        // the GUI's pace, not the server's.
        {"ManySettingsMessages", steps(R"({"step": "repeat", "count": 200000, "steps": [
                    {"step": "raw", "hex": "00 05 04 05 0A 01 3C"},
                    {"step": "raw", "hex": "00 05 04 05 14 01 3C"}]})"),
         QStringLiteral("1024x768"), 512,
         [](StreamRun& run) {
             // The last write may wait for its second.
             EXPECT_TRUE(
                 run.waitFor([&run] { return run.storedServerValue(QStringLiteral("FPSLimit")).toInt() == 20; }));
             // Written at the GUI's pace: a few a second at most, where a
             // write a message would be hundreds of thousands. (Beside 45
             // busy loops under a sanitizer the file's watcher saw 39 in
             // 23.6 s, more than the program's paced writes.)
             EXPECT_LE(run.preferencesWrites(), 5 + 2 * run.elapsedMs() / 1000);
         }},

        // The largest list of each kind, 64 MiB of its smallest items: what
        // it costs follows its bytes, whatever of it is kept.
        {"ListOfFormatNames", countedList("clipboard", "03 00", "00", 1), QStringLiteral("1024x768"), ListPeakMiB},
        {"ListOfClipboardCapabilities", countedList("clipboard", "01", "00", 1), QStringLiteral("1024x768"),
         ListPeakMiB},
        {"ListOfClipboardSettings", countedList("clipboard", "02", "00", 1), QStringLiteral("1024x768"), ListPeakMiB},
        {"ListOfClientCommCapabilities", countedList("clientcomm", "01", "00", 1), QStringLiteral("1024x768"),
         ListPeakMiB},
        {"ListOfClientCommTypes", listMessage("clientcomm", "02 01", "00", ListBytes), QStringLiteral("1024x768"),
         ListPeakMiB},
        // A message's payload goes to the thread of its type as one copy,
        // made out of the channel's frame.
        {"ListOfParticipants",
         steps(R"({"step": "cc-settings", "types": ["vn-share"]}, )") + participantFlood(ListBytes / 3),
         QStringLiteral("1024x768"), ListPeakMiB},
        {"ListOfCounterNames", countedList("diagnostics", "02", "00 00 00 00 00", 5), QStringLiteral("1024x768"),
         ListPeakMiB},
        {"ListOfCounters",
         steps(R"({"step": "diagnostics-names", "names": [{"id": 0, "name": "c"}]}, )") +
             countedList("diagnostics", "03", "00 00 00 00 00 04 E8 03 00 00", 10),
         QStringLiteral("1024x768"), ListPeakMiB},
        {"ListOfUnnamedCounters",
         steps(R"({"step": "diagnostics-names", "names": [{"id": 0, "name": "c"}]}, )") +
             countedList("diagnostics", "03", "01 00 00 00 00 04 E8 03 00 00", 10),
         QStringLiteral("1024x768"), ListPeakMiB},
        {"ListOfWindowCapabilities", countedList("multiwindow", "00", "00", 1), QStringLiteral("rootless"),
         ListPeakMiB},
        {"ListOfWindowRects", countedList("multiwindow", "02 01 00 00 00 00 80 00 00 00", RectHex, 8),
         QStringLiteral("rootless"), ListPeakMiB},
        {"ListOfWindowIcons", countedList("multiwindow", "02 01 00 00 00 00 00 01 00 00", "00", 1),
         QStringLiteral("rootless"), ListPeakMiB},
        {"ListOfStackedWindows", countedList("multiwindow", "0A", "01 00 00 00", 4), QStringLiteral("rootless"),
         ListPeakMiB},
        {"ListOfServerCapabilities", listMessage(nullptr, "00 03", "00", ListBytes), QStringLiteral("1024x768"),
         ControlListPeakMiB},
        {"ListOfServerSettings", listMessage(nullptr, "00 05", "00", ListBytes), QStringLiteral("1024x768"),
         ControlListPeakMiB},
        {"ListOfCopiedRects", countedList(nullptr, "00 0E 00 00 00 00", RectHex, 8, "00 00 00 00 00 00 00 00"),
         QStringLiteral("1024x768"), ControlListPeakMiB},
        {"ListOfUpdatedRects",
         steps(R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768}, )") +
             countedList(nullptr, "00 0D 00 00 00 00 02 " + QuantHex, RectHex, 8) +
             R"(, {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})",
         QStringLiteral("1024x768"), ControlListPeakMiB},
        // Tiles off their surface, which are passed over, and tiles at
        // every place of it again and again, of which what shows is drawn.
        {"ListOfTilesOffTheSurface",
         steps(R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768}, )") +
             listMessage(nullptr, "00 0D 00 00 00 00 02 " + QuantHex + " 00", "00 7F 00 7F 00", ListBytes / 5) +
             R"(, {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})",
         QStringLiteral("1024x768"), ControlListPeakMiB},
        {"ListOfTilesOnTheSurface",
         steps(R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768}, )") +
             listMessage(nullptr, "00 0D 00 00 00 00 02 " + QuantHex + " 01 00 00 00 00 00 04 00 03",
                         hexOf(tilesOfEveryPlace()), (DrawnTilesMiB << 20) / tilesOfEveryPlace().size()) +
             R"(, {"step": "frame-end", "frame": 1, "ack": true, "timeout": 120000})",
         QStringLiteral("1024x768"), DrawnTilesPeakMiB},
        // Tiles that carry nothing, again and again at one place or at
        // each place in turn: a message of them costs what its bytes and
        // its places do, not a decode of each.
        {"ListOfEmptyTilesAtOnePlace",
         steps(R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768}, )") +
             listMessage(nullptr, "00 0D 00 00 00 00 02 " + QuantHex + " 01 00 00 00 00 00 04 00 03", "00 00 00 00 00",
                         DecodedListBytes / 5) +
             R"(, {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})",
         QStringLiteral("1024x768"), ControlListPeakMiB},
        {"ListOfEmptyTilesAtEveryPlace",
         steps(R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768}, )") +
             listMessage(nullptr, "00 0D 00 00 00 00 02 " + QuantHex + " 01 00 00 00 00 00 04 00 03",
                         hexOf(emptyTileAtEveryPlace()), DecodedListBytes / emptyTileAtEveryPlace().size()) +
             R"(, {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})",
         QStringLiteral("1024x768"), ControlListPeakMiB},
        {"ListOfPictureTiles",
         steps(R"({"step": "surface-create", "surface": 0, "width": 1024, "height": 768}, )") +
             listMessage(nullptr, "00 0D 00 00 00 00 04 00", "00 00 00 00 00", ListBytes / 5) +
             R"(, {"step": "frame-end", "frame": 1, "ack": true, "timeout": 60000})",
         QStringLiteral("1024x768"), ControlListPeakMiB},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, HostileServerTest, ::testing::ValuesIn(hostileStreams()),
                         [](const ::testing::TestParamInfo<HostileStream>& info) { return info.param.name; });

}  // namespace
