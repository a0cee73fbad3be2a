// Tile decoding on the decode pool: Rfx7 tiles cell by cell, image tiles
// in message order, and the runners that take the tasks.

#include "connection/VnSurfaceDecoder.h"

#include "connection/LogCategories.h"
#include "connection/VnCellPicture.h"
#include "connection/VnDecodedTile.h"
#include "connection/VnDensePicture.h"
#include "connection/VnImageDecoderRunnable.h"
#include "connection/VnOrderedComposition.h"
#include "connection/VnPictureHeaders.h"
#include "connection/VnPicturePool.h"
#include "connection/VnRegion.h"
#include "connection/VnRegionCells.h"
#include "connection/VnRfx7DecoderRunnable.h"
#include "surface/surface_limits.h"

#include <QDebug>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>

namespace {

constexpr int CellSize = Surface::UpdateCells::CellSize;
// Tiles off the grid are decoded this many a runner at a time (a
// 64x64 picture each, 16 KB) before they are drawn.
constexpr std::size_t TilesPerThread = 64;
// What decoding a picture holds at its peak, in pixels of its own: the
// decoder's buffers (a progressive JPEG's coefficients, a WebP's canvas) and
// the picture it makes, about 8 bytes a pixel in all.
constexpr qint64 DecodingPixelsPerPixel = 2;
// The pixels of pictures being decoded at once: those of all surfaces, and
// never less than this (256 MiB of 32-bit pixels).
constexpr qint64 SmallestDecodeBudget = qint64(1) << 26;
// An update is one picture of its bounding rectangle when its tiles fill at
// least this share of it (one in `DenseShare`); otherwise cells of the grid,
// so that what lies between spread tiles costs nothing.
constexpr qint64 DenseShare = 2;

// The work of one decode runner: the tasks before `end` that no other runner
// has taken yet, one after another in their order, `next` being the first
// of them; `done` counts each as it is finished.
template <class Tasks>
auto takeTasks(Tasks& tasks, std::atomic<std::size_t>& next, std::size_t end, std::atomic<std::uint64_t>& done)
{
    return [&tasks, &next, end, &done](const std::function<void()>& between) {
        for (std::size_t i = next++; i < end; i = next++) {
            tasks[i].run();
            done.fetch_add(1, std::memory_order_relaxed);
            if (between)
                between();
        }
    };
}

VnDecodedTile decodedTile(const Protocol::TileView& tile)
{
    return {tile.position, tile.data, {}, true, QSize(CellSize, CellSize)};
}

bool onTheGrid(Protocol::Point position)
{
    return position.x % CellSize == 0 && position.y % CellSize == 0;
}

// Cells gathered tile by tile, each kept once: they hold what the cells
// are, not how many tiles name them.
class GatheredCells {
public:
    std::vector<Surface::GridCell>& cells() { return gathered; }
    // After cells were added: those named twice go once they are many.
    void settle()
    {
        if (gathered.size() < settleAt)
            return;
        sortCells(gathered);
        settleAt = std::max(settleAt, 2 * gathered.size());
    }
    std::vector<Surface::GridCell> take()
    {
        sortCells(gathered);
        return std::move(gathered);
    }

private:
    std::vector<Surface::GridCell> gathered;
    std::size_t settleAt = 4096;
};

qint64 areaOf(const QRect& rect)
{
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

// Whether a picture of the update's bounding rectangle costs at most a few
// times what its tiles cover.
bool isDense(const QRegion& region, qint64 coveredPixels)
{
    return areaOf(region.boundingRect()) <= DenseShare * coveredPixels;
}

// The region's cells that `tiles` do not fill, as places to clear.
std::vector<QRect> unfilledPlaces(const VnRegionCells& region, const std::vector<Surface::GridCell>& filled)
{
    std::vector<QRect> places;
    for (const Surface::GridCell cell : region.cells()) {
        if (!std::binary_search(filled.begin(), filled.end(), cell))
            places.push_back(placeOf(cell));
    }
    return places;
}

int roundedUpToCells(qint64 side)
{
    return int(std::min<qint64>((side + CellSize - 1) / CellSize * CellSize, Surface::MaxSurfaceSide + CellSize));
}

}  // namespace

VnSurfaceDecoder::VnSurfaceDecoder(Host& host)
    : host(host), decodePool(std::make_unique<QThreadPool>()), pictures(VnPicturePool::create())
{
    decodePool->setMaxThreadCount(
        std::max(1, std::min(DefaultDecodeThreads, QThread::idealThreadCount() - CoresLeftBesidePool)));
}

VnSurfaceDecoder::~VnSurfaceDecoder()
{
    // A runner's last touch is the host's: none may still run once the
    // decoder is gone.
    decodePool->waitForDone();
}

void VnSurfaceDecoder::setDecodeThreadCount(int count)
{
    decodePool->setMaxThreadCount(count);
}

// ---------------------------------------------------------------------------
// Surface bits

std::optional<QRegion> VnSurfaceDecoder::updateRegion(Protocol::Word surface,
                                                      const std::vector<Protocol::Rect>& rects) const
{
    UnionRefusal refusal{};
    std::optional<QRegion> region = clippedUnionOf(rects, surfaceRect(surface), MostRegionRects, &refusal);
    if (!region)
        qCWarning(connectionLog).noquote() << QStringLiteral("An update of surface %1 %2; it is not drawn")
                                                  .arg(surface)
                                                  .arg(refusedUnionText(refusal, rects.size()));
    return region;
}

void VnSurfaceDecoder::gotRfx7SurfaceBits(const QSet<Protocol::Byte>& negotiated, Protocol::Word surface,
                                          Protocol::Rfx7UpdateMessage::Quantisation quantY,
                                          Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                                          Protocol::Rfx7UpdateMessage::Quantisation quantCr,
                                          std::vector<Protocol::Rect> rects,
                                          const Protocol::PackedList<Protocol::Tile>& tiles, bool progressive)
{
    codecs = negotiated;
    if (progressive && !codecs.contains(Protocol::Rfx7ProgressiveCodec))
        return;
    if (!codecs.contains(Protocol::Rfx7Codec))
        return host.failDecoding(QStringLiteral("invalid codec %1").arg(int(Protocol::Rfx7Codec)).toStdString(),
                                 CodecError);
    const std::optional<QRegion> region = updateRegion(surface, rects);
    if (!region)
        return;

    const QRect surfaceArea = surfaceRect(surface);
    const VnRegionCells reached(*region);
    const bool cached = codecs.contains(Protocol::Rfx7ProgressiveCodec);
    // Every tile on the surface takes its cache place, drawn or not: a later
    // correction builds on it. Only a tile that reaches the region is drawn.
    // Nothing of a tile off the surface could ever show, and it has no place
    // there: it is passed over as it lies in the message.
    const auto kept = [&](const Protocol::TileView& tile, bool& shown) {
        const QRect place(QPoint(tile.position.x, tile.position.y), QSize(CellSize, CellSize));
        if (!place.intersects(surfaceArea))
            return false;
        shown = reached.touches(place);
        return shown || cached;
    };
    // What the tiles draw, before any is decoded: the cells they fill, and
    // those they reach into.
    GatheredCells filled;
    GatheredCells underTiles;
    bool onGrid = true;
    for (const Protocol::TileView& tile : tiles) {
        bool shown = false;
        if (!kept(tile, shown) || !shown)
            continue;
        onGrid = onGrid && onTheGrid(tile.position);
        const QPoint topLeft(tile.position.x, tile.position.y);
        filled.cells().push_back(cellAt(topLeft));
        filled.settle();
        reached.appendUnder(QRect(topLeft, QSize(CellSize, CellSize)), underTiles.cells());
        underTiles.settle();
    }
    const std::vector<Surface::GridCell> drawnCells = filled.take();

    const Rfx7Decoder::Quants quants{quantY, quantCb, quantCr};
    std::unique_ptr<VnUpdatePicture> picture = rfx7Picture(*region, reached, underTiles.take(), drawnCells, onGrid);
    if (picture && picture->isNull()) {
        qCWarning(connectionLog) << "Cannot allocate the picture of an update of" << region->boundingRect().size();
        picture.reset();
    }
    // Which of the tiles carried alpha is not followed here.
    if (picture && !onGrid)
        picture->markTranslucent();
    // Tiles on the 64-pixel grid fill their own cells: the tasks draw into
    // the update's picture themselves, side by side. Anything else is drawn
    // in message order, as the tiles come out of the pool. Without a
    // picture nothing is drawn; the cache places still follow the tiles.
    std::deque<VnDecodedTile> decoded;
    std::vector<VnDecodedTile*> batch;
    bool decodedAny = false;
    const auto decodeBatch = [&] {
        if (onGrid || !picture)
            decodeByCell(surface, quants, progressive, picture.get(), batch.data(), batch.size());
        else
            decodeInOrder(surface, quants, progressive, picture.get(), batch);
        batch.clear();
        decoded.clear();
        decodedAny = true;
    };
    for (const Protocol::TileView& tile : tiles) {
        bool shown = false;
        if (!kept(tile, shown))
            continue;
        VnDecodedTile& next = decoded.emplace_back(decodedTile(tile));
        next.shown = shown && picture;
        batch.push_back(&next);
        if (batch.size() == rfx7TilesAtOnce)
            decodeBatch();
    }
    if (!batch.empty() || !decodedAny)
        decodeBatch();
    if (picture)
        queueUpdate(surface, *region, *picture);
    if (drawImmediately)
        host.applyNow();
}

std::unique_ptr<VnUpdatePicture> VnSurfaceDecoder::rfx7Picture(const QRegion& region, const VnRegionCells& reached,
                                                               std::vector<Surface::GridCell> underTiles,
                                                               const std::vector<Surface::GridCell>& drawnCells,
                                                               bool onGrid)
{
    if (region.isEmpty())
        return nullptr;
    // What the region reaches beyond the tiles is left transparent.
    const bool filled = onGrid && drawnCells.size() == reached.cells().size();
    if (onGrid && isDense(region, qint64(drawnCells.size()) * CellSize * CellSize)) {
        auto dense =
            std::make_unique<VnDensePicture>(region.boundingRect(), unfilledPlaces(reached, drawnCells), *pictures);
        return dense;
    }
    // A tile off the grid reaches into up to four cells.
    std::vector<Surface::GridCell> cells = onGrid ? drawnCells : std::move(underTiles);
    auto sparse = std::make_unique<VnCellPicture>(std::move(cells), !onGrid, *pictures);
    if (!filled)
        sparse->markTranslucent();
    return sparse;
}

Rfx7Decoder::tilecache_t* VnSurfaceDecoder::cacheEntry(TileCache& cache, TileCache::iterator& next, unsigned int key)
{
    // The tiles come in the order of their places: the entry after the last
    // one found is this one's, or where it goes, found without a walk down
    // the tree.
    const auto found = cache.try_emplace(next, key);
    next = std::next(found);
    return &found->second;
}

const std::vector<Rfx7Decoder::tilecache_t*>& VnSurfaceDecoder::cacheEntries(Protocol::Word surface,
                                                                             const std::vector<unsigned int>& keys,
                                                                             bool progressive)
{
    // The map's nodes, each as large as an entry, lie pages apart: walking
    // them for every tile of a large surface costs a page walk a tile. The
    // places of the last update of a surface are kept with their entries,
    // and an update of the same places (a screen redrawn whole, frame after
    // frame) takes them again. Entries stay where they are while the map
    // grows; whatever drops some forgets the surface's places.
    FoundEntries& found = foundEntries[surface];
    if (found.keys != keys) {
        TileCache& cache = tileCaches[surface].tiles;
        found.keys = keys;
        found.entries.clear();
        found.entries.reserve(keys.size());
        TileCache::iterator next = cache.begin();
        for (const unsigned int key : keys)
            found.entries.push_back(cacheEntry(cache, next, key));
    }
    if (progressive && connectionLog().isDebugEnabled()) {
        for (const Rfx7Decoder::tilecache_t* entry : found.entries) {
            if (!entry->valid)
                qCDebug(connectionLog) << "invalid tile cache";
        }
    }
    return found.entries;
}

void VnSurfaceDecoder::forgetCachePlaces(Protocol::Word surface)
{
    foundEntries.erase(surface);
}

void VnSurfaceDecoder::dropTileCache(Protocol::Word surface)
{
    forgetCachePlaces(surface);
    tileCaches.erase(surface);
}

void VnSurfaceDecoder::decodeByCell(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
                                    const VnUpdatePicture* picture, VnDecodedTile** tiles, std::size_t count)
{
    // Tiles of one cell share one task, and their entry when there is a
    // cache: no two decodes ever share an entry, and two tiles of a cell
    // drawn into the picture by tasks of their own would race for its
    // pixels. Sorted by cell, and within a cell kept in their order in the
    // message, so the last one wins.
    // No tiles, no places: an update of a surface that does not exist
    // leaves no record of it.
    if (count == 0)
        return;
    const auto cellOf = [](const VnDecodedTile* tile) {
        return Codecs::tileKey(std::uint16_t(tile->position.x), std::uint16_t(tile->position.y));
    };
    std::stable_sort(tiles, tiles + count,
                     [&](const VnDecodedTile* a, const VnDecodedTile* b) { return cellOf(a) < cellOf(b); });

    std::vector<std::size_t> starts;
    std::vector<unsigned int> keys;
    for (std::size_t first = 0, end = 0; first < count; first = end) {
        const unsigned int key = cellOf(tiles[first]);
        for (end = first + 1; end < count && cellOf(tiles[end]) == key;)
            ++end;
        starts.push_back(first);
        keys.push_back(key);
    }
    starts.push_back(count);
    // Every entry is found or made before any decode starts, so no decode
    // runs while the cache map changes.
    const bool cached = codecs.contains(Protocol::Rfx7ProgressiveCodec);
    const std::vector<Rfx7Decoder::tilecache_t*>* entries =
        cached ? &cacheEntries(surface, keys, progressive) : nullptr;
    std::deque<VnRfx7DecoderRunnable> tasks;
    for (std::size_t i = 0; i < keys.size(); ++i)
        tasks.emplace_back(quants, entries ? (*entries)[i] : nullptr, progressive, picture, tiles + starts[i],
                           starts[i + 1] - starts[i]);
    // Each runner takes task after task, in their order.
    std::atomic<std::size_t> next{0};
    runOnDecodePool(tasks.size(), TilesPerRunner, takeTasks(tasks, next, tasks.size(), doneTasks),
                    Decoders::PoolAndThisThread);
}

void VnSurfaceDecoder::decodeInOrder(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
                                     const VnUpdatePicture* picture, const std::vector<VnDecodedTile*>& tiles)
{
    // Each batch's tiles decode into images of their own, by cell; the
    // batch's order is kept apart for drawing.
    const std::size_t batch = TilesPerThread * decodeRunners(tiles.size(), TilesPerRunner);
    std::vector<VnDecodedTile*> byCell;
    composeInOrder(
        tiles, picture, true, [batch](std::size_t first) { return first + batch; },
        [&](std::size_t first, std::size_t end) {
            byCell.assign(tiles.begin() + std::ptrdiff_t(first), tiles.begin() + std::ptrdiff_t(end));
            decodeByCell(surface, quants, progressive, nullptr, byCell.data(), byCell.size());
        });
}

QSize VnSurfaceDecoder::pictureLimit(QSize surfaceSize, QPoint position)
{
    // As large as the surface, rounded up to whole tiles, and as far again
    // as the picture starts before the surface's left or top edge: all of
    // that could land on the surface. A tile at the edge of a surface
    // smaller than a tile (a tooltip, a menu) is drawn, clipped.
    const auto side = [](int surfaceSide, int start) {
        return roundedUpToCells(qint64(std::max(surfaceSide, 1)) + std::max(0, -start));
    };
    return QSize(side(surfaceSize.width(), position.x()), side(surfaceSize.height(), position.y()));
}

qint64 VnSurfaceDecoder::decodeBudget() const
{
    return std::max(surfacePixels, SmallestDecodeBudget);
}

void VnSurfaceDecoder::gotImageCodecSurfaceBits(const QByteArray& format, Protocol::Byte codec, Protocol::Word surface,
                                                std::vector<Protocol::Rect> rects,
                                                const Protocol::PackedList<Protocol::Tile>& tiles)
{
    if (format.isEmpty())
        return host.failDecoding(QStringLiteral("invalid codec %1").arg(int(codec)).toStdString(), CodecError);
    const std::optional<QRegion> region = updateRegion(surface, rects);
    if (!region || region->isEmpty())
        return;

    const QRect surfaceArea = surfaceRect(surface);
    const VnRegionCells reached(*region);
    const QRect bounds = region->boundingRect();
    std::deque<VnDecodedTile> decoded;
    std::vector<VnDecodedTile*> kept;
    std::vector<QRect> places;
    std::vector<qint64> costs;
    std::deque<VnImageDecoderRunnable> tasks;
    qint64 covered = 0;
    for (const Protocol::TileView& view : tiles) {
        // A picture's own headers say how large it is before it is decoded:
        // one that cannot land on the region is never decoded, and one
        // larger than anything that could land on the surface is refused
        // (its part of the region stays transparent).
        VnDecodedTile tile = decodedTile(view);
        const QSize limit = pictureLimit(surfaceArea.size(), tile.topLeft());
        const std::optional<QSize> size = VnPictureHeaders::decodedSize(tile.data.data(), tile.data.size(), format);
        if (!size || size->isEmpty() || size->width() > limit.width() || size->height() > limit.height())
            continue;
        tile.size = *size;
        const QRect place = tile.place() & surfaceArea;
        if (!reached.touches(place))
            continue;
        VnDecodedTile& keptTile = decoded.emplace_back(std::move(tile));
        kept.push_back(&keptTile);
        places.push_back(place);
        costs.push_back(DecodingPixelsPerPixel * Surface::pixelCount(*size));
        tasks.emplace_back(&keptTile, format, *size);
        covered += areaOf(place & bounds);
    }

    std::unique_ptr<VnUpdatePicture> picture;
    if (isDense(*region, covered)) {
        // Where the pictures lie is known from their headers: only the rest
        // is cleared (and a picture's place once it fails to decode).
        const std::optional<QRegion> pictured = unionOf(places);
        const QRegion uncovered = pictured ? *region - *pictured : *region;
        picture =
            std::make_unique<VnDensePicture>(bounds, std::vector<QRect>(uncovered.begin(), uncovered.end()), *pictures);
    } else {
        std::vector<Surface::GridCell> cells;
        for (const QRect& place : places)
            reached.appendUnder(place, cells);
        sortCells(cells);
        picture = std::make_unique<VnCellPicture>(std::move(cells), true, *pictures);
    }
    if (picture->isNull()) {
        qCWarning(connectionLog) << "Cannot allocate the picture of an update of" << bounds.size();
        return;
    }
    // Which of the pictures carry alpha is not followed.
    picture->markTranslucent();
    // Pictures are decoded in turn, as many at once as the budget of pixels
    // in flight holds (one at least): a message of many large pictures takes
    // longer, never more memory.
    const std::size_t mostAtOnce = 2 * decodeRunners(kept.size(), 1);
    const qint64 budget = decodeBudget();
    const auto batchEnd = [&](std::size_t first) {
        std::size_t end = first + 1;
        for (qint64 held = costs[first]; end < kept.size() && end - first < mostAtOnce && held + costs[end] <= budget;)
            held += costs[end++];
        return end;
    };
    composeInOrder(kept, picture.get(), false, batchEnd, [&](std::size_t first, std::size_t end) {
        std::atomic<std::size_t> next{first};
        // A picture may take long to decode, while input waits.
        runOnDecodePool(end - first, 1, takeTasks(tasks, next, end, doneTasks), Decoders::PoolOnly);
    });
    queueUpdate(surface, *region, *picture);
    if (drawImmediately)
        host.applyNow();
}

std::size_t VnSurfaceDecoder::decodeRunners(std::size_t tasks, std::size_t tasksPerRunner) const
{
    // The pool always runs at least one thread, whatever its limit says; a
    // runner wakes for a few tasks at least, as waking costs more than one.
    const auto threads = std::size_t(std::max(1, decodePool->maxThreadCount()));
    return std::min(threads, (tasks + tasksPerRunner - 1) / tasksPerRunner);
}

std::size_t VnSurfaceDecoder::runnersBesideThisThread(std::size_t tasks, std::size_t tasksPerRunner) const
{
    if (tasks < tasksPerRunner)
        return 0;
    const auto threads = std::size_t(std::max(1, decodePool->maxThreadCount()));
    const std::size_t decoders = std::max(FewestSharingDecoders, (tasks + tasksPerRunner - 1) / tasksPerRunner);
    return std::min(threads, decoders - 1);
}

void VnSurfaceDecoder::runBesideThisThread(std::size_t tasks, std::size_t tasksPerRunner, const RunnerWork& work)
{
    runOnDecodePool(tasks, tasksPerRunner, work, Decoders::PoolAndThisThread);
}

void VnSurfaceDecoder::runOnDecodePool(std::size_t tasks, std::size_t tasksPerRunner, const RunnerWork& work,
                                       Decoders decoders)
{
    // A few runners take the tasks: the pool is handed a few runners instead
    // of hundreds of tasks. This thread, when it decodes too, is one more
    // beside the pool's, so a few tasks wake no thread at all.
    if (tasks == 0)
        return;
    const bool joinIn = decoders == Decoders::PoolAndThisThread;
    const int runners =
        int(joinIn ? runnersBesideThisThread(tasks, tasksPerRunner) : decodeRunners(tasks, tasksPerRunner));
    std::atomic<int> unstarted{runners - 1};
    // This wait's own runners: a wait never returns on another's.
    VnWriteQueue::Runners done(runners);
    std::function<void()> runner;
    runner = [this, &work, &unstarted, &runner, &done] {
        // Waking a pool thread costs the waker more than decoding a tile;
        // each runner wakes at most two more before it works, so the runners
        // start in a tree rather than one after another on this thread.
        for (int woken = 0; woken < 2 && unstarted.fetch_sub(1) > 0; ++woken)
            decodePool->start(QRunnable::create(runner), 0);
        work({});
        // The last thing a runner does: the message's locals may be gone
        // as soon as the connection thread wakes.
        host.finishRunner(done);
    };
    if (runners > 0)
        decodePool->start(QRunnable::create(runner), 0);
    if (joinIn)
        work([this] { host.serveWaiting(); });
    // Messages and their commands keep their order: nothing goes on until
    // every tile of this one is done. Waiting for these runners rather than
    // for the pool to fall idle keeps the pool's threads alive between
    // messages (QThreadPool::waitForDone ends them all).
    host.waitForRunners(done);
}
