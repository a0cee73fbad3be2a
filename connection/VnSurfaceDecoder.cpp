// Surface messages turned into surface commands, the frame's queue and its
// bounds, and applying the queue.

#include "connection/VnSurfaceDecoder.h"

#include "connection/LogCategories.h"
#include "connection/VnRegion.h"
#include "connection/VnUpdatePicture.h"
#include "connection/VnYieldingMutex.h"

#include "surface/cell_update_command.h"
#include "surface/copy_command.h"
#include "surface/create_command.h"
#include "surface/destroy_command.h"
#include "surface/pixel_data_store.h"
#include "surface/resize_command.h"
#include "surface/surface_limits.h"
#include "surface/update_command.h"

#include <QDebug>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// What one frame's queued commands may hold: the pictures of this many times
// the pixels of all surfaces, and never less than the smallest bound, which
// leaves room for copies and updates before the first surface is known; and
// besides the pictures, their regions and the commands themselves. An update
// that a later one covers is not kept (VnCoveredUpdates), so a frame that
// updates the same area again and again, as progressive passes and busy
// desktops do, holds it once; only updates that a command between them reads
// (a copy) must all be kept.
constexpr std::size_t FrameBoundSurfaces = 4;
constexpr std::size_t SmallestFrameBound = std::size_t(16) << 20;
constexpr std::size_t FrameBoundBesidesPictures = std::size_t(1) << 20;
// What a queued command holds besides its picture and region, about.
constexpr std::size_t CommandBytes = 128;
// The pixels one frame's creates, resizes and copies may draw: this many
// times the pixels of all surfaces, and never less than the smallest bound.
// A real server draws a surface's area once or twice a frame (a scroll, a
// new size); each of these commands costs the client as much as a full
// update does, from a message of a few bytes.
constexpr qint64 FrameWorkSurfaces = 16;
constexpr qint64 SmallestFrameWork = qint64(1) << 24;

// The rectangles that cover something, as Qt's.
std::vector<QRect> nonEmptyRectsOf(const std::vector<Protocol::Rect>& rects, std::size_t nonEmpty)
{
    std::vector<QRect> qrects;
    qrects.reserve(nonEmpty);
    for (const Protocol::Rect& rect : rects) {
        const QRect qrect(rect.x, rect.y, rect.width, rect.height);
        if (!qrect.isEmpty())
            qrects.push_back(qrect);
    }
    return qrects;
}

qint64 areaOf(QSize size)
{
    return Surface::pixelCount(size);
}

// What a resize draws: the new picture, and the old pixels kept in it.
qint64 resizeWork(QSize from, QSize to)
{
    return areaOf(to) + areaOf(from.boundedTo(to));
}

// What the painter's setting up of one drawing costs, in pixels drawn.
constexpr qint64 PixelsADrawingCosts = 256;

// What a copy draws, and within one surface the part it reads first when
// the two overlap; each of its rectangles is one drawing.
qint64 copyWork(const QRegion& region, bool oneSurface, QPoint offset)
{
    const QRect bounds = region.boundingRect();
    const bool overlapping = oneSurface && bounds.intersects(bounds.translated(offset));
    return Surface::areaOf(region) + PixelsADrawingCosts * region.rectCount() +
           (overlapping ? areaOf(bounds.size()) : 0);
}

// About the pixels that applying a command touches.
qint64 applyWork(const Surface::CommandBase& command)
{
    if (const auto* update = dynamic_cast<const Surface::UpdateCommand*>(&command))
        return areaOf(update->region.boundingRect().size());
    if (const auto* cells = dynamic_cast<const Surface::CellUpdateCommand*>(&command))
        return Surface::areaOf(cells->region) + cells->region.rectCount();
    if (const auto* copy = dynamic_cast<const Surface::CopyCommand*>(&command))
        return areaOf(copy->region.boundingRect().size()) + PixelsADrawingCosts * copy->region.rectCount();
    if (const auto* resize = dynamic_cast<const Surface::ResizeCommand*>(&command))
        return areaOf(resize->size);
    if (const auto* create = dynamic_cast<const Surface::CreateCommand*>(&command))
        return areaOf(create->size);
    return 1;
}

}  // namespace

QRect VnSurfaceDecoder::surfaceRect(Protocol::Word surface) const
{
    // Not QRect(0, 0, -1, -1), the rectangle of a missing size, which Qt
    // takes as one reaching from (-2, -2) to the origin: an update of a
    // surface that does not exist would be decoded, and its tiles cached.
    const auto found = surfaceSizes.constFind(surface);
    return found == surfaceSizes.constEnd() ? QRect() : QRect(QPoint(0, 0), *found);
}

bool VnSurfaceDecoder::acceptSurfaceSize(Protocol::Word surface, QSize size)
{
    // The running total: each check costs the same however many surfaces
    // there are.
    const qint64 others = surfacePixels - areaOf(surfaceSizes.value(surface));
    if (Surface::fitsSurfaceLimits(size, others))
        return true;
    const QString text =
        QStringLiteral("Surface %1 of %2x%3 pixels is past the client's limits (%4 pixels a side, %5 in all)")
            .arg(surface)
            .arg(size.width())
            .arg(size.height())
            .arg(Surface::MaxSurfaceSide)
            .arg(Surface::MaxSurfacePixels);
    qCWarning(connectionLog) << text;
    host.failDecoding(text.toStdString(), CodecError);
    return false;
}

bool VnSurfaceDecoder::acceptSurfaceCount(Protocol::Word surface)
{
    if (surfaceSizes.contains(surface) || surfaceSizes.size() < MostSurfaces) {
        surfaceCountWarned = false;
        return true;
    }
    // Once until a surface goes: a server past the bound may keep trying.
    if (!surfaceCountWarned)
        qCWarning(connectionLog) << "The server has" << surfaceSizes.size()
                                 << "surfaces, the most the client keeps: surface" << surface << "is not created";
    surfaceCountWarned = true;
    return false;
}

void VnSurfaceDecoder::setSurfaceSize(Protocol::Word surface, QSize size)
{
    surfacePixels += areaOf(size) - areaOf(surfaceSizes.value(surface));
    surfaceSizes.insert(surface, size);
}

void VnSurfaceDecoder::removeSurfaceSize(Protocol::Word surface)
{
    surfacePixels -= areaOf(surfaceSizes.value(surface));
    surfaceSizes.remove(surface);
}

std::size_t VnSurfaceDecoder::frameBound() const
{
    const std::size_t surfaces = std::size_t(surfacePixels) * 4;
    return std::max(FrameBoundSurfaces * surfaces, SmallestFrameBound) + FrameBoundBesidesPictures;
}

bool VnSurfaceDecoder::addFrameWork(qint64 pixels, qint64 surfacesAfter)
{
    const qint64 bound = std::max(FrameWorkSurfaces * surfacesAfter, SmallestFrameWork);
    if (frameWork + pixels <= bound) {
        frameWork += pixels;
        return true;
    }
    // Once a frame: the server may keep going.
    if (!frameWorkWarned)
        qCWarning(connectionLog) << "A frame's creates, resizes and copies would draw" << frameWork + pixels
                                 << "pixels, more than the bound of" << bound
                                 << "; it is not drawn, nor any other of the frame's that does not fit";
    frameWorkWarned = true;
    return false;
}

bool VnSurfaceDecoder::queueCommand(std::shared_ptr<Surface::CommandBase> command, std::size_t bytes)
{
    // A frame holds what its commands hold until its end: a server that
    // never ends its frames must not take all the memory there is.
    const std::size_t held = queuedBytes + bytes + CommandBytes;
    if (held > frameBound()) {
        qCWarning(connectionLog) << "A frame's commands would hold" << held << "bytes, more than the bound of"
                                 << frameBound();
        host.failDecoding(QStringLiteral("frame too large: its commands would hold %1 bytes").arg(held).toStdString(),
                          CodecError);
        return false;
    }
    queuedBytes = held;
    commandQueue.push_back(std::move(command));
    return true;
}

bool VnSurfaceDecoder::queueBarrier(std::shared_ptr<Surface::CommandBase> command,
                                    std::initializer_list<Protocol::Word> surfaces, std::size_t bytes)
{
    for (Protocol::Word surface : surfaces) {
        coveredUpdates.barrier(int(surface));
        resizeRuns.erase(surface);
    }
    return queueCommand(std::move(command), bytes);
}

void VnSurfaceDecoder::dropCoveredUpdates(Protocol::Word surface, const QRegion& region)
{
    for (const VnCoveredUpdates::Queued& covered : coveredUpdates.takeCovered(int(surface), region)) {
        queuedBytes -= covered.bytes;
        opacity.forgetNote(covered.update);
        commandQueue.erase(covered.command);
    }
}

// ---------------------------------------------------------------------------
// Create, destroy, resize, copy

// The decoder keeps what the store will hold once the queue is applied: the
// queue is applied in order, and each command here changes the decoder's
// surfaces as the store will, or, when the store will refuse it, not at all.
// A command the store refuses is queued all the same, for the store to
// refuse with its warning; it reads and changes nothing, so it ends no run
// of resizes and keeps no update.

void VnSurfaceDecoder::gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    const QSize size(width, height);
    auto create = std::make_shared<Surface::CreateCommand>(int(surface), size, QImage::Format_ARGB32);
    if (surfaceSizes.contains(surface)) {
        // Refused: the surface keeps its size, its pixels and its cache.
        queueCommand(std::move(create));
        return;
    }
    if (!acceptSurfaceSize(surface, size) || !acceptSurfaceCount(surface))
        return;
    // The frame's bound counts the new surface too.
    if (!addFrameWork(areaOf(size), surfacePixels + areaOf(size)))
        return;
    if (!queueBarrier(std::move(create), {surface}))
        return;
    dropTileCache(surface);
    setSurfaceSize(surface, size);
}

void VnSurfaceDecoder::gotSurfaceDestroy(Protocol::Word surface)
{
    auto destroy = std::make_shared<Surface::DestroyCommand>(int(surface));
    if (!surfaceSizes.contains(surface)) {
        queueCommand(std::move(destroy));
        return;
    }
    if (!queueBarrier(std::move(destroy), {surface}))
        return;
    dropTileCache(surface);
    removeSurfaceSize(surface);
}

void VnSurfaceDecoder::trimTileCache(Protocol::Word surface, QSize size)
{
    const auto cache = tileCaches.find(surface);
    if (cache == tileCaches.end())
        return;
    forgetCachePlaces(surface);
    // In 32 bits: a width near 65535 rounds up to 65536, not to 0.
    const quint32 columns = (quint32(size.width()) + 63u) & ~63u;
    const quint32 rows = (quint32(size.height()) + 63u) & ~63u;
    auto& tiles = cache->second.tiles;
    for (auto it = tiles.begin(); it != tiles.end();) {
        if ((it->first & 0xFFFFu) >= columns || (it->first >> 16) >= rows)
            it = tiles.erase(it);
        else
            ++it;
    }
}

void VnSurfaceDecoder::gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    const QSize size(width, height);
    if (!surfaceSizes.contains(surface) || size.isEmpty()) {
        // Refused, whatever the size: the surface does not exist, or the
        // size holds no pixel. It draws nothing, and the surface and its
        // cache stay as they are.
        queueCommand(std::make_shared<Surface::ResizeCommand>(int(surface), size));
        return;
    }
    if (!acceptSurfaceSize(surface, size))
        return;
    const auto run = resizeRuns.find(surface);
    if (run != resizeRuns.end()) {
        if (joinResizeRun(surface, run->second, size))
            trimTileCache(surface, size);
        return;
    }
    const QSize from = surfaceSizes.value(surface);
    const qint64 work = resizeWork(from, size);
    if (!addFrameWork(work, surfacePixels + areaOf(size) - areaOf(from)))
        return;
    if (!queueBarrier(std::make_shared<Surface::ResizeCommand>(int(surface), size), {surface}))
        return;
    trimTileCache(surface, size);
    setSurfaceSize(surface, size);
    resizeRuns[surface] = ResizeRun{from, size, std::prev(commandQueue.end()), std::nullopt, work};
}

bool VnSurfaceDecoder::joinResizeRun(Protocol::Word surface, ResizeRun& run, QSize size)
{
    // Resizes one after another keep of the pixels before them only what
    // lies within every size between, and fill the rest black: the same as
    // one resize to the smallest of them all (the least) and one to the last
    // size, or just the one to the last when the least keeps all that the
    // last size keeps.
    const QSize least = run.least.boundedTo(size);
    const QSize kept = run.start.boundedTo(size);
    const bool single = least.width() >= kept.width() && least.height() >= kept.height();
    const qint64 work = single ? resizeWork(run.start, size) : resizeWork(run.start, least) + resizeWork(least, size);
    if (!addFrameWork(work - run.work, surfacePixels + areaOf(size) - areaOf(surfaceSizes.value(surface))))
        return false;
    if (single && run.last) {
        commandQueue.erase(*run.last);
        queuedBytes -= CommandBytes;
        run.last.reset();
    } else if (!single && run.last) {
        **run.last = std::make_shared<Surface::ResizeCommand>(int(surface), size);
    } else if (!single) {
        if (!queueCommand(std::make_shared<Surface::ResizeCommand>(int(surface), size)))
            return false;
        run.last = std::prev(commandQueue.end());
    }
    *run.first = std::make_shared<Surface::ResizeCommand>(int(surface), single ? size : least);
    coveredUpdates.barrier(int(surface));
    run.work = work;
    run.least = least;
    setSurfaceSize(surface, size);
    return true;
}

void VnSurfaceDecoder::gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                                      Protocol::Point point)
{
    const QPoint offset(point.x, point.y);
    // The store copies nothing when any part leaves either surface. Such a
    // copy keeps the bounding rectangle of its rectangles alone, which the
    // store refuses as it would their union; any other is clipped to what
    // it can read and write.
    const QRect bounds = surfaceRect(source) & surfaceRect(target).translated(-offset);
    QRect outer;
    std::size_t drawn = 0;
    for (const Protocol::Rect& rect : rects) {
        const QRect qrect(rect.x, rect.y, rect.width, rect.height);
        if (!qrect.isEmpty()) {
            outer |= qrect;
            ++drawn;
        }
    }
    const bool inside = bounds.contains(outer) || drawn == 0;
    // More rectangles than any union takes are never held as Qt's.
    std::optional<QRegion> exact;
    UnionRefusal refusal = UnionRefusal::TooManyRects;
    if (!inside)
        exact = QRegion(outer);
    else if (drawn <= MostRegionRects)
        exact = unionOf(nonEmptyRectsOf(rects, drawn), MostRegionRects, &refusal);
    if (!exact) {
        qCWarning(connectionLog).noquote() << QStringLiteral("A copy from surface %1 %2; it is not drawn")
                                                  .arg(source)
                                                  .arg(refusedUnionText(refusal, rects.size()));
        return;
    }
    QRegion region = std::move(*exact);
    if (inside && !addFrameWork(copyWork(region, source == target, offset), surfacePixels))
        return;
    const std::size_t bytes = std::size_t(region.rectCount()) * sizeof(QRect);
    queueBarrier(std::make_shared<Surface::CopyCommand>(int(source), std::move(region), int(target), offset),
                 {source, target}, bytes);
    if (drawImmediately)
        host.applyNow();
}

void VnSurfaceDecoder::queueUpdate(Protocol::Word surface, const QRegion& region, VnUpdatePicture& picture)
{
    if (region.isEmpty())
        return;
    const bool opaque = picture.isOpaque();
    const std::size_t bytes = picture.bytes() + std::size_t(region.rectCount()) * sizeof(QRect);
    std::shared_ptr<Surface::CommandBase> update = picture.take(int(surface), region);
    const Surface::CommandBase* queued = update.get();
    // Before the bound is checked: what this update replaces is not kept.
    dropCoveredUpdates(surface, region);
    resizeRuns.erase(surface);
    const std::size_t before = queuedBytes;
    if (!queueCommand(std::move(update), bytes))
        return;
    coveredUpdates.add(int(surface), {std::prev(commandQueue.end()), queued, region, queuedBytes - before});
    if (opaque)
        opacity.noteOpaqueUpdate(queued);
}

bool VnSurfaceDecoder::surfaceIsOpaque(int surface) const
{
    return opacity.isOpaque(surface);
}

bool VnSurfaceDecoder::applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied)
{
    return applyCommands(store, applied, nullptr);
}

bool VnSurfaceDecoder::applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied,
                                     VnYieldingMutex& storeLock)
{
    return applyCommands(store, applied, &storeLock);
}

bool VnSurfaceDecoder::applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied,
                                     VnYieldingMutex* storeLock)
{
    if (commandQueue.empty())
        return false;
    qint64 slice = 0;
    for (auto& command : commandQueue) {
        // Once the session is over, what is left of the frame is not drawn.
        if (applyingStopped.load())
            break;
        if (command->apply(store, applied))
            opacity.applied(*command, store);
        else
            qCWarning(connectionLog) << "In VnServerConnection::applyCommands failed to apply command list";
        slice += applyWork(*command);
        // A picture the store took over is the store's alone from now on: a
        // later update of the same frame writes into it without a copy.
        command.reset();
        if (storeLock && slice >= ApplySlicePixels) {
            storeLock->yield();
            slice = 0;
        }
    }
    opacity.forgetNotes();
    coveredUpdates.clear();
    resizeRuns.clear();
    commandQueue.clear();
    queuedBytes = 0;
    frameWork = 0;
    frameWorkWarned = false;
    return true;
}

void VnSurfaceDecoder::stopApplying()
{
    applyingStopped.store(true);
}
