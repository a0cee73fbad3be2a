#include "session/RdpConversionMethods.h"

#include "session/RdpScreenMethods.h"

#include <cmath>
#include <limits>

std::function<QRect()> _getVirtualScreenGeometry = getVirtualScreenGeometry;

namespace {

// All arithmetic is done in double, which holds every int exactly, so that
// neither the origin shift nor the scaling can overflow before the clamp.
int clampToInt(double value)
{
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    if (std::isnan(value))
        return 0;
    if (value <= lowest)
        return std::numeric_limits<int>::min();
    if (value >= highest)
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

double usableFactor(double factor)
{
    return isUsableScalingFactor(factor) ? factor : 1.0;
}

QPointF origin()
{
    return _getVirtualScreenGeometry ? QPointF(_getVirtualScreenGeometry().topLeft()) : QPointF();
}

// Inclusive edges; right and bottom are the last pixel column and row.
struct Edges {
    double left;
    double top;
    double right;
    double bottom;

    explicit Edges(const QRect& rect) : left(rect.left()), top(rect.top()), right(rect.right()), bottom(rect.bottom())
    {
    }

    void shift(QPointF by)
    {
        left += by.x();
        right += by.x();
        top += by.y();
        bottom += by.y();
    }

    QRect toRect() const
    {
        return QRect(QPoint(clampToInt(left), clampToInt(top)), QPoint(clampToInt(right), clampToInt(bottom)));
    }
};

QPoint toPoint(double x, double y)
{
    return QPoint(clampToInt(x), clampToInt(y));
}

}  // namespace

bool isUsableScalingFactor(double factor)
{
    return std::isfinite(factor) && factor > 0.0;
}

QPoint globalToRdp(QPoint point, bool useOrigin, double factor)
{
    factor = usableFactor(factor);
    QPointF p(point);
    if (useOrigin)
        p -= origin();
    if (factor == 1.0)
        return toPoint(p.x(), p.y());
    return toPoint(std::floor(p.x() * factor), std::floor(p.y() * factor));
}

QPoint globalFromRdp(QPoint point, bool useOrigin, double factor)
{
    factor = usableFactor(factor);
    QPointF p(point);
    if (factor != 1.0)
        p = QPointF(std::floor(p.x() * factor), std::floor(p.y() * factor));
    if (useOrigin)
        p += origin();
    return toPoint(p.x(), p.y());
}

QRect fitToRdp(QRect rect, bool useOrigin, double factor)
{
    factor = usableFactor(factor);
    Edges e(rect);
    if (useOrigin)
        e.shift(-origin());
    if (factor != 1.0) {
        e.left = std::ceil(e.left * factor);
        e.top = std::ceil(e.top * factor);
        e.right = std::floor((e.right + 1) * factor) - 1;
        e.bottom = std::floor((e.bottom + 1) * factor) - 1;
    }
    return e.toRect();
}

QRect coverFromRdp(QRect rect, bool useOrigin, double factor)
{
    factor = usableFactor(factor);
    Edges e(rect);
    if (factor != 1.0) {
        // When enlarging, a smoothly scaled picture blends each remote pixel
        // into the local pixels of its right and lower neighbours, so the
        // cover reaches c - 1 remote pixels further.
        const double c = std::ceil(factor);
        e.left = std::floor(e.left * factor);
        e.top = std::floor(e.top * factor);
        e.right = std::ceil((e.right + c) * factor) - 1;
        e.bottom = std::ceil((e.bottom + c) * factor) - 1;
    }
    if (useOrigin)
        e.shift(origin());
    return e.toRect();
}

QRectF scaleFromRdp(QRectF rect, double factor)
{
    factor = usableFactor(factor);
    if (factor == 1.0)
        return rect;
    // Scaling both edges rather than the size keeps neighbouring rectangles
    // adjacent after scaling.
    const double x = rect.x() * factor;
    const double y = rect.y() * factor;
    return QRectF(x, y, (rect.x() + rect.width()) * factor - x, (rect.y() + rect.height()) * factor - y);
}
