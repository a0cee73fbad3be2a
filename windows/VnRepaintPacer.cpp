#include "windows/VnRepaintPacer.h"

#include "session/RdpMaster.h"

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

VnRepaintPacer::VnRepaintPacer(QWidget* widget, RdpMaster* session) : QObject(widget), widget(widget), session(session)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &VnRepaintPacer::repaintNow);
    // Emitted on this thread once what the frames that ended meanwhile
    // applied has been handed on.
    if (session)
        connect(session, &RdpMaster::commandsUpdated, this, &VnRepaintPacer::schedule);
}

void VnRepaintPacer::damage(const QRegion& area)
{
    if (area.isEmpty())
        return;
    pending += area;
    schedule();
}

void VnRepaintPacer::schedule()
{
    if (pending.isEmpty() || timer.isActive())
        return;
    const qint64 since = sinceRepaint.isValid() ? sinceRepaint.elapsed() : interval();
    if (since >= interval())
        repaintNow();
    else
        timer.start(int(interval() - since));
}

void VnRepaintPacer::repaintNow()
{
    // The frame's end schedules the damage again.
    if (pending.isEmpty() || (session && session->isApplyingFrame()))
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
