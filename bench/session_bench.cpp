// The real program, end to end: started under a private Xvfb against a
// loopback server in this process, which sends Rfx7 updates of the
// benchmarks' desktop as fast as the program's acknowledgements allow, over
// TCP and over a WebSocket:
//
//   - full-screen 1920x1080 frames, plain and progressive, with 1 and 2
//     frames in flight ("full");
//   - frames of a few changed tiles (1, 4, 16, 64 or every tile of the
//     surface), side by side or spread over the surface, on surfaces of
//     several sizes, plain, 2 in flight; a surface's whole frame also at 1
//     in flight where the surface is larger than full HD ("tiles");
//   - the same with the desktop view zoomed (`--zoomed-scaling`, 2.0 by
//     default: the desktop at half size), against its modes at 1x and the
//     one-thread drawing of what each frame changes of the zoomed picture
//     ("zoomed");
//   - 64 tiles side by side while the X server is stopped for a while, as a
//     display that stops reading: the program's resident memory second by
//     second ("stall").
//
// For each program and transport it reports
//
//   - start-up (over TCP): from the spawn to the first frame's pixels on the
//     X server (a flat magenta frame, looked for in the window), as it
//     starts and with QT_XCB_GL_INTEGRATION=xcb_glx (a user asking for GL);
//   - per mode: frames a second, the process's CPU a frame by thread, minor
//     page faults a frame, frame latency (the frame end handed to the socket
//     to its acknowledgement read), key-to-wire latency (an XTEST key press
//     to its KeyDown read here), median and 99th percentile, under load and
//     idle, resident memory at the end of the mode, and the memory the
//     program maps from the X server's shared segments (MIT-SHM: the
//     window's image reaches the X server without its socket);
//   - at the end, the ratio of each mode's CPU a frame to the one-thread
//     decode of the same tiles in this process, measured before every
//     program and pooled over the run.
//
// Programs run one after another in the same run, so that a build and a
// reference build can be compared under the same load:
//
// `--without-mitshm PATH` runs PATH once more as a program of its own with
// QT_XCB_NO_MITSHM=1: its window images go over the X server's socket.
//
//   build/main/bench/bench_session [--program PATH]... [--without-mitshm PATH]...
//                                  [--seconds N]
//                                  [--long-seconds N] [--startups N]
//                                  [--transports tcp,ws] [--modes full,tiles]
//                                  [--tile-seconds N] [--sizes WxH,...]
//                                  [--tile-counts N,...,all] [--scaling F]
//                                  [--zoomed-scaling F] [--stall-seconds N]
//
// Defaults: the program of this build, 15 s a full-HD mode, 60 s for the
// last (progressive, 2 in flight), 5 s a tile mode, 5 start-ups a setting,
// both transports, the full-HD and tile modes, surfaces of 1024x768,
// 1920x1080 and 3840x2160, 1, 4, 16, 64 and all tiles, the desktop shown at
// 1x (`--scaling` 0.5 zooms every mode to 2x), a 30 s stall. Needs Xvfb.

#include "bench/desktop_picture.h"
#include "bench/session_frames.h"
#include "codecs/Rfx7Decoder.h"
#include "protocol/ids.h"
#include "session/RdpSettingsMethods.h"
#include "session/VnScaledPicture.h"
#include "surface/pixel_scale.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/peer/Transport.h"
#include "tests/support/rfx7_tile_builder.h"
#include "windows/RdpWidgetDesktop.h"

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

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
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

using BenchSession::bytesOf;
using BenchSession::TileSize;

Rfx7Decoder::Quants typicalQuants()
{
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    return {typical, typical, typical};
}

// The full-HD desktop, every tile of the surface.
struct Frames {
    BenchSession::SurfaceStart start;
    QByteArray plain;       // the desktop, plain Rfx7
    QByteArray key;         // the desktop in coarse plain tiles: starts every place's cache entry
    QByteArray correction;  // progressive corrections of the key tiles towards the desktop
    Rfx7Decoder::Quants typical;
    Rfx7Decoder::Quants coarse;
    std::vector<QPoint> positions;
    std::vector<std::vector<char>> plainTiles, keyTiles, correctionTiles;
};

Frames buildFrames(const QImage& desktop)
{
    Frames f;
    const QSize size = BenchDesktop::screenSize;
    const Rfx7Decoder::QuantValues coarse{10, 10, 10, 10, 11, 11, 12, 12, 12, 13};
    f.typical = typicalQuants();
    f.coarse = {coarse, coarse, coarse};
    const TestSupport::Rfx7TileBuilder builder(f.typical);
    const TestSupport::Rfx7TileBuilder keyBuilder(f.coarse);
    f.positions = BenchSession::wholeSurfacePositions(size);
    for (const QPoint& at : f.positions) {
        const QImage tile = desktop.copy(at.x(), at.y(), TileSize, TileSize).convertToFormat(QImage::Format_RGB32);
        f.plainTiles.push_back(builder.build(tile).data);
        const TestSupport::Rfx7Tile key = keyBuilder.build(tile);
        f.keyTiles.push_back(key.data);
        f.correctionTiles.push_back(builder.buildCorrection(tile, key).data);
    }
    f.start = BenchSession::surfaceStart(size, f.typical);
    f.plain = BenchSession::wholeSurfaceBits(size, false, f.typical, f.positions, f.plainTiles);
    f.key = BenchSession::wholeSurfaceBits(size, false, f.coarse, f.positions, f.keyTiles);
    f.correction = BenchSession::wholeSurfaceBits(size, true, f.typical, f.positions, f.correctionTiles);
    return f;
}

// ---------------------------------------------------------------------------
// The one-thread decode of a frame's tiles

// A frame's tiles, decoded on one thread into a picture of the surface's
// size at their places, as the program's pool decodes them.
struct DecodeWork {
    QSize surface;
    const std::vector<QPoint>* positions = nullptr;
    const std::vector<std::vector<char>>* tiles = nullptr;
    Rfx7Decoder::Quants quants;
    // For progressive corrections: the key tiles that start every place's
    // cache entry first (decoding a correction again adds it again: other
    // values, the same work).
    const std::vector<std::vector<char>>* keyTiles = nullptr;
    Rfx7Decoder::Quants keyQuants;
};

// As the program writes them: a picture of many tiles around the caches,
// far larger than they are; a few tiles through them.
constexpr std::size_t MostTilesWrittenThroughTheCaches = 64;

void decodeTiles(Rfx7Decoder& decoder, QImage& picture, const std::vector<QPoint>& positions,
                 const std::vector<std::vector<char>>& tiles, const Rfx7Decoder::Quants& quants,
                 std::vector<Rfx7Decoder::tilecache_t>& entries)
{
    const auto writing = tiles.size() > MostTilesWrittenThroughTheCaches ? Rfx7Decoder::Writing::AroundTheCaches
                                                                         : Rfx7Decoder::Writing::Cached;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        uchar* pixels = picture.bits() + positions[i].y() * picture.bytesPerLine() + positions[i].x() * 4;
        decoder.decodeTileInto(tiles[i], quants, &entries[i], pixels, std::uint16_t(picture.bytesPerLine()), writing);
    }
}

// Appends the milliseconds of each of `rounds` to `times`, after a round
// that is not timed: the picture's pages are touched before the clock runs.
void decodeRounds(const DecodeWork& work, int rounds, std::vector<double>* times)
{
    const QSize grid = BenchSession::gridOf(work.surface);
    QImage picture(grid.width() * TileSize, grid.height() * TileSize, QImage::Format_ARGB32);
    Rfx7Decoder decoder;
    // Every tile into a cache entry of its own, plain or not: the program
    // keeps one for each tile once the server offers the progressive codec,
    // as this one does, and writing it is part of what a tile costs.
    std::vector<Rfx7Decoder::tilecache_t> entries(work.tiles->size());
    if (work.keyTiles)
        decodeTiles(decoder, picture, *work.positions, *work.keyTiles, work.keyQuants, entries);
    decodeTiles(decoder, picture, *work.positions, *work.tiles, work.quants, entries);
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        decodeTiles(decoder, picture, *work.positions, *work.tiles, work.quants, entries);
        times->push_back(millisecondsSince(start));
    }
}

// The one-thread decodes that every program's CPU a frame is set against,
// one for each frame the run sends: measured before each program runs and
// pooled over the whole run, so that the ratios of programs in one run
// share one reference however the machine's speed wanders meanwhile.
class DecodeReference {
public:
    void add(const QString& name, const DecodeWork& work) { works[name].work = work; }

    void measure()
    {
        for (auto& [name, measured] : works)
            decodeRounds(measured.work, Rounds, &measured.times);
    }

    // The median of every round so far, in ms; 0 for a name never added.
    double median(const QString& name) const
    {
        const auto found = works.find(name);
        return found == works.end() ? 0 : quantile(found->second.times, 0.5);
    }

private:
    static constexpr int Rounds = 31;
    struct Measured {
        DecodeWork work;
        std::vector<double> times;
    };
    std::map<QString, Measured> works;
};

// The one-thread drawing of what a frame's tiles change of the desktop's
// picture at a zoom, as the program draws it into the picture it keeps
// (Surface::PixelScale): the picture's pixels that the tiles reach, from a
// surface of the frame's size, in the program's pieces. Measured and pooled
// as the decodes are.
class ScaleReference {
public:
    void add(const QString& name, QSize surface, double scalingFactor, const std::vector<QPoint>& positions)
    {
        Measured& measured = works[name];
        measured.scale.emplace(scalingFactor, surface, RdpWidgetDesktop::scaledSize(surface, scalingFactor));
        for (const QPoint& at : positions)
            measured.area += measured.scale->reachedBy(QRect(at, QSize(TileSize, TileSize)));
    }

    void measure()
    {
        for (auto& [name, measured] : works) {
            const QSize size = measured.scale->surfaceSize();
            QImage surface(size, QImage::Format_ARGB32);
            surface.fill(0xff336699u);
            QImage picture(measured.scale->pictureSize(), QImage::Format_ARGB32_Premultiplied);
            const Surface::PixelRows rows = Surface::writableRows(picture);
            const std::vector<QRect> pieces = VnScaledPicture::piecesOf(measured.area);
            for (int round = 0; round <= Rounds; ++round) {
                const auto start = Clock::now();
                for (const QRect& piece : pieces)
                    measured.scale->draw(surface, true, rows, piece);
                // The first round touches the pictures' pages.
                if (round > 0)
                    measured.times.push_back(millisecondsSince(start));
            }
        }
    }

    // The median of every round so far, in ms; 0 for a name never added.
    double median(const QString& name) const
    {
        const auto found = works.find(name);
        return found == works.end() ? 0 : quantile(found->second.times, 0.5);
    }

private:
    static constexpr int Rounds = 31;
    struct Measured {
        std::optional<Surface::PixelScale> scale;
        QRegion area;
        std::vector<double> times;
    };
    std::map<QString, Measured> works;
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
        setStopped(false);
        if (connection)
            xcb_disconnect(connection);
        process.terminate();
        process.waitForFinished(5000);
    }

    // Stops the X server (SIGSTOP), as a display that no longer reads, and
    // lets it go on again; nothing here may ask it anything meanwhile.
    void setStopped(bool stopped)
    {
        if (process.processId() > 0)
            ::kill(pid_t(process.processId()), stopped ? SIGSTOP : SIGCONT);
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
    // Memory mapped from segments the X server shares (MIT-SHM): where
    // Qt's window images go to the X server without the socket.
    double sharedWithXMB = 0;
};

// A program run with QT_XCB_NO_MITSHM=1 is named by its path and this: its
// window images go to the X server over the socket.
const QString WithoutMitShm = QStringLiteral(" without MIT-SHM");

QString programPath(const QString& program)
{
    return program.endsWith(WithoutMitShm) ? program.chopped(WithoutMitShm.size()) : program;
}

// The X server's shared segments as the program maps them: file descriptors
// the server made (MIT-SHM 1.2) or System V segments.
double sharedWithXMB(const QString& procDir)
{
    QFile maps(procDir + "/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    double bytes = 0;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (!line.contains(" /memfd:xorg") && !line.contains(" /SYSV"))
            continue;
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        if (range.size() == 2)
            bytes += double(range[1].toULongLong(nullptr, 16) - range[0].toULongLong(nullptr, 16));
    }
    return bytes / (1024 * 1024);
}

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
    if (comm == QLatin1String("window copy"))
        return QStringLiteral("window copy");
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
    sample.sharedWithXMB = sharedWithXMB(base);
    return sample;
}

// ---------------------------------------------------------------------------
// One run of the program against the server

struct ModeFigures {
    QString name;
    QString reference;                               // the name of its frame's one-thread decode
    const BenchSession::TileFrame* tiles = nullptr;  // the frame of a tile mode
    int inFlight = 0;
    double framesPerSecond = 0;
    std::map<QString, double> cpuByThread;  // ms a frame
    double cpuTotal = 0;
    double faultsPerFrame = 0;
    double latencyMedian = 0, latencyP99 = 0;
    double keyMedian = 0, keyP99 = 0;
    int keys = 0;
    double residentMB = 0;
    double sharedWithXMB = 0;
};

// What the program's memory did while the X server was stopped.
struct StallFigures {
    QString name;
    double framesPerSecondBefore = 0, framesPerSecondStalled = 0, framesPerSecondAfter = 0;
    double residentBefore = 0, residentAfter = 0;
    std::vector<double> residentBySecond;  // while stopped
};

// Frames sent for a while, with keys typed meanwhile.
struct LoadMode {
    QString name;
    QString reference;
    const QByteArray* key = nullptr;  // sent and acknowledged before the mode starts
    const QByteArray* frame = nullptr;
    int inFlight = 1;
    int seconds = 0;
};

class ProgramRun : public QObject {
public:
    // `transport`: "tcp" or "ws"; `scaling`, the session's scaling factor.
    ProgramRun(const QString& program, const QString& transport, const BenchSession::SurfaceStart& start, XServer& x,
               double scaling)
        : program(program), transport(transport), start(start), x(x), scaling(scaling)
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
        if (program != programPath(program))
            env.insert(QStringLiteral("QT_XCB_NO_MITSHM"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("QT_XCB_NO_MITSHM"));
        process.setProcessEnvironment(env);
        storeScaling();
        process.setProgram(programPath(program));
        process.setArguments({QStringLiteral("--url"), server->url(transport).toString(), QStringLiteral("--user"),
                              QStringLiteral("bench"), QStringLiteral("--password"), QStringLiteral("bench"),
                              QStringLiteral("--geometry"),
                              QStringLiteral("%1x%2").arg(start.size.width()).arg(start.size.height())});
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
        send(start.create);
        sendWithFrameEnd(start.magenta);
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

    // The mode's frame as fast as acknowledgements allow for its seconds,
    // keys typed every 20 to 30 ms meanwhile.
    ModeFigures load(const LoadMode& mode)
    {
        ModeFigures figures;
        figures.name = mode.name;
        figures.reference = mode.reference;
        figures.inFlight = mode.inFlight;
        waitUntil([&] { return acked == sent; }, 5000);
        if (mode.key) {
            sendWithFrameEnd(*mode.key);
            waitUntil([&] { return acked == sent; }, 5000);
        }
        current = mode.frame;
        limit = mode.inFlight;
        latencies.clear();
        keyTimes.clear();
        // A second of frames before measuring: threads started, memory in place.
        pump();
        waitUntil([] { return false; }, 1000);
        const ProcessSample before = sampleProcess(process.processId(), QFileInfo(programPath(program)).fileName());
        const int ackedBefore = acked;
        latencies.clear();
        const auto started = Clock::now();
        std::mt19937 random(7);
        auto nextKey = Clock::now();
        while (millisecondsSince(started) < mode.seconds * 1000.0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!keyPending && Clock::now() >= nextKey) {
                x.fakeKey(KeyCode, false);
                pressKey();
                nextKey = Clock::now() + std::chrono::milliseconds(20 + random() % 11);
            }
            if (keyPending && millisecondsSince(keySent) > 1000)
                keyPending = false;  // lost: counted as not arrived
        }
        const double elapsed = millisecondsSince(started) / 1000.0;
        const int framesDone = acked - ackedBefore;
        const ProcessSample after = sampleProcess(process.processId(), QFileInfo(programPath(program)).fileName());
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
        figures.sharedWithXMB = after.sharedWithXMB;
        return figures;
    }

    // The mode's frame as fast as acknowledgements allow, no keys; a few
    // seconds as they flow, then `stalledSeconds` with the X server stopped,
    // then three seconds with it going again: the program's resident memory
    // second by second meanwhile.
    StallFigures stall(const LoadMode& mode, int stalledSeconds)
    {
        StallFigures figures;
        figures.name = mode.name;
        const QString name = QFileInfo(programPath(program)).fileName();
        waitUntil([&] { return acked == sent; }, 5000);
        current = mode.frame;
        limit = mode.inFlight;
        pump();
        waitUntil([] { return false; }, 1000);
        const auto rate = [&](int seconds) {
            const int ackedBefore = acked;
            const auto started = Clock::now();
            waitUntil([] { return false; }, seconds * 1000);
            return (acked - ackedBefore) / (millisecondsSince(started) / 1000.0);
        };
        figures.framesPerSecondBefore = rate(2);
        figures.residentBefore = sampleProcess(process.processId(), name).residentMB;
        x.setStopped(true);
        const int ackedBefore = acked;
        const auto started = Clock::now();
        for (int second = 0; second < stalledSeconds; ++second) {
            waitUntil([] { return false; }, 1000);
            figures.residentBySecond.push_back(sampleProcess(process.processId(), name).residentMB);
        }
        figures.framesPerSecondStalled = (acked - ackedBefore) / (millisecondsSince(started) / 1000.0);
        x.setStopped(false);
        figures.framesPerSecondAfter = rate(3);
        figures.residentAfter = sampleProcess(process.processId(), name).residentMB;
        limit = 0;
        waitUntil([&] { return acked == sent; }, 10000);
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
    const BenchSession::SurfaceStart& start;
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
    std::printf("  %-30s", qPrintable(m.name));
    if (m.framesPerSecond > 0) {
        std::printf(" %7.1f fps  cpu %6.2f ms/frame  faults %7.1f/frame  latency %5.1f/%5.1f ms", m.framesPerSecond,
                    m.cpuTotal, m.faultsPerFrame, m.latencyMedian, m.latencyP99);
    }
    std::printf("  keys %5.2f/%5.2f ms (%d)", m.keyMedian, m.keyP99, m.keys);
    if (m.residentMB > 0)
        std::printf("  rss %.0f MB  shm %.0f MB", m.residentMB, m.sharedWithXMB);
    std::printf("\n");
    if (!m.cpuByThread.empty()) {
        std::printf("  %-30s  by thread:", "");
        for (const auto& [name, ms] : m.cpuByThread)
            std::printf(" %s %.2f", qPrintable(name), ms);
        std::printf(" ms/frame\n");
    }
}

// What one program did over one transport on one surface: the full-HD
// modes, or the tile modes of a surface size.
struct ProgramFigures {
    QString program;
    QString transport;
    QSize size;
    bool tiles = false;
    ModeFigures idle;
    std::vector<ModeFigures> modes;
    // The session's scaling factor the modes ran at.
    double scaling = 1.0;
};

// What a mode's key-to-wire p99 is held to: the larger of 5 ms and 1.5
// times the idle p99 of the same program, transport and surface.
double keyBound(const ProgramFigures& p)
{
    return std::max(5.0, 1.5 * p.idle.keyP99);
}

void printFullSummary(const ProgramFigures& p, const DecodeReference& reference)
{
    std::printf("\n%s over %s, full-HD frames: key-to-wire p99 idle %.2f ms, bound under load %.2f ms\n",
                qPrintable(p.program), qPrintable(p.transport), p.idle.keyP99, keyBound(p));
    std::printf("  %-30s %8s %8s %9s %11s\n", "mode", "frames/s", "cpu ms", "x decode", "key p99 ms");
    for (const ModeFigures& m : p.modes) {
        const double decode = reference.median(m.reference);
        std::printf("  %-30s %8.1f %8.2f %8.2fx %11.2f%s\n", qPrintable(m.name), m.framesPerSecond, m.cpuTotal,
                    decode > 0 ? m.cpuTotal / decode : 0, m.keyP99, m.keyP99 <= keyBound(p) ? "" : "  over");
    }
}

// The targets of the tile modes: a frame's CPU at most 1.6 times the
// one-thread decode of its tiles plus 0.25 ms for what every frame costs
// whatever it holds, for frames of 4 tiles or more; spread tiles at most
// 1.25 times the CPU of the same tiles side by side.
constexpr double CpuOverDecode = 1.6;
constexpr double CpuOfEveryFrameMs = 0.25;
constexpr int FewestTilesHeldToTheCpuTarget = 4;
constexpr double SpreadOverSideBySide = 1.25;

// The CPU a frame of the same tiles side by side, for a spread mode; 0 when
// there is none.
double sideBySideCpu(const ProgramFigures& p, const ModeFigures& spread)
{
    for (const ModeFigures& m : p.modes) {
        if (m.tiles && m.tiles->layout == BenchSession::Layout::SideBySide && m.tiles->count == spread.tiles->count &&
            m.inFlight == spread.inFlight)
            return m.cpuTotal;
    }
    return 0;
}

// The name of the one-thread drawing of what a tile frame changes of the
// picture at a zoom.
QString scaleName(const QString& reference, double scaling)
{
    return QStringLiteral("%1 at %2").arg(reference).arg(scaling);
}

// The same mode of the same program, transport and size at 1x, if it ran.
const ModeFigures* unscaledMode(const std::vector<ProgramFigures>& all, const ProgramFigures& p, const ModeFigures& m)
{
    for (const ProgramFigures& q : all) {
        if (q.tiles && q.scaling == 1.0 && q.program == p.program && q.transport == p.transport && q.size == p.size) {
            for (const ModeFigures& n : q.modes) {
                if (n.name == m.name)
                    return &n;
            }
        }
    }
    return nullptr;
}

// A key's median under load is held to the idle median plus this.
constexpr double KeyMedianOverIdleMs = 1.0;
// Zoomed, a frame's CPU is held to this many times the same frame's at 1x.
constexpr double ZoomedCpuOverUnscaled = 1.2;

// The targets a tile row misses, in the summary's order: its CPU beyond
// 1.6 times the decode (`beyond`, for 4 tiles or more), the target of its
// own table (`own`, when `ownMissed`), the key median and the key p99.
QStringList missedTargets(const ProgramFigures& p, const ModeFigures& m, double beyond, const char* own, bool ownMissed)
{
    QStringList over;
    if ((m.tiles->layout == BenchSession::Layout::Whole || m.tiles->count >= FewestTilesHeldToTheCpuTarget) &&
        beyond > CpuOfEveryFrameMs)
        over << QStringLiteral("cpu");
    if (ownMissed)
        over << QString::fromLatin1(own);
    if (m.keyMedian > p.idle.keyMedian + KeyMedianOverIdleMs)
        over << QStringLiteral("p50");
    if (m.keyP99 > keyBound(p))
        over << QStringLiteral("keys");
    return over;
}

// The tile modes at a zoom: a frame's CPU against its decode and the drawing
// of what it changes of the zoomed picture, and against the same mode at
// 1x; the keys against the idle ones.
void printZoomedSummary(const ProgramFigures& p, const std::vector<ProgramFigures>& all,
                        const DecodeReference& reference, const ScaleReference& scales)
{
    std::printf(
        "\n%s over %s, tiles on %dx%d at scaling factor %.3g: key-to-wire idle %.2f / %.2f ms, bound under "
        "load %.2f / %.2f ms\n",
        qPrintable(p.program), qPrintable(p.transport), p.size.width(), p.size.height(), p.scaling, p.idle.keyMedian,
        p.idle.keyP99, p.idle.keyMedian + KeyMedianOverIdleMs, keyBound(p));
    std::printf("  %-30s %8s %8s %9s %8s %12s %8s %8s %11s %11s\n", "mode", "frames/s", "cpu ms", "decode ms",
                "scale ms", "cpu-1.6d-s", "1x cpu", "x 1x", "key p50 ms", "key p99 ms");
    for (const ModeFigures& m : p.modes) {
        const double decode = reference.median(m.reference);
        const double scale = scales.median(scaleName(m.reference, p.scaling));
        const double beyond = m.cpuTotal - CpuOverDecode * decode - scale;
        const ModeFigures* unscaled = unscaledMode(all, p, m);
        const double overUnscaled = unscaled && unscaled->cpuTotal > 0 ? m.cpuTotal / unscaled->cpuTotal : 0;
        const QStringList over = missedTargets(p, m, beyond, "1x", overUnscaled > ZoomedCpuOverUnscaled);
        std::printf("  %-30s %8.1f %8.2f %9.3f %8.3f %12.2f %8.2f %7.2fx %11.2f %11.2f%s\n", qPrintable(m.name),
                    m.framesPerSecond, m.cpuTotal, decode, scale, beyond, unscaled ? unscaled->cpuTotal : 0,
                    overUnscaled, m.keyMedian, m.keyP99,
                    over.isEmpty() ? "" : qPrintable(QStringLiteral("  over: ") + over.join(' ')));
    }
}

void printTileSummary(const ProgramFigures& p, const DecodeReference& reference)
{
    std::printf("\n%s over %s, tiles on %dx%d: key-to-wire idle %.2f / %.2f ms, bound under load %.2f / %.2f ms\n",
                qPrintable(p.program), qPrintable(p.transport), p.size.width(), p.size.height(), p.idle.keyMedian,
                p.idle.keyP99, p.idle.keyMedian + KeyMedianOverIdleMs, keyBound(p));
    std::printf("  %-30s %8s %8s %9s %9s %10s %11s %11s %11s %11s\n", "mode", "frames/s", "cpu ms", "decode ms",
                "x decode", "cpu-1.6xd", "spread/side", "latency p50", "key p50 ms", "key p99 ms");
    for (const ModeFigures& m : p.modes) {
        const double decode = reference.median(m.reference);
        const double beyond = m.cpuTotal - CpuOverDecode * decode;
        const bool spread = m.tiles->layout == BenchSession::Layout::Spread;
        const double side = spread ? sideBySideCpu(p, m) : 0;
        const double spreadRatio = side > 0 ? m.cpuTotal / side : 0;
        const QStringList over = missedTargets(p, m, beyond, "spread", spreadRatio > SpreadOverSideBySide);
        std::printf("  %-30s %8.1f %8.2f %9.3f %8.2fx %10.2f %11s %11.2f %11.2f %11.2f%s\n", qPrintable(m.name),
                    m.framesPerSecond, m.cpuTotal, decode, decode > 0 ? m.cpuTotal / decode : 0, beyond,
                    spreadRatio > 0 ? qPrintable(QStringLiteral("%1x").arg(spreadRatio, 0, 'f', 2)) : "",
                    m.latencyMedian, m.keyMedian, m.keyP99,
                    over.isEmpty() ? "" : qPrintable(QStringLiteral("  over: ") + over.join(' ')));
    }
}

// What each program's memory did while the X server was stopped.
struct StallRun {
    QString program;
    QString transport;
    QSize size;
    StallFigures figures;
};

// Resident memory across a stall is held to this much growth.
constexpr double StallGrowthMB = 5.0;

void printStall(const StallRun& run)
{
    const StallFigures& f = run.figures;
    const double most =
        f.residentBySecond.empty() ? 0 : *std::max_element(f.residentBySecond.begin(), f.residentBySecond.end());
    const double atEnd = f.residentBySecond.empty() ? 0 : f.residentBySecond.back();
    std::printf(
        "  %-30s frames/s %.1f before, %.1f stopped, %.1f after; rss %.1f MB before, %.1f most and %.1f at "
        "the end of %zu s stopped, %.1f after: %+.1f MB%s\n",
        qPrintable(f.name), f.framesPerSecondBefore, f.framesPerSecondStalled, f.framesPerSecondAfter, f.residentBefore,
        most, atEnd, f.residentBySecond.size(), f.residentAfter, most - f.residentBefore,
        most - f.residentBefore > StallGrowthMB ? "  over" : "");
    std::printf("  %-30s rss by second:", "");
    for (const double mb : f.residentBySecond)
        std::printf(" %.0f", mb);
    std::printf("\n");
}

// Every program's modes against the run's decode references.
void printSummary(const std::vector<ProgramFigures>& all, const DecodeReference& reference,
                  const ScaleReference& scales, const std::vector<StallRun>& stalls)
{
    // The tile modes' decodes are in their tables.
    if (reference.median(QStringLiteral("plain")) > 0) {
        std::printf("\none-thread decode of a full-HD frame, pooled over the run: plain %.2f ms, progressive %.2f ms\n",
                    reference.median(QStringLiteral("plain")), reference.median(QStringLiteral("progressive")));
    }
    for (const ProgramFigures& p : all) {
        if (p.tiles && p.scaling != 1.0)
            printZoomedSummary(p, all, reference, scales);
        else if (p.tiles)
            printTileSummary(p, reference);
        else
            printFullSummary(p, reference);
    }
    for (const StallRun& run : stalls) {
        std::printf("\n%s over %s, %dx%d, the X server stopped (growth held to %.0f MB):\n", qPrintable(run.program),
                    qPrintable(run.transport), run.size.width(), run.size.height(), StallGrowthMB);
        printStall(run);
    }
}

// ---------------------------------------------------------------------------
// What runs

struct Options {
    QStringList programs;
    int seconds = 15;
    int longSeconds = 60;
    int startups = 5;
    int tileSeconds = 5;
    QStringList transports{QStringLiteral("tcp"), QStringLiteral("ws")};
    bool fullModes = true;
    bool tileModes = true;
    std::vector<QSize> sizes{{1024, 768}, {1920, 1080}, {3840, 2160}};
    std::vector<int> tileCounts{1, 4, 16, 64, 0};  // 0: every tile of the surface
    // The session's scaling factor (remote pixels per local pixel: 0.5
    // zooms to 2x), one of the options panel's steps, stored in the
    // program's preferences before it starts.
    double scaling = 1.0;
    // The tile modes once more at this scaling factor ("zoomed"), each size
    // after its modes at `scaling`.
    bool zoomedModes = false;
    double zoomedScaling = 2.0;
    // 64 tiles side by side with the X server stopped meanwhile ("stall"),
    // on the last of the sizes.
    bool stallModes = false;
    int stallSeconds = 30;
};

const char* const Usage =
    "usage: bench_session [--program PATH]... [--without-mitshm PATH]... [--seconds N] [--long-seconds N]\n"
    "                     [--startups N]\n"
    "                     [--transports tcp,ws] [--modes full,tiles,zoomed,stall] [--tile-seconds N]\n"
    "                     [--sizes 1024x768,1920x1080,3840x2160] [--tile-counts 1,4,16,64,all]\n"
    "                     [--scaling F] [--zoomed-scaling F] [--stall-seconds N]\n";

// Surfaces up to this many pixels a side: the private X server holds them all.
constexpr int LargestSurfaceSide = 8192;

bool parseCount(const QString& text, int least, int* value)
{
    bool read = false;
    const int n = text.toInt(&read);
    if (!read || n < least || n > 1000000)
        return false;
    *value = n;
    return true;
}

bool parseSize(const QString& text, QSize* size)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    int width = 0;
    int height = 0;
    if (parts.size() != 2 || !parseCount(parts[0], 1, &width) || !parseCount(parts[1], 1, &height) ||
        width > LargestSurfaceSide || height > LargestSurfaceSide)
        return false;
    *size = QSize(width, height);
    return true;
}

// The value of every option is checked; on a fault, `error` says which.
bool parseOptions(const QStringList& args, Options* options, QString* error)
{
    for (int i = 1; i < args.size(); i += 2) {
        const QString& name = args[i];
        if (i + 1 >= args.size()) {
            *error = name + QStringLiteral(" needs a value");
            return false;
        }
        const QString& value = args[i + 1];
        const QStringList list = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        bool good = true;
        if (name == QLatin1String("--program")) {
            options->programs << value;
        } else if (name == QLatin1String("--without-mitshm")) {
            options->programs << value + WithoutMitShm;
        } else if (name == QLatin1String("--seconds")) {
            good = parseCount(value, 1, &options->seconds);
        } else if (name == QLatin1String("--long-seconds")) {
            good = parseCount(value, 1, &options->longSeconds);
        } else if (name == QLatin1String("--startups")) {
            good = parseCount(value, 0, &options->startups);
        } else if (name == QLatin1String("--tile-seconds")) {
            good = parseCount(value, 1, &options->tileSeconds);
        } else if (name == QLatin1String("--transports")) {
            options->transports = list;
            for (const QString& t : list)
                good = good && (t == QLatin1String("tcp") || t == QLatin1String("ws"));
        } else if (name == QLatin1String("--scaling")) {
            options->scaling = value.toDouble(&good);
            good = good && options->scaling > 0;
        } else if (name == QLatin1String("--zoomed-scaling")) {
            options->zoomedScaling = value.toDouble(&good);
            good = good && options->zoomedScaling > 0;
        } else if (name == QLatin1String("--stall-seconds")) {
            good = parseCount(value, 1, &options->stallSeconds);
        } else if (name == QLatin1String("--modes")) {
            options->fullModes = list.contains(QLatin1String("full"));
            options->tileModes = list.contains(QLatin1String("tiles"));
            options->zoomedModes = list.contains(QLatin1String("zoomed"));
            options->stallModes = list.contains(QLatin1String("stall"));
            for (const QString& m : list) {
                good = good && (m == QLatin1String("full") || m == QLatin1String("tiles") ||
                                m == QLatin1String("zoomed") || m == QLatin1String("stall"));
            }
        } else if (name == QLatin1String("--sizes")) {
            options->sizes.assign(list.size(), QSize());
            for (int k = 0; k < list.size(); ++k)
                good = good && parseSize(list[k], &options->sizes[std::size_t(k)]);
        } else if (name == QLatin1String("--tile-counts")) {
            options->tileCounts.assign(list.size(), 0);
            for (int k = 0; k < list.size(); ++k) {
                good = good && (list[k] == QLatin1String("all") ||
                                parseCount(list[k], 1, &options->tileCounts[std::size_t(k)]));
            }
        } else {
            *error = QStringLiteral("unknown option ") + name;
            return false;
        }
        if (!good ||
            (list.isEmpty() && name != QLatin1String("--program") && name != QLatin1String("--without-mitshm"))) {
            *error = QStringLiteral("%1: not a value it takes: %2").arg(name, value);
            return false;
        }
    }
    if (options->programs.isEmpty())
        options->programs << QStringLiteral(VARNO_PROGRAM);
    return true;
}

// Spawns the program on the surface and waits for its first frame; then
// the keys with the program idle.
bool startProgram(ProgramRun& run, ProgramFigures* figures)
{
    if (!run.spawn(false) || run.firstFrameShown() == 0) {
        std::printf("  did not start\n");
        return false;
    }
    figures->idle = run.idleKeys(100);
    printMode(figures->idle);
    return true;
}

void runMode(ProgramRun& run, const LoadMode& mode, const BenchSession::TileFrame* tiles, ProgramFigures* figures)
{
    figures->modes.push_back(run.load(mode));
    figures->modes.back().tiles = tiles;
    printMode(figures->modes.back());
    std::fflush(stdout);
}

// Full-HD frames of every tile, plain and progressive, 1 and 2 in flight;
// the last mode for `longSeconds`.
void runFullModes(const QString& program, const QString& transport, const Frames& frames, XServer& x,
                  const Options& options, std::vector<ProgramFigures>* all)
{
    std::printf("\n%s over %s, full-HD frames\n", qPrintable(program), qPrintable(transport));
    ProgramRun run(program, transport, frames.start, x, options.scaling);
    ProgramFigures figures{program, transport, frames.start.size, false, {}, {}};
    if (!startProgram(run, &figures))
        return;
    for (const auto& [progressive, inFlight] : {std::pair{false, 1}, {false, 2}, {true, 1}, {true, 2}}) {
        const bool last = progressive && inFlight == 2;
        const LoadMode mode{QStringLiteral("%1, %2 in flight").arg(progressive ? "progressive" : "plain").arg(inFlight),
                            progressive ? QStringLiteral("progressive") : QStringLiteral("plain"),
                            progressive ? &frames.key : nullptr,
                            progressive ? &frames.correction : &frames.plain,
                            inFlight,
                            last ? options.longSeconds : options.seconds};
        runMode(run, mode, nullptr, &figures);
    }
    run.stop();
    all->push_back(figures);
}

QString sizeName(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString referenceName(QSize size, const BenchSession::TileFrame& frame)
{
    return sizeName(size) + QLatin1Char(' ') + frame.name;
}

// Whether a surface is larger than full HD: there its whole frame's rate
// is the question, at 1 and at 2 in flight.
bool largerThanFullHd(QSize size)
{
    const QSize fullHd = BenchDesktop::screenSize;
    return qint64(size.width()) * size.height() > qint64(fullHd.width()) * fullHd.height();
}

// The tile frames of one surface size, plain, 2 in flight; the whole frame
// also at 1 in flight on a surface larger than full HD.
void runTileModes(const QString& program, const QString& transport, const BenchSession::SurfaceFrames& surface,
                  XServer& x, const Options& options, double scaling, std::vector<ProgramFigures>* all)
{
    const QSize size = surface.start.size;
    std::printf("\n%s over %s, tiles on %s at scaling factor %.3g\n", qPrintable(program), qPrintable(transport),
                qPrintable(sizeName(size)), scaling);
    ProgramRun run(program, transport, surface.start, x, scaling);
    ProgramFigures figures{program, transport, size, true, {}, {}, scaling};
    if (!startProgram(run, &figures))
        return;
    for (const BenchSession::TileFrame& frame : surface.frames) {
        std::vector<int> inFlights{2};
        if (frame.layout == BenchSession::Layout::Whole && largerThanFullHd(size))
            inFlights = {1, 2};
        for (const int inFlight : inFlights) {
            const LoadMode mode{QStringLiteral("%1, %2 in flight").arg(frame.name).arg(inFlight),
                                referenceName(size, frame),
                                nullptr,
                                &frame.message,
                                inFlight,
                                options.tileSeconds};
            runMode(run, mode, &frame, &figures);
        }
    }
    run.stop();
    all->push_back(figures);
}

// 64 tiles side by side, 2 in flight, with the X server stopped for a while
// meanwhile.
void runStallMode(const QString& program, const QString& transport, const BenchSession::SurfaceFrames& surface,
                  XServer& x, const Options& options, std::vector<StallRun>* stalls)
{
    const auto frame = std::find_if(surface.frames.begin(), surface.frames.end(), [](const BenchSession::TileFrame& f) {
        return f.layout == BenchSession::Layout::SideBySide && f.count == 64;
    });
    if (frame == surface.frames.end())
        return;
    const QSize size = surface.start.size;
    std::printf("\n%s over %s, %s with the X server stopped for %d s\n", qPrintable(program), qPrintable(transport),
                qPrintable(sizeName(size)), options.stallSeconds);
    ProgramRun run(program, transport, surface.start, x, options.scaling);
    ProgramFigures figures{program, transport, size, true, {}, {}, options.scaling};
    if (!startProgram(run, &figures))
        return;
    const LoadMode mode{QStringLiteral("%1, 2 in flight").arg(frame->name), QString(), nullptr, &frame->message, 2, 0};
    StallRun stalled{program, transport, size, run.stall(mode, options.stallSeconds)};
    run.stop();
    printStall(stalled);
    std::fflush(stdout);
    stalls->push_back(stalled);
}

// The private X server holds the largest window the run opens.
QSize screenFor(const Options& options)
{
    QSize screen(2560, 1440);
    if (options.tileModes || options.zoomedModes || options.stallModes) {
        for (const QSize& size : options.sizes)
            screen = screen.expandedTo(size + QSize(TileSize, TileSize));
    }
    return screen;
}

void printStartups(const Options& options, const Frames& frames, XServer& x)
{
    // The programs and settings taking turns.
    std::map<QString, std::vector<double>> startupTimes;
    for (int round = 0; round < options.startups; ++round) {
        for (const QString& program : options.programs) {
            for (bool gl : {false, true}) {
                ProgramRun run(program, QStringLiteral("tcp"), frames.start, x, options.scaling);
                const double shown = run.spawn(gl) ? run.firstFrameShown() : 0;
                run.stop();
                startupTimes[program + (gl ? " (GLX asked for)" : "")].push_back(shown);
            }
        }
    }
    std::printf("\nstart-up to first frame shown, median of %d (min-max), ms:\n", options.startups);
    for (const auto& [name, times] : startupTimes) {
        std::printf("  %-60s %6.1f (%.1f-%.1f)\n", qPrintable(name), quantile(times, 0.5),
                    *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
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
    Options options;
    QString error;
    if (!parseOptions(app.arguments(), &options, &error)) {
        std::fprintf(stderr, "bench_session: %s\n%s", qPrintable(error), Usage);
        return 2;
    }

    XServer x;
    const QSize screen = screenFor(options);
    if (!x.start(screen)) {
        std::fprintf(stderr, "bench_session: Xvfb did not start\n");
        return 1;
    }
    const QImage desktop = BenchDesktop::picture();
    const Frames frames = buildFrames(desktop);
    std::printf("frames: plain %d bytes, progressive correction %d bytes; X display %s (%s)\n", frames.plain.size(),
                frames.correction.size(), qPrintable(x.display), qPrintable(sizeName(screen)));

    DecodeReference reference;
    if (options.fullModes) {
        reference.add(QStringLiteral("plain"),
                      {BenchDesktop::screenSize, &frames.positions, &frames.plainTiles, frames.typical, nullptr, {}});
        reference.add(QStringLiteral("progressive"),
                      {BenchDesktop::screenSize, &frames.positions, &frames.correctionTiles, frames.typical,
                       &frames.keyTiles, frames.coarse});
    }
    ScaleReference scales;
    std::vector<BenchSession::SurfaceFrames> surfaces;
    surfaces.reserve(options.sizes.size());  // the references point into them
    if (options.tileModes || options.zoomedModes || options.stallModes) {
        std::vector<int> counts = options.tileCounts;
        // The stall's frame of 64 tiles side by side.
        if (options.stallModes && std::find(counts.begin(), counts.end(), 64) == counts.end())
            counts.push_back(64);
        for (const QSize& size : options.sizes) {
            surfaces.push_back(BenchSession::buildSurfaceFrames(size, counts, desktop, frames.typical));
            std::printf("tile frames on %s, bytes:", qPrintable(sizeName(size)));
            for (const BenchSession::TileFrame& frame : surfaces.back().frames) {
                std::printf(" %s %d;", qPrintable(frame.name), frame.message.size());
                reference.add(referenceName(size, frame),
                              {size, &frame.positions, &frame.tiles, frames.typical, nullptr, {}});
                if (options.zoomedModes) {
                    scales.add(scaleName(referenceName(size, frame), options.zoomedScaling), size,
                               options.zoomedScaling, frame.positions);
                }
            }
            const QSize grid = BenchSession::gridOf(size);
            for (const int count : options.tileCounts) {
                if (count > grid.width() * grid.height())
                    std::printf(" %d left out (more than the surface's tiles);", count);
            }
            std::printf("\n");
        }
    }

    printStartups(options, frames, x);

    // The programs take turns at each group of modes: what they are set
    // against ran minutes, not the whole run, apart from them, on a machine
    // whose speed changes from one minute to the next.
    std::vector<ProgramFigures> all;
    std::vector<StallRun> stalls;
    for (const QString& transport : options.transports) {
        if (options.fullModes) {
            for (const QString& program : options.programs) {
                reference.measure();
                runFullModes(program, transport, frames, x, options, &all);
            }
        }
        for (const BenchSession::SurfaceFrames& surface : surfaces) {
            if (options.tileModes) {
                reference.measure();
                for (const QString& program : options.programs)
                    runTileModes(program, transport, surface, x, options, options.scaling, &all);
            }
            if (options.zoomedModes) {
                reference.measure();
                scales.measure();
                for (const QString& program : options.programs)
                    runTileModes(program, transport, surface, x, options, options.zoomedScaling, &all);
            }
        }
        if (options.stallModes && !surfaces.empty()) {
            for (const QString& program : options.programs)
                runStallMode(program, transport, surfaces.back(), x, options, &stalls);
        }
    }
    reference.measure();
    scales.measure();
    printSummary(all, reference, scales, stalls);
    return 0;
}
