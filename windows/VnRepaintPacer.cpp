#include "windows/VnRepaintPacer.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal UnknownRefreshHertz = 60;
// Rates outside these are not a display's: an X server without modes may
// report anything.
constexpr qreal LowestRefreshHertz = 10;
constexpr qreal HighestRefreshHertz = 500;

int intervalFor(qreal hertz)
{
    if (!(hertz >= LowestRefreshHertz && hertz <= HighestRefreshHertz))
        hertz = UnknownRefreshHertz;
    return std::max(1, int(std::lround(1000 / hertz)));
}

}  // namespace

VnRepaintPacer::VnRepaintPacer(QWidget* widget) : QObject(widget), widget(widget)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &VnRepaintPacer::repaintNow);
}

void VnRepaintPacer::damage(const QRect& rect)
{
    if (rect.isEmpty())
        return;
    pending += rect;
    if (timer.isActive())
        return;
    const qint64 since = sinceRepaint.isValid() ? sinceRepaint.elapsed() : interval();
    if (since >= interval())
        repaintNow();
    else
        timer.start(int(interval() - since));
}

void VnRepaintPacer::repaintNow()
{
    if (pending.isEmpty())
        return;
    widget->update(pending);
    pending = QRegion();
    sinceRepaint.start();
}

int VnRepaintPacer::interval() const
{
    const QScreen* const screen = widget->screen();
    return intervalFor(screen ? screen->refreshRate() : 0);
}
