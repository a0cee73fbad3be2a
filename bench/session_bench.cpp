// The real program, end to end: started under a private Xvfb against a
// loopback server in this process, which sends full-screen 1920x1080 Rfx7
// updates of the benchmarks' desktop as fast as the program's
// acknowledgements allow, with 1 and 2 frames in flight, plain and
// progressive, over TCP and over a WebSocket. For each program and
// transport it reports
//
//   - start-up (over TCP): from the spawn to the first frame's pixels on the
//     X server (a flat magenta frame, looked for in the window), as it
//     starts and with QT_XCB_GL_INTEGRATION=xcb_glx (a user asking for GL);
//   - per mode: frames a second, the process's CPU a frame by thread, minor
//     page faults a frame, frame latency (the frame end handed to the socket
//     to its acknowledgement read), key-to-wire latency (an XTEST key press
//     to its KeyDown read here), median and 99th percentile, under load and
//     idle, and resident memory at the end of the mode;
//   - at the end, the ratio of each mode's CPU a frame to the one-thread
//     decode of the same frame in this process, measured before every
//     program and pooled over the run.
//
// Programs run one after another in the same run, so that a build and a
// reference build can be compared under the same load:
//
//   build/main/bench/bench_session [--program PATH]... [--seconds N]
//                                  [--long-seconds N] [--startups N]
//                                  [--transports tcp,ws] [--scaling F]
//
// Defaults: the program of this build, 15 s a mode, 60 s for the last
// (progressive, 2 in flight), 5 start-ups a setting, both transports, the
// desktop shown at 1x. `--scaling` is the session's scaling factor (remote
// pixels per local pixel: 0.5 zooms to 2x), one of the options panel's steps,
// stored in the program's preferences before it starts.
// Needs Xvfb.

#include "bench/desktop_picture.h"
#include "codecs/Rfx7Decoder.h"
#include "protocol/ids.h"
#include "session/RdpSettingsMethods.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/peer/Transport.h"
#include "tests/support/rfx7_tile_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(q * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Runs the event loop until `done` holds or `timeoutMs` have passed.
template <class Done>
bool waitUntil(Done&& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ---------------------------------------------------------------------------
// The frames the server sends

QByteArray bytesOf(const std::vector<char>& frame)
{
    return QByteArray(frame.data(), int(frame.size()));
}

struct Frames {
    QByteArray create;
    QByteArray magenta;     // the first frame: flat, easy to find on the screen
    QByteArray plain;       // the desktop, plain Rfx7
    QByteArray key;         // the desktop in coarse plain tiles: starts every place's cache entry
    QByteArray correction;  // progressive corrections of the key tiles towards the desktop
    Rfx7Decoder::Quants typical;
    Rfx7Decoder::Quants coarse;
    std::vector<std::vector<char>> plainTiles, keyTiles, correctionTiles;
};

QByteArray surfaceBits(bool progressive, const Rfx7Decoder::Quants& quants,
                       const std::vector<std::vector<char>>& tileData)
{
    const QSize size = BenchDesktop::screenSize;
    std::list<Protocol::Tile> tiles;
    std::size_t i = 0;
    for (int y = 0; y < size.height(); y += 64)
        for (int x = 0; x < size.width(); x += 64)
            tiles.push_back({Protocol::Point{std::int16_t(x), std::int16_t(y)}, tileData[i++]});
    const Peer::Rfx7Quantisation q{quants.y, quants.cb, quants.cr};
    return bytesOf(Peer::encodeRfx7SurfaceBits(
        0, progressive, q, {Protocol::Rect{0, 0, std::uint16_t(size.width()), std::uint16_t(size.height())}}, tiles));
}

Frames buildFrames()
{
    Frames f;
    const QSize size = BenchDesktop::screenSize;
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const Rfx7Decoder::QuantValues coarse{10, 10, 10, 10, 11, 11, 12, 12, 12, 13};
    f.typical = {typical, typical, typical};
    f.coarse = {coarse, coarse, coarse};
    const TestSupport::Rfx7TileBuilder builder(f.typical);
    const TestSupport::Rfx7TileBuilder keyBuilder(f.coarse);
    const QImage desktop = BenchDesktop::picture();
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(QColor(255, 0, 255));
    const std::vector<char> magentaTile = builder.build(flat).data;
    std::vector<std::vector<char>> magentaTiles;
    for (int y = 0; y < size.height(); y += 64) {
        for (int x = 0; x < size.width(); x += 64) {
            const QImage tile = desktop.copy(x, y, 64, 64).convertToFormat(QImage::Format_RGB32);
            f.plainTiles.push_back(builder.build(tile).data);
            const TestSupport::Rfx7Tile key = keyBuilder.build(tile);
            f.keyTiles.push_back(key.data);
            f.correctionTiles.push_back(builder.buildCorrection(tile, key).data);
            magentaTiles.push_back(magentaTile);
        }
    }
    f.create = bytesOf(Peer::encodeSurfaceCreate(0, std::uint16_t(size.width()), std::uint16_t(size.height())));
    f.magenta = surfaceBits(false, f.typical, magentaTiles);
    f.plain = surfaceBits(false, f.typical, f.plainTiles);
    f.key = surfaceBits(false, f.coarse, f.keyTiles);
    f.correction = surfaceBits(true, f.typical, f.correctionTiles);
    return f;
}

// One thread decoding a frame's tiles into a full-HD picture, as the
// program's pool does; with `entries`, against the cache entries the key
// frame started (decoding a correction again adds it again: other values,
// the same work). Appends the milliseconds of each of `rounds` to `times`.
void decodeRounds(const std::vector<std::vector<char>>& tiles, const Rfx7Decoder::Quants& quants,
                  std::vector<Rfx7Decoder::tilecache_t>* entries, int rounds, std::vector<double>* times)
{
    const QSize size = BenchDesktop::screenSize;
    QImage picture(size.width(), (size.height() + 63) / 64 * 64, QImage::Format_ARGB32);
    Rfx7Decoder decoder;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        std::size_t i = 0;
        for (int y = 0; y < size.height(); y += 64) {
            for (int x = 0; x < size.width(); x += 64, ++i) {
                uchar* pixels = picture.bits() + y * picture.bytesPerLine() + x * 4;
                decoder.decodeTileInto(tiles[i], quants, entries ? &(*entries)[i] : nullptr, pixels,
                                       std::uint16_t(picture.bytesPerLine()), Rfx7Decoder::Writing::AroundTheCaches);
            }
        }
        if (times)
            times->push_back(millisecondsSince(start));
    }
}

// The one-thread decode that every program's CPU a frame is set against:
// measured before each program runs and pooled over the whole run, so that
// the ratios of programs in one run share one reference however the
// machine's speed wanders meanwhile.
class DecodeReference {
public:
    void measure(const Frames& frames)
    {
        decodeRounds(frames.plainTiles, frames.typical, nullptr, Rounds, &plainTimes);
        std::vector<Rfx7Decoder::tilecache_t> entries(frames.keyTiles.size());
        decodeRounds(frames.keyTiles, frames.coarse, &entries, 1, nullptr);
        decodeRounds(frames.correctionTiles, frames.typical, &entries, Rounds, &progressiveTimes);
    }
    double plain() const { return quantile(plainTimes, 0.5); }
    double progressive() const { return quantile(progressiveTimes, 0.5); }

private:
    static constexpr int Rounds = 31;
    std::vector<double> plainTimes, progressiveTimes;
};

// ---------------------------------------------------------------------------
// The X server

class XServer {
public:
    bool start(const QSize& screen)
    {
        process.setProgram(QStringLiteral("Xvfb"));
        process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                              QStringLiteral("0"),
                              QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(5000) || !waitUntil([&] { return process.canReadLine(); }, 20000))
            return false;
        display = QStringLiteral(":") + QString::fromLatin1(process.readLine()).trimmed();
        connection = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        return true;
    }

    ~XServer()
    {
        if (connection)
            xcb_disconnect(connection);
        process.terminate();
        process.waitForFinished(5000);
    }

    // The largest window on the screen, or 0.
    xcb_window_t largestWindow(QRect* geometry)
    {
        xcb_window_t best = 0;
        int bestArea = 0;
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable)
                continue;
            auto* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
            if (g && g->width * g->height > bestArea) {
                bestArea = g->width * g->height;
                best = children[i];
                *geometry = QRect(g->x, g->y, g->width, g->height);
            }
            free(g);
        }
        free(tree);
        return best;
    }

    // Whether the 8x8 pixels at the centre of the largest window hold the colour.
    bool centreShows(QRgb colour)
    {
        QRect geometry;
        const xcb_window_t window = largestWindow(&geometry);
        if (!window)
            return false;
        auto* image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(geometry.width() / 2),
                          std::int16_t(geometry.height() / 2), 8, 8, ~0u),
            nullptr);
        if (!image)
            return false;
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        const int count = xcb_get_image_data_length(image) / 4;
        const bool found =
            std::any_of(pixels, pixels + count, [&](std::uint32_t p) { return (p & 0xFFFFFF) == (colour & 0xFFFFFF); });
        free(image);
        return found;
    }

    // XTEST input: a key (X keycode) or a button, pressed or released.
    void fakeKey(std::uint8_t keycode, bool press)
    {
        fakeInput(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, 0, 0);
    }
    void clickCentre()
    {
        QRect geometry;
        if (!largestWindow(&geometry))
            return;
        const QPoint centre = geometry.center();
        fakeInput(XCB_MOTION_NOTIFY, 0, std::int16_t(centre.x()), std::int16_t(centre.y()));
        fakeInput(XCB_BUTTON_PRESS, 1, 0, 0);
        fakeInput(XCB_BUTTON_RELEASE, 1, 0, 0);
    }

    QString display;

private:
    void fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y)
    {
        // XTEST FakeInput, written out: Debian's xcb-xtest headers are not
        // among the build's packages.
        struct Request {
            std::uint8_t major;
            std::uint8_t minor;
            std::uint16_t length;
            std::uint8_t type;
            std::uint8_t detail;
            std::uint8_t pad0[2];
            std::uint32_t time;
            xcb_window_t root;
            std::uint8_t pad1[8];
            std::int16_t rootX;
            std::int16_t rootY;
            std::uint8_t pad2[7];
            std::uint8_t deviceId;
        } request{};
        static_assert(sizeof(Request) == 36, "the FakeInput request is 36 bytes");
        request.type = type;
        request.detail = detail;
        request.root = type == XCB_MOTION_NOTIFY ? root : 0;
        request.rootX = x;
        request.rootY = y;
        static xcb_extension_t xtest = {"XTEST", 0};
        static const xcb_protocol_request_t protocol = {1, &xtest, 2, 1};
        struct iovec parts[3];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof(request);
        xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &protocol);
        xcb_flush(connection);
    }

    QProcess process;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

// ---------------------------------------------------------------------------
// What /proc says of the program

struct ProcessSample {
    std::map<QString, double> cpuByThread;  // seconds, by thread name
    double minorFaults = 0;
    double residentMB = 0;
};

QString threadGroup(const QString& comm, const QString& program)
{
    if (comm == program.left(15))
        return QStringLiteral("gui");
    if (comm == QLatin1String("QThread"))
        return QStringLiteral("connection");
    if (comm.startsWith(QLatin1String("Thread (pooled)")))
        return QStringLiteral("decode pool");
    if (comm == QLatin1String("QXcbEventQueue"))
        return QStringLiteral("x events");
    return QStringLiteral("other");
}

ProcessSample sampleProcess(qint64 pid, const QString& program)
{
    ProcessSample sample;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    for (const QString& task : QDir(base + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(base + "/task/" + task + "/stat");
        QFile comm(base + "/task/" + task + "/comm");
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Fields after the name in parentheses: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        const double seconds = (fields[11].toDouble() + fields[12].toDouble()) / tick;
        sample.cpuByThread[threadGroup(QString::fromUtf8(comm.readAll()).trimmed(), program)] += seconds;
    }
    QFile stat(base + "/stat");
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 7)
            sample.minorFaults = fields[7].toDouble();  // minflt, field 10
    }
    QFile status(base + "/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                sample.residentMB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
        }
    }
    return sample;
}

// ---------------------------------------------------------------------------
// One run of the program against the server

struct ModeFigures {
    QString name;
    double framesPerSecond = 0;
    std::map<QString, double> cpuByThread;  // ms a frame
    double cpuTotal = 0;
    double faultsPerFrame = 0;
    double latencyMedian = 0, latencyP99 = 0;
    double keyMedian = 0, keyP99 = 0;
    int keys = 0;
    double residentMB = 0;
    bool progressive = false;
};

class ProgramRun : public QObject {
public:
    // `transport`: "tcp" or "ws"; `scaling`, the session's scaling factor.
    ProgramRun(const QString& program, const QString& transport, const Frames& frames, XServer& x, double scaling)
        : program(program), transport(transport), frames(frames), x(x), scaling(scaling)
    {
        server = std::make_unique<Peer::PeerServer>(Peer::PeerConfig{});
        server->recorder().setKeepRecords(false);
        QString error;
        if (transport == QLatin1String("ws"))
            server->listenWebSocket(0, &error);
        else
            server->listenTcp(0, &error);
        connect(server.get(), &Peer::PeerServer::sessionStarted, this, [this](Peer::PeerSession* s) {
            session = s;
            connect(s, &Peer::PeerSession::frameReceived, this, &ProgramRun::received);
        });
    }

    ~ProgramRun() override
    {
        process.kill();
        process.waitForFinished(5000);
    }

    // Spawns the program; with `gl` it asks for the GLX integration.
    bool spawn(bool gl)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x.display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        if (gl)
            env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("xcb_glx"));
        else
            env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        process.setProcessEnvironment(env);
        storeScaling();
        process.setProgram(program);
        process.setArguments({QStringLiteral("--url"), server->url(transport).toString(), QStringLiteral("--user"),
                              QStringLiteral("bench"), QStringLiteral("--password"), QStringLiteral("bench"),
                              QStringLiteral("--geometry"), QStringLiteral("1920x1080")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        spawned = Clock::now();
        process.start();
        return process.waitForStarted(5000);
    }

    // From the spawn to the first frame on the screen, in ms; 0 on failure.
    double firstFrameShown()
    {
        if (!waitUntil([&] { return session && session->state() == Peer::PeerSession::State::Established; }, 10000))
            return 0;
        send(frames.create);
        sendWithFrameEnd(frames.magenta);
        if (!waitUntil([&] { return x.centreShows(qRgb(255, 0, 255)); }, 10000))
            return 0;
        return millisecondsSince(spawned);
    }

    void stop()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
        session = nullptr;
    }

    // Keys alone: the program idle.
    ModeFigures idleKeys(int count)
    {
        ModeFigures figures;
        figures.name = QStringLiteral("idle");
        keyTimes.clear();
        x.clickCentre();
        waitUntil([] { return false; }, 300);
        for (int i = 0; i < count; ++i) {
            pressKey();
            waitUntil([&] { return !keyPending; }, 1000);
            x.fakeKey(KeyCode, false);
            waitUntil([] { return false; }, 5);
        }
        figures.keyMedian = quantile(keyTimes, 0.5);
        figures.keyP99 = quantile(keyTimes, 0.99);
        figures.keys = int(keyTimes.size());
        return figures;
    }

    // Frames as fast as acknowledgements allow for `seconds`, keys typed
    // every 20 to 30 ms meanwhile.
    ModeFigures load(bool progressive, int inFlight, int seconds)
    {
        ModeFigures figures;
        figures.name = QStringLiteral("%1, %2 in flight").arg(progressive ? "progressive" : "plain").arg(inFlight);
        figures.progressive = progressive;
        waitUntil([&] { return acked == sent; }, 5000);
        if (progressive) {
            sendWithFrameEnd(frames.key);
            waitUntil([&] { return acked == sent; }, 5000);
        }
        current = progressive ? &frames.correction : &frames.plain;
        limit = inFlight;
        latencies.clear();
        keyTimes.clear();
        // A second of frames before measuring: threads started, memory in place.
        pump();
        waitUntil([] { return false; }, 1000);
        const ProcessSample before = sampleProcess(process.processId(), QFileInfo(program).fileName());
        const int ackedBefore = acked;
        latencies.clear();
        const auto start = Clock::now();
        std::mt19937 random(7);
        auto nextKey = Clock::now();
        while (millisecondsSince(start) < seconds * 1000.0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!keyPending && Clock::now() >= nextKey) {
                x.fakeKey(KeyCode, false);
                pressKey();
                nextKey = Clock::now() + std::chrono::milliseconds(20 + random() % 11);
            }
            if (keyPending && millisecondsSince(keySent) > 1000)
                keyPending = false;  // lost: counted as not arrived
        }
        const double elapsed = millisecondsSince(start) / 1000.0;
        const int framesDone = acked - ackedBefore;
        const ProcessSample after = sampleProcess(process.processId(), QFileInfo(program).fileName());
        limit = 0;
        x.fakeKey(KeyCode, false);
        waitUntil([&] { return acked == sent; }, 5000);
        figures.framesPerSecond = framesDone / elapsed;
        for (const auto& [name, secondsUsed] : after.cpuByThread) {
            const auto was = before.cpuByThread.find(name);
            const double used = secondsUsed - (was == before.cpuByThread.end() ? 0.0 : was->second);
            figures.cpuByThread[name] = framesDone ? used * 1000 / framesDone : 0;
            figures.cpuTotal += figures.cpuByThread[name];
        }
        figures.faultsPerFrame = framesDone ? (after.minorFaults - before.minorFaults) / framesDone : 0;
        figures.latencyMedian = quantile(latencies, 0.5);
        figures.latencyP99 = quantile(latencies, 0.99);
        figures.keyMedian = quantile(keyTimes, 0.5);
        figures.keyP99 = quantile(keyTimes, 0.99);
        figures.keys = int(keyTimes.size());
        figures.residentMB = after.residentMB;
        return figures;
    }

private:
    static constexpr std::uint8_t KeyCode = 38;  // "a" on the usual map

    // Into the program's preferences for this server, as the options panel
    // would have stored it.
    void storeScaling()
    {
        if (scaling == 1.0)
            return;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        writeServerValue(server->url(transport).toString(), QStringLiteral("ScalingFactor"), scaling);
    }

    void send(const QByteArray& frame)
    {
        if (session && session->isOpen())
            session->transport().sendFrame(frame);
    }

    // A frame's update and its frame end in one write, as a server sends
    // them: written apart, the frame end would wait for the update's ACK.
    // A WebSocket takes no merged writes; its two messages meet in the
    // socket's buffer and leave together.
    void sendWithFrameEnd(const QByteArray& frame)
    {
        if (session && session->isOpen())
            session->transport().mergeNext(2);
        send(frame);
        send(bytesOf(Peer::encodeSurfaceFrameEnd(std::uint16_t(sent))));
        sentAt[std::uint16_t(sent)] = Clock::now();
        ++sent;
    }

    void pump()
    {
        while (current && sent - acked < limit)
            sendWithFrameEnd(*current);
    }

    void pressKey()
    {
        keySent = Clock::now();
        keyPending = true;
        x.fakeKey(KeyCode, true);
    }

    void received(const Peer::ReceivedFrame& frame)
    {
        if (frame.channel != 0)
            return;
        if (frame.id == Protocol::ControlId::SurfaceFrameAck) {
            const auto id = std::uint16_t(frame.summary.value(QStringLiteral("frame")).toInt());
            const auto at = sentAt.find(id);
            if (at != sentAt.end()) {
                latencies.push_back(millisecondsSince(at->second));
                sentAt.erase(at);
            }
            ++acked;
            pump();
        } else if (frame.id == Protocol::ControlId::KeyDown && keyPending) {
            keyTimes.push_back(millisecondsSince(keySent));
            keyPending = false;
        }
    }

    const QString program;
    const QString transport;
    const Frames& frames;
    XServer& x;
    const double scaling;
    QTemporaryDir config;
    std::unique_ptr<Peer::PeerServer> server;
    Peer::PeerSession* session = nullptr;
    QProcess process;
    Clock::time_point spawned;
    const QByteArray* current = nullptr;
    int limit = 0;
    int sent = 0;
    int acked = 0;
    std::map<std::uint16_t, Clock::time_point> sentAt;
    std::vector<double> latencies;
    bool keyPending = false;
    Clock::time_point keySent;
    std::vector<double> keyTimes;
};

void printMode(const ModeFigures& m)
{
    std::printf("  %-26s", qPrintable(m.name));
    if (m.framesPerSecond > 0) {
        std::printf(" %7.1f fps  cpu %6.2f ms/frame  faults %7.1f/frame  latency %5.1f/%5.1f ms", m.framesPerSecond,
                    m.cpuTotal, m.faultsPerFrame, m.latencyMedian, m.latencyP99);
    }
    std::printf("  keys %5.2f/%5.2f ms (%d)", m.keyMedian, m.keyP99, m.keys);
    if (m.residentMB > 0)
        std::printf("  rss %.0f MB", m.residentMB);
    std::printf("\n");
    if (!m.cpuByThread.empty()) {
        std::printf("  %-26s  by thread:", "");
        for (const auto& [name, ms] : m.cpuByThread)
            std::printf(" %s %.2f", qPrintable(name), ms);
        std::printf(" ms/frame\n");
    }
}

// What one program did over one transport.
struct ProgramFigures {
    QString program;
    QString transport;
    ModeFigures idle;
    std::vector<ModeFigures> modes;
};

// Every program's modes against the run's one decode reference, and the
// key-to-wire p99 under load against the larger of 5 ms and 1.5 times the
// idle p99 of the same program and transport.
void printSummary(const std::vector<ProgramFigures>& all, const DecodeReference& reference)
{
    std::printf("\none-thread decode of a frame, pooled over the run: plain %.2f ms, progressive %.2f ms\n",
                reference.plain(), reference.progressive());
    for (const ProgramFigures& p : all) {
        const double keyBound = std::max(5.0, 1.5 * p.idle.keyP99);
        std::printf("\n%s over %s: key-to-wire p99 idle %.2f ms, bound under load %.2f ms\n", qPrintable(p.program),
                    qPrintable(p.transport), p.idle.keyP99, keyBound);
        std::printf("  %-26s %8s %8s %9s %11s\n", "mode", "frames/s", "cpu ms", "x decode", "key p99 ms");
        for (const ModeFigures& m : p.modes) {
            const double decode = m.progressive ? reference.progressive() : reference.plain();
            std::printf("  %-26s %8.1f %8.2f %8.2fx %11.2f%s\n", qPrintable(m.name), m.framesPerSecond, m.cpuTotal,
                        decode > 0 ? m.cpuTotal / decode : 0, m.keyP99, m.keyP99 <= keyBound ? "" : "  over");
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Fonts for the desktop's text; no screen needed here.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The program's own names: its preferences are written here (--scaling).
    QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
    QCoreApplication::setApplicationName(QStringLiteral("Varno"));
    QStringList programs;
    int seconds = 15;
    int longSeconds = 60;
    int startups = 5;
    QStringList transports{QStringLiteral("tcp"), QStringLiteral("ws")};
    double scaling = 1.0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--program"))
            programs << args[i + 1];
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--long-seconds"))
            longSeconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--startups"))
            startups = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--transports"))
            transports = args[i + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (args[i] == QLatin1String("--scaling"))
            scaling = args[i + 1].toDouble();
    }
    if (programs.isEmpty())
        programs << QStringLiteral(VARNO_PROGRAM);

    XServer x;
    if (!x.start(QSize(2560, 1440))) {
        std::fprintf(stderr, "bench_session: Xvfb did not start\n");
        return 1;
    }
    const Frames frames = buildFrames();
    std::printf("frames: plain %d bytes, progressive correction %d bytes; X display %s\n", frames.plain.size(),
                frames.correction.size(), qPrintable(x.display));

    // Start-ups, the programs and settings taking turns.
    std::map<QString, std::vector<double>> startupTimes;
    for (int round = 0; round < startups; ++round) {
        for (const QString& program : programs) {
            for (bool gl : {false, true}) {
                ProgramRun run(program, QStringLiteral("tcp"), frames, x, scaling);
                const double shown = run.spawn(gl) ? run.firstFrameShown() : 0;
                run.stop();
                startupTimes[program + (gl ? " (GLX asked for)" : "")].push_back(shown);
            }
        }
    }
    std::printf("\nstart-up to first frame shown, median of %d (min-max), ms:\n", startups);
    for (const auto& [name, times] : startupTimes) {
        std::printf("  %-60s %6.1f (%.1f-%.1f)\n", qPrintable(name), quantile(times, 0.5),
                    *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    }

    DecodeReference reference;
    std::vector<ProgramFigures> all;
    for (const QString& transport : transports) {
        for (const QString& program : programs) {
            reference.measure(frames);
            std::printf("\n%s over %s\n", qPrintable(program), qPrintable(transport));
            ProgramRun run(program, transport, frames, x, scaling);
            if (!run.spawn(false) || run.firstFrameShown() == 0) {
                std::printf("  did not start\n");
                continue;
            }
            ProgramFigures figures{program, transport, run.idleKeys(100), {}};
            printMode(figures.idle);
            for (const auto& [progressive, inFlight] : {std::pair{false, 1}, {false, 2}, {true, 1}, {true, 2}}) {
                const bool last = progressive && inFlight == 2;
                figures.modes.push_back(run.load(progressive, inFlight, last ? longSeconds : seconds));
                printMode(figures.modes.back());
                std::fflush(stdout);
            }
            run.stop();
            all.push_back(figures);
        }
    }
    reference.measure(frames);
    printSummary(all, reference);
    return 0;
}
