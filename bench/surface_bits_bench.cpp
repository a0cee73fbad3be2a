// Full 1920x1080 Rfx7 updates of desktop-like content through the server
// connection: the SurfaceBits frame decoded by the protocol machine, its 510
// tiles decoded on the connection's pool and composed into one picture, and
// the picture applied to a surface store, as at every frame end.
//
// The same update runs with 1, 2, 4 and 8 pool threads; the one-thread run
// is the reference of the speed-up, and plain threads decoding the same
// tiles show how far the machine lets decoding scale. The parts of the path
// are measured on their own besides: decoding the tiles one after another
// on one thread, each into an image of its own or straight into the
// update's picture as the pool does, composing decoded tiles (the path of
// tiles off the grid), and applying the picture to the store.
//
//   build/main/bench/bench_surface_bits

#include "bench/desktop_picture.h"
#include "connection/VnDecodedTile.h"
#include "connection/VnDensePicture.h"
#include "connection/VnPicturePool.h"
#include "connection/VnRfx7DecoderRunnable.h"
#include "connection/VnServerConnection.h"
#include "protocol/frame.h"
#include "protocol/surface_bits_message.h"
#include "surface/pixel_data_store.h"
#include "surface/update_command.h"
#include "tests/support/rfx7_tile_builder.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const QSize screenSize = BenchDesktop::screenSize;

// One SurfaceBits frame with every 64x64 tile of the desktop, plain Rfx7.
struct Update {
    std::vector<char> frame;
    Rfx7Decoder::Quants quants;
    std::list<Protocol::Tile> tiles;
};

const Update& fullUpdate()
{
    static const Update update = [] {
        Update u;
        const std::array<unsigned char, 10> values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
        u.quants = {values, values, values};
        const TestSupport::Rfx7TileBuilder builder(u.quants);
        const QImage desktop = BenchDesktop::picture();
        for (int y = 0; y < screenSize.height(); y += 64) {
            for (int x = 0; x < screenSize.width(); x += 64) {
                // The last row reaches past the screen: its tile is padded.
                const QImage tile = desktop.copy(x, y, 64, 64).convertToFormat(QImage::Format_RGB32);
                u.tiles.push_back({Protocol::Point{std::int16_t(x), std::int16_t(y)}, builder.build(tile).data});
            }
        }
        Protocol::Rfx7UpdateMessage message(0, 0, Protocol::Rfx7Codec);
        message.quantY = message.quantCb = message.quantCr = values;
        message.rects = {Protocol::Rect{0, 0, std::uint16_t(screenSize.width()), std::uint16_t(screenSize.height())}};
        message.tiles = u.tiles;
        u.frame = Protocol::encodeFrame(message);
        return u;
    }();
    return update;
}

// A connection past its handshake with Rfx7 granted, and a store holding
// the desktop surface.
struct Session {
    // `threads` 0: the pool's default.
    explicit Session(int threads, QSize surface = screenSize, bool progressive = false)
        : connection(QStringLiteral("Varno"), QString(), QByteArray(), QNetworkProxy(QNetworkProxy::NoProxy))
    {
        Protocol::PackedList<Protocol::Blob> granted{{char(Protocol::Rfx7CapabilityId)}};
        if (progressive)
            granted.push_back({char(Protocol::MultiCodecCapabilityId), 1, char(Protocol::Rfx7ProgressiveCodec)});
        connection.gotNegotiatedCapabilities(granted);
        connection.state = Protocol::ClientMachine::Established;
        if (threads > 0)
            connection.setDecodeThreadCount(threads);
        connection.gotSurfaceCreate(0, std::uint16_t(surface.width()), std::uint16_t(surface.height()));
        connection.applyCommands(store, applied);
        applied.clear();
    }

    void pushUpdate(const std::vector<char>& frame)
    {
        connection.handleInput(Protocol::makeReader(frame.data(), frame.data() + frame.size()));
        connection.applyCommands(store, applied);
        applied.clear();
    }

    VnServerConnection connection;
    Surface::PixelDataStore store;
    Surface::CommandList applied;
};

// 1, 2, 4 and 8 threads, in wall-clock time. The machine may be busy with
// other work: each count runs five times and the summary takes the fastest.
void overThreadCounts(benchmark::internal::Benchmark* runs)
{
    runs->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8);
    runs->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void fullFrames(benchmark::State& state)
{
    const Update& update = fullUpdate();
    Session session(int(state.range(0)));
    session.pushUpdate(update.frame);  // pool threads started, caches warm
    for (auto _ : state)
        session.pushUpdate(update.frame);
    state.counters["updates/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(fullFrames)->Apply(overThreadCounts);

std::vector<VnDecodedTile> decodedTiles()
{
    const Update& update = fullUpdate();
    Rfx7Decoder decoder;
    std::vector<VnDecodedTile> tiles;
    for (const Protocol::Tile& tile : update.tiles)
        tiles.push_back({tile.position,
                         {},
                         decoder.decodeTile(tile.data, update.quants.y, update.quants.cb, update.quants.cr, nullptr)});
    return tiles;
}

// The tiles one after another on this thread, with one decoder.
void decodeOnly(benchmark::State& state)
{
    const Update& update = fullUpdate();
    Rfx7Decoder decoder;
    for (auto _ : state) {
        for (const Protocol::Tile& tile : update.tiles) {
            QImage image = decoder.decodeTile(tile.data, update.quants.y, update.quants.cb, update.quants.cr, nullptr);
            benchmark::DoNotOptimize(image);
        }
    }
}
BENCHMARK(decodeOnly)->Repetitions(5)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// A few tiles of a 4K surface: side by side (a block) or spread over it, one
// rectangle each as a server names them. Through the connection as
// fullFrames, on its default pool, against the same tiles decoded on this
// thread (fewTilesDecodeOnly).

const QSize largeSurface(3840, 2160);

struct FewTiles {
    std::vector<char> frame;
    std::vector<Protocol::Tile> tiles;
};

FewTiles fewTiles(int count, bool spread)
{
    const Update& update = fullUpdate();
    const std::vector<Protocol::Tile> desktop(update.tiles.begin(), update.tiles.end());
    const int columns = largeSurface.width() / 64;
    const int cells = columns * (largeSurface.height() / 64);
    const int side = std::max(1, int(std::lround(std::sqrt(double(count)))));
    FewTiles few;
    Protocol::Rfx7UpdateMessage message(0, 0, Protocol::Rfx7Codec);
    message.quantY = message.quantCb = message.quantCr = update.quants.y;
    for (int i = 0; i < count; ++i) {
        const int cell = spread ? int(qint64(i) * cells / count) : (i / side) * columns + i % side;
        const auto x = std::int16_t(cell % columns * 64);
        const auto y = std::int16_t(cell / columns * 64);
        few.tiles.push_back({Protocol::Point{x, y}, desktop[std::size_t(i) % desktop.size()].data});
        message.rects.push_back(Protocol::Rect{x, y, 64, 64});
    }
    message.tiles = few.tiles;
    few.frame = Protocol::encodeFrame(message);
    return few;
}

void overFewTiles(benchmark::internal::Benchmark* runs)
{
    runs->ArgNames({"tiles", "spread"});
    for (int count : {1, 4, 16, 64, 256})
        for (int spread : {0, 1})
            runs->Args({count, spread});
    runs->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void fewTilesFrames(benchmark::State& state)
{
    const FewTiles few = fewTiles(int(state.range(0)), state.range(1) != 0);
    Session session(0, largeSurface);
    session.pushUpdate(few.frame);
    for (auto _ : state)
        session.pushUpdate(few.frame);
}
BENCHMARK(fewTilesFrames)->Apply(overFewTiles);

void fewTilesDecodeOnly(benchmark::State& state)
{
    const Update& update = fullUpdate();
    const FewTiles few = fewTiles(int(state.range(0)), state.range(1) != 0);
    Rfx7Decoder decoder;
    QImage image(64, 64, QImage::Format_ARGB32);
    for (auto _ : state) {
        for (const Protocol::Tile& tile : few.tiles)
            decoder.decodeTileInto(tile.data, update.quants, nullptr, image.bits(),
                                   std::uint16_t(image.bytesPerLine()));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(fewTilesDecodeOnly)->Apply(overFewTiles);

// ---------------------------------------------------------------------------
// Tiles that carry nothing, as a hostile server may send millions of them:
// one message of 65,536 empty tiles (five bytes each on the wire, 320 KB in
// all, about fullFrames' frame) at one place of the desktop or at each place
// in turn, plain or as progressive corrections, through the connection as
// fullFrames. What a message of them costs against the desktop's frame.

constexpr int EmptyTiles = 1 << 16;

std::vector<char> emptyTilesFrame(bool everyPlace, bool progressive)
{
    const int columns = screenSize.width() / 64;
    const int places = columns * (screenSize.height() / 64);
    std::vector<Protocol::Tile> tiles;
    for (int i = 0; i < EmptyTiles; ++i) {
        const int cell = everyPlace ? i % places : 0;
        tiles.push_back({Protocol::Point{std::int16_t(cell % columns * 64), std::int16_t(cell / columns * 64)}, {}});
    }
    Protocol::Rfx7UpdateMessage message(0, 0, progressive ? Protocol::Rfx7ProgressiveCodec : Protocol::Rfx7Codec);
    message.quantY = message.quantCb = message.quantCr = fullUpdate().quants.y;
    message.rects = {Protocol::Rect{0, 0, std::uint16_t(screenSize.width()), std::uint16_t(screenSize.height())}};
    message.tiles = tiles;
    return Protocol::encodeFrame(message);
}

void emptyTiles(benchmark::State& state)
{
    const bool everyPlace = state.range(0) != 0;
    const bool progressive = state.range(1) != 0;
    const std::vector<char> frame = emptyTilesFrame(everyPlace, progressive);
    Session session(0, screenSize, progressive);
    // Every place started, so the corrections build on something.
    session.pushUpdate(fullUpdate().frame);
    for (auto _ : state)
        session.pushUpdate(frame);
    state.counters["tiles/s"] =
        benchmark::Counter(double(state.iterations()) * EmptyTiles, benchmark::Counter::kIsRate);
    state.counters["bytes/s"] =
        benchmark::Counter(double(state.iterations()) * double(frame.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(emptyTiles)
    ->ArgNames({"every_place", "progressive"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Pictures kept from one update to the next, as the connection keeps them.
VnPicturePool& picturePool()
{
    static const std::shared_ptr<VnPicturePool> pool = VnPicturePool::create();
    return *pool;
}

// The decoded tiles drawn into a picture of `area` in their order (they
// cover all of it).
std::shared_ptr<Surface::CommandBase> composed(const QRect& area, const std::vector<VnDecodedTile>& tiles)
{
    VnDensePicture picture(area, {}, picturePool());
    for (const VnDecodedTile& tile : tiles)
        picture.draw(tile);
    return picture.take(0, QRegion(area));
}

// The tiles one after another on this thread straight into the update's
// picture, as the pool's tasks decode them: what the frame path spends on
// the picture beyond the decoding itself is the difference to decodeOnly.
void decodeIntoPicture(benchmark::State& state)
{
    const Update& update = fullUpdate();
    std::vector<VnDecodedTile> tiles;
    for (const Protocol::Tile& tile : update.tiles)
        tiles.push_back({tile.position, Protocol::BytesView(tile.data.data(), tile.data.size()), {}, true});
    std::vector<VnDecodedTile*> pointers;
    for (VnDecodedTile& tile : tiles)
        pointers.push_back(&tile);
    const QRect bounds(QPoint(0, 0), screenSize);
    for (auto _ : state) {
        VnDensePicture picture(bounds, {}, picturePool());
        for (VnDecodedTile*& tile : pointers)
            VnRfx7DecoderRunnable(update.quants, nullptr, false, &picture, &tile, 1).run();
        benchmark::DoNotOptimize(picture.take(0, QRegion(bounds)));
    }
}
BENCHMARK(decodeIntoPicture)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Threads started once that run the same work together, round after
// round, woken for each as the pool's threads are.
class PlainThreads {
public:
    PlainThreads(int count, std::function<void()> work) : work(std::move(work))
    {
        for (int t = 0; t < count; ++t)
            threads.emplace_back([this] { serve(); });
    }

    ~PlainThreads()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    // One round: every thread runs the work once.
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++round;
        running = int(threads.size());
        wake.notify_all();
        done.wait(lock, [this] { return running == 0; });
    }

private:
    void serve()
    {
        std::uint64_t served = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || round != served; });
            if (stopping)
                return;
            served = round;
            lock.unlock();
            work();
            lock.lock();
            if (--running == 0)
                done.notify_one();
        }
    }

    const std::function<void()> work;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::uint64_t round = 0;
    int running = 0;
    bool stopping = false;
};

// The reference for the speed-up: the same tiles decoded by as many plain
// threads, each taking the next tile, with nothing else to do. It shows how
// far the machine itself lets the decoding scale.
void plainThreads(benchmark::State& state)
{
    const Update& update = fullUpdate();
    const std::vector<Protocol::Tile> tiles(update.tiles.begin(), update.tiles.end());
    std::atomic<std::size_t> next{0};
    PlainThreads threads(int(state.range(0)), [&] {
        static thread_local Rfx7Decoder decoder;
        for (std::size_t i = next++; i < tiles.size(); i = next++) {
            QImage image =
                decoder.decodeTile(tiles[i].data, update.quants.y, update.quants.cb, update.quants.cr, nullptr);
            benchmark::DoNotOptimize(image);
        }
    });
    for (auto _ : state) {
        next = 0;
        threads.run();
    }
}
BENCHMARK(plainThreads)->Apply(overThreadCounts);

// Drawing the decoded tiles into the update's picture, all on this thread
// (the pool's tasks share it out, each drawing its own tiles).
void composeOnly(benchmark::State& state)
{
    const std::vector<VnDecodedTile> tiles = decodedTiles();
    const QRect bounds(QPoint(0, 0), screenSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(composed(bounds, tiles));
}
BENCHMARK(composeOnly)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Applying an update's picture to the store at the frame end: all of the
// surface (taken over), or all of it but its first column (copied row by
// row, as a part of a surface is).
void apply(benchmark::State& state)
{
    const QRect bounds(QPoint(0, 0), screenSize);
    const QRect updated = state.range(0) ? bounds : bounds.adjusted(1, 0, 0, 0);
    const auto command = std::dynamic_pointer_cast<Surface::UpdateCommand>(composed(updated, decodedTiles()));
    const auto picture = command->image;
    Surface::PixelDataStore store;
    store.create(0, screenSize, QImage::Format_ARGB32);
    Surface::CommandList applied;
    for (auto _ : state) {
        Surface::UpdateCommand(0, picture, QRegion(updated), -updated.topLeft(), false).apply(store, applied);
        applied.clear();
    }
}
BENCHMARK(apply)->ArgName("whole")->Arg(1)->Arg(0)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Collects the fastest of the repeated runs to print the speed-up and the
// shares at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // Without the "/repeats:5" that repeated runs carry.
            std::string name = run.benchmark_name();
            const auto repeats = name.find("/repeats:");
            if (repeats != std::string::npos)
                name.erase(repeats, name.find('/', repeats + 1) - repeats);
            const double real = run.GetAdjustedRealTime() / 1e3;  // milliseconds to seconds
            if (!fastest.count(name) || real < fastest[name].real)
                fastest[name] = {real, run.GetAdjustedCPUTime() / 1e3};
        }
    }

    void printSummary() const
    {
        const auto time = [this](const std::string& name, bool cpu = false) {
            const auto found = fastest.find(name);
            return found == fastest.end() ? 0.0 : cpu ? found->second.cpu : found->second.real;
        };
        const auto frames = [](int threads) { return "fullFrames/threads:" + std::to_string(threads) + "/real_time"; };
        const double one = time(frames(1));
        std::printf("\nFull 1920x1080 Rfx7 updates, 510 tiles each (decode, compose, apply), fastest of 5 runs:\n");
        const auto plain = [](int threads) { return "plainThreads/threads:" + std::to_string(threads) + "/real_time"; };
        const double plainOne = time(plain(1));
        std::printf(
            "  pool threads   updates/s   speed-up   connection thread CPU a frame   plain threads' speed-up\n");
        for (int threads : {1, 2, 4, 8}) {
            const double t = time(frames(threads));
            const double p = time(plain(threads));
            if (t > 0 && one > 0)
                std::printf("  %12d   %9.1f   %7.2fx   %26.2f ms   %22.2fx\n", threads, 1.0 / t, one / t,
                            time(frames(threads), true) * 1e3, p > 0 ? plainOne / p : 0.0);
        }
        const double decode = time("decodeOnly");
        const double intoPicture = time("decodeIntoPicture");
        const double compose = time("composeOnly");
        const double applyWhole = time("apply/whole:1");
        const double applyPart = time("apply/whole:0");
        if (decode > 0) {
            std::printf("\n  decoding the 510 tiles on one thread, each into an image:    %8.3f ms\n", decode * 1e3);
            std::printf("  decoding them straight into the update's picture:            %8.3f ms\n", intoPicture * 1e3);
            std::printf("  composing decoded tiles into a picture (tiles off the grid): %8.3f ms\n", compose * 1e3);
            std::printf("  applying the picture, whole surface:                         %8.3f ms\n", applyWhole * 1e3);
            std::printf("  applying it, all but one column:                             %8.3f ms\n", applyPart * 1e3);
            // On the grid, composing is what decoding into the picture costs
            // beyond decoding alone.
            const double onGrid = std::max(0.0, intoPicture - decode);
            std::printf(
                "  composing + applying, tiles on the grid:  %5.1f %% of the decode time (all but a column: "
                "%.1f %%)\n",
                100 * (onGrid + applyWhole) / decode, 100 * (onGrid + applyPart) / decode);
            std::printf(
                "  composing + applying, tiles off the grid: %5.1f %% of the decode time (all but a column: "
                "%.1f %%)\n",
                100 * (compose + applyWhole) / decode, 100 * (compose + applyPart) / decode);
        }
    }

private:
    struct Times {
        double real;
        double cpu;
    };
    std::map<std::string, Times> fastest;
};

}  // namespace

int main(int argc, char** argv)
{
    // Fonts for the desktop's text; no screen needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
