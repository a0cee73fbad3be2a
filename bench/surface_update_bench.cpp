// The frame path's update against a straightforward version of the same
// walk (every 128x128 cell of the region's bounding rectangle, intersected
// with the region), and against one draw per rectangle with no cell split;
// and the scanline compare against copying both areas out and comparing the
// copies.
#include "surface/pixel_data_store.h"
#include "surface/update_command.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <random>

namespace {

const QSize screen(3840, 2160);

// Region shapes, as the server sends them: the whole screen, a scatter of
// 64x64 tiles, and two small changes at opposite corners.
QRegion regionFor(int shape)
{
    switch (shape) {
        case 0:
            return QRegion(QRect(QPoint(0, 0), screen));
        case 1: {
            std::mt19937 random(7);
            QRegion region;
            for (int i = 0; i < 200; ++i)
                region += QRect(int(random() % 60) * 64, int(random() % 33) * 64, 64, 64);
            return region;
        }
        default:
            return QRegion(5, 5, 20, 12) + QRect(3800, 2130, 30, 20);
    }
}

const char* shapeName(int shape)
{
    static const char* const names[] = {"full", "tiles", "corners"};
    return names[shape];
}

QImage sourceFor(const QRegion& region)
{
    QImage image(region.boundingRect().size(), QImage::Format_ARGB32);
    image.fill(0xFF336699u);
    return image;
}

void referenceUpdate(QImage& target, const QImage& source, const QRegion& region, QPoint offset)
{
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect bounds = region.boundingRect();
    const int left = Surface::floorDiv(bounds.left(), 128) * 128;
    const int top = Surface::floorDiv(bounds.top(), 128) * 128;
    for (int y = top; y <= bounds.bottom(); y += 128)
        for (int x = left; x <= bounds.right(); x += 128)
            for (const QRect& rect : region.intersected(QRect(x, y, 128, 128)))
                painter.drawImage(rect, source, rect.translated(offset));
}

void wholeRectUpdate(QImage& target, const QImage& source, const QRegion& region, QPoint offset)
{
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : region)
        painter.drawImage(rect, source, rect.translated(offset));
}

void BM_StoreUpdate(benchmark::State& state)
{
    const QRegion region = regionFor(int(state.range(0)));
    const QImage source = sourceFor(region);
    const QPoint offset = -region.boundingRect().topLeft();
    Surface::PixelDataStore store;
    store.create(0, screen, QImage::Format_ARGB32);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.update(0, source, region, offset));
    state.SetLabel(shapeName(int(state.range(0))));
}

template <void (*Update)(QImage&, const QImage&, const QRegion&, QPoint)>
void BM_Reference(benchmark::State& state)
{
    const QRegion region = regionFor(int(state.range(0)));
    const QImage source = sourceFor(region);
    const QPoint offset = -region.boundingRect().topLeft();
    QImage target(screen, QImage::Format_ARGB32);
    target.fill(Qt::black);
    for (auto _ : state) {
        Update(target, source, region, offset);
        benchmark::ClobberMemory();
    }
    state.SetLabel(shapeName(int(state.range(0))));
}

BENCHMARK(BM_StoreUpdate)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Reference, referenceUpdate)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Reference, wholeRectUpdate)->DenseRange(0, 2);

// One 64x64 tile, equal everywhere so every row is read.
template <QImage::Format format>
void BM_Compare(benchmark::State& state)
{
    QImage lhs(screen, format);
    lhs.fill(0xFF336699u);
    const QImage rhs = lhs.copy();
    const QRect tile(640, 320, 64, 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(Surface::compare(lhs, rhs, tile, QPoint(0, 0)));
}

template <QImage::Format format>
void BM_CompareReference(benchmark::State& state)
{
    QImage lhs(screen, format);
    lhs.fill(0xFF336699u);
    const QImage rhs = lhs.copy();
    const QRect tile(640, 320, 64, 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(lhs.copy(tile) == rhs.copy(tile));
}

BENCHMARK_TEMPLATE(BM_Compare, QImage::Format_ARGB32);
BENCHMARK_TEMPLATE(BM_CompareReference, QImage::Format_ARGB32);
BENCHMARK_TEMPLATE(BM_Compare, QImage::Format_RGB32);
BENCHMARK_TEMPLATE(BM_CompareReference, QImage::Format_RGB32);

}  // namespace

BENCHMARK_MAIN();
