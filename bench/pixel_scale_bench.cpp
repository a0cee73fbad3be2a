// The zoomed picture of a 4K surface (Surface::PixelScale, in the pieces the
// session draws it in) against Qt's smooth scaling of the same surface onto
// a picture of the same size (what the desktop view did on the GUI thread),
// at every zoom step: picture pixels a second, one thread.
#include "session/VnScaledPicture.h"
#include "surface/pixel_scale.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <cmath>
#include <random>
#include <vector>

namespace {

const QSize SurfaceSize(3840, 2160);
const double ZoomSteps[] = {2.0, 1.75, 1.5, 1.25, 0.8, 2.0 / 3.0, 4.0 / 7.0, 0.5};

const QImage& surface()
{
    static const QImage image = [] {
        QImage made(SurfaceSize, QImage::Format_ARGB32);
        std::mt19937 random(7);
        for (int y = 0; y < made.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(made.scanLine(y));
            for (int x = 0; x < made.width(); ++x)
                row[x] = 0xff000000u | quint32(random());
        }
        return made;
    }();
    return image;
}

QSize pictureSize(double factor)
{
    return QSize(int(std::ceil(SurfaceSize.width() / factor)), int(std::ceil(SurfaceSize.height() / factor)));
}

void count(benchmark::State& state, QSize picture)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * picture.width() * picture.height());
}

void kept(benchmark::State& state)
{
    const double factor = ZoomSteps[state.range(0)];
    const Surface::PixelScale scale(factor, SurfaceSize, pictureSize(factor));
    QImage picture(scale.pictureSize(), QImage::Format_ARGB32_Premultiplied);
    const Surface::PixelRows rows = Surface::writableRows(picture);
    const std::vector<QRect> pieces = VnScaledPicture::piecesOf(QRegion(picture.rect()));
    for (auto _ : state) {
        for (const QRect& piece : pieces)
            scale.draw(surface(), true, rows, piece);
        benchmark::DoNotOptimize(picture.constBits());
    }
    count(state, scale.pictureSize());
}

void qtSmooth(benchmark::State& state)
{
    const double factor = ZoomSteps[state.range(0)];
    QImage picture(pictureSize(factor), QImage::Format_ARGB32_Premultiplied);
    const QRectF whole(QPointF(0, 0), QSizeF(SurfaceSize));
    for (auto _ : state) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(1.0 / factor, 1.0 / factor);
        painter.drawImage(whole, surface(), whole);
        painter.end();
        benchmark::DoNotOptimize(picture.constBits());
    }
    count(state, picture.size());
}

void steps(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < int(std::size(ZoomSteps)); ++i)
        b->Arg(i);
    b->ArgName("step")->Unit(benchmark::kMillisecond);
}

BENCHMARK(kept)->Apply(steps);
BENCHMARK(qtSmooth)->Apply(steps);

}  // namespace

BENCHMARK_MAIN();
