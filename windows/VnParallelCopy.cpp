#include "windows/VnParallelCopy.h"

#include "surface/pixel_copy.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Below this many pixels waking threads costs more than they save.
constexpr qint64 SmallestSharedArea = 512 * 1024;
// A share: enough rows that taking it costs nothing beside copying it.
constexpr qint64 PixelsAShare = 64 * 1024;
// Memory, not cores, is what a copy runs out of: more helpers add nothing.
constexpr int MostHelpers = 3;

Q_GLOBAL_STATIC(QThreadPool, helperPool)

int helperCount()
{
    return std::clamp(QThread::idealThreadCount() - 1, 0, MostHelpers);
}

// The image a painter writes into, and where its coordinates land there.
struct PaintedImage {
    QImage* image = nullptr;
    QPoint offset;
};

std::optional<PaintedImage> paintedImage(QPainter& painter)
{
    QPaintEngine* const engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping() || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_Source)
        return std::nullopt;
    QPaintDevice* const device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto* const image = static_cast<QImage*>(device);
    // Writing into a shared image would detach it from under the engine.
    if (!image->isDetached() || image->devicePixelRatio() != 1.0)
        return std::nullopt;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::trunc(transform.dx()) ||
        transform.dy() != std::trunc(transform.dy()))
        return std::nullopt;
    return PaintedImage{image, QPoint(int(transform.dx()), int(transform.dy()))};
}

// The rows to copy, in shares that the painting thread and the helpers take
// in turn; the painting thread waits for the shares taken, not for helpers
// that have not started (they find nothing left and end).
class SharedCopy {
public:
    // Reads `source` through a view of its pixels: a helper that starts after
    // the copy is done holds no share of the image itself, which would have
    // its next writer copy it.
    SharedCopy(const QImage& source, Surface::PixelRows target)
        : source(source.constBits(), source.width(), source.height(), source.bytesPerLine(), source.format())
        , target(target)
    {
    }

    void add(const QRect& to, QPoint toSource)
    {
        const int rows = int(std::max<qint64>(1, PixelsAShare / to.width()));
        for (int top = to.top(); top <= to.bottom(); top += rows) {
            const QRect share(to.left(), top, to.width(), std::min(rows, to.bottom() + 1 - top));
            shares.push_back(Share{share.translated(toSource), share.topLeft()});
        }
    }

    std::size_t size() const { return shares.size(); }

    void copy()
    {
        for (std::size_t taken = next.fetch_add(1); taken < shares.size(); taken = next.fetch_add(1)) {
            Surface::copySourcePixels(source, shares[taken].from, target, shares[taken].to);
            const std::lock_guard<std::mutex> locker(doneMutex);
            if (++done == shares.size())
                allDone.notify_all();
        }
    }

    void waitUntilDone()
    {
        std::unique_lock<std::mutex> locker(doneMutex);
        allDone.wait(locker, [this] { return done == shares.size(); });
    }

private:
    struct Share {
        QRect from;
        QPoint to;
    };

    const QImage source;
    const Surface::PixelRows target;
    std::vector<Share> shares;
    std::atomic<std::size_t> next{0};
    std::mutex doneMutex;
    std::condition_variable allDone;
    std::size_t done = 0;
};

}  // namespace

namespace VnParallelCopy {

bool copyOpaque(QPainter& painter, const QImage& pixels, const QRegion& drawn, QPoint toImage)
{
    const std::optional<PaintedImage> painted = paintedImage(painter);
    if (!painted || !Surface::copiesAsWords(pixels.format(), painted->image->format()))
        return false;
    QRegion area = drawn.translated(painted->offset) & painted->image->rect();
    const QRegion systemClip = painter.paintEngine()->systemClip();
    if (!systemClip.isEmpty())
        area &= systemClip;
    qint64 pixelCount = 0;
    for (const QRect& rect : area)
        pixelCount += qint64(rect.width()) * rect.height();
    const int helpers = helperCount();
    if (pixelCount < SmallestSharedArea || helpers == 0)
        return false;

    auto copy = std::make_shared<SharedCopy>(pixels, Surface::writableRows(*painted->image));
    for (const QRect& rect : area)
        copy->add(rect, toImage - painted->offset);
    for (int i = 0; i < helpers; ++i)
        helperPool()->start(QRunnable::create([copy] { copy->copy(); }));
    copy->copy();
    copy->waitUntilDone();
    return true;
}

}  // namespace VnParallelCopy
