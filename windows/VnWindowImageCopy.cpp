#include "windows/VnWindowImageCopy.h"

#include "surface/pixel_copy.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <pthread.h>

namespace {

// A band is never smaller than this (a copy of about a tenth of a
// millisecond): below it, waking a thread costs about what it saves.
constexpr qint64 LeastBandBytes = 1 << 20;
// The painting thread and three helpers: past four, a 4K copy is barely
// faster (the memory's bandwidth bounds it), and more helpers would only take
// cores from the decoding of the next frame.
constexpr int MostBands = 4;

// Helpers on the cores beside the painting thread's and the connection
// thread's (which decodes the next frame meanwhile): on two cores or fewer
// the painting thread copies alone.
int helperCount()
{
    static const int count = std::clamp(QThread::idealThreadCount() - 2, 0, MostBands - 1);
    return count;
}

QThreadPool& helpers()
{
    // Never destroyed: at exit its threads wait idle, and a pool destroyed
    // among the statics would wait for them after Qt has gone.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(std::max(1, helperCount()));
        // Painting goes on as long as frames come: threads that end after
        // each pause would only be made again.
        created->setExpiryTimeout(-1);
        return created;
    }();
    return *pool;
}

// The helpers' bands not yet copied. The last helper wakes the painting
// thread while it holds the lock, so that the count (on the painting thread's
// stack) is never touched once the painting thread may have returned.
class BandsLeft {
public:
    explicit BandsLeft(int count) : left(count) {}

    void finishOne()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (--left == 0)
            none.notify_one();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        none.wait(lock, [this] { return left == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable none;
    int left;
};

// So that a profile, or the process's figures by thread, tell the window's
// copies from the decoding.
void nameThisHelper()
{
    thread_local const bool named = [] {
        pthread_setname_np(pthread_self(), "window copy");
        return true;
    }();
    Q_UNUSED(named);
}

// The image the painter draws into, when it can be written beside it.
QImage* writableDevice(QPainter& painter)
{
    QPaintEngine* const engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return nullptr;
    QPaintDevice* const device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    // The painter detached the image as it began, and Qt copies an image
    // that is being painted on rather than share it: its bits are those the
    // painter writes.
    return static_cast<QImage*>(device);
}

// The whole-pixel move the painter's coordinates make to its device's.
bool wholePixelMove(const QPainter& painter, QPoint& move)
{
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate)
        return false;
    const qreal dx = transform.dx();
    const qreal dy = transform.dy();
    if (dx != qreal(int(dx)) || dy != qreal(int(dy)))
        return false;
    move = QPoint(int(dx), int(dy));
    return true;
}

}  // namespace

namespace VnWindowImageCopy {

bool copyOpaque(QPainter& painter, const QImage& source, const QRect& from, QPoint to)
{
    QPoint move;
    if (!painter.isActive() || painter.hasClipping() || painter.opacity() != 1.0 || !wholePixelMove(painter, move))
        return false;
    QImage* const device = writableDevice(painter);
    if (!device)
        return false;
    const QImage::Format format = source.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Opaque pixels read as RGB32 are the same words in each of these.
    const QImage pixels = format == QImage::Format_RGB32 ? source
                                                         : QImage(source.constBits(), source.width(), source.height(),
                                                                  source.bytesPerLine(), QImage::Format_RGB32);
    const Surface::PixelRows target = Surface::writableRows(*device);
    if (!Surface::copiesAsWords(pixels.format(), target.format))
        return false;

    const QRect area = from & source.rect();
    const QPoint at = to + move + (area.topLeft() - from.topLeft());
    const qint64 bytes = qint64(area.width()) * area.height() * 4;
    const int bands = int(std::clamp<qint64>(bytes / LeastBandBytes, 1, 1 + helperCount()));
    const auto band = [&](int index) {
        const int top = area.height() * index / bands;
        const int bottom = area.height() * (index + 1) / bands;
        const QRect rows(area.left(), area.top() + top, area.width(), bottom - top);
        Surface::copySourcePixels(pixels, rows, target, at + QPoint(0, top));
    };
    BandsLeft left(bands - 1);
    for (int index = 1; index < bands; ++index) {
        helpers().start(QRunnable::create([&band, &left, index] {
            nameThisHelper();
            band(index);
            left.finishOne();
        }));
    }
    band(0);
    left.wait();
    return true;
}

}  // namespace VnWindowImageCopy
