#include "session/MagellanMonitor.h"

#include <algorithm>
#include <utility>

namespace {

// A report's axis sums stay within this; motion that would carry one beyond
// it sends what has been summed first.
constexpr int AxisLimit = 10000;

bool leavesRange(short sum, short value)
{
    const int total = sum + value;
    return (value > 0 && total > AxisLimit) || (value < 0 && total < -AxisLimit);
}

}  // namespace

MagellanMonitor::MagellanMonitor(QObject* parent) : QObject(parent), timer(this)
{
    timer.setSingleShot(true);
    timer.setInterval(50);
    connect(&timer, &QTimer::timeout, this, &MagellanMonitor::sendValues);
}

MagellanMonitor::~MagellanMonitor()
{
    if (monitoring)
        unfollow(MagellanEventFilter::instance());
}

void MagellanMonitor::setMonitoring(bool on)
{
    monitoring = on;
    MagellanEventFilter* filter = MagellanEventFilter::instance();
    if (on) {
        follow(filter);
        return;
    }
    unfollow(filter);
    if (timer.isActive()) {
        sendValues();
        timer.stop();
    }
}

void MagellanMonitor::setUpdateMinimum(int msecs)
{
    timer.setInterval(msecs);
}

void MagellanMonitor::follow(MagellanEventFilter* filter)
{
    if (!filter)
        return;
    // Unique: being switched on twice must not count each event twice.
    connect(filter, &MagellanEventFilter::gotMove, this, &MagellanMonitor::handleMove, Qt::UniqueConnection);
    connect(filter, &MagellanEventFilter::gotKeys, this, &MagellanMonitor::handleKeys, Qt::UniqueConnection);
}

void MagellanMonitor::unfollow(MagellanEventFilter* filter)
{
    if (!filter)
        return;
    disconnect(filter, &MagellanEventFilter::gotMove, this, &MagellanMonitor::handleMove);
    disconnect(filter, &MagellanEventFilter::gotKeys, this, &MagellanMonitor::handleKeys);
}

void MagellanMonitor::handleMove(short x, short y, short z, short rx, short ry, short rz, ulong period)
{
    const std::array<short, 6> values{x, y, z, rx, ry, rz};
    for (std::size_t axis = 0; axis < values.size(); ++axis) {
        if (leavesRange(sums[axis], values[axis])) {
            sendValues();
            break;
        }
    }
    for (std::size_t axis = 0; axis < values.size(); ++axis)
        sums[axis] = static_cast<short>(sums[axis] + values[axis]);
    periodSum += period;
    // After a quiet spell the first motion goes out at once; later motion
    // waits for the interval to end.
    if (!timer.isActive())
        sendValues();
}

void MagellanMonitor::handleKeys(ulong keys)
{
    // Pending motion goes out before the buttons change.
    if (timer.isActive())
        sendValues();
    emit gotKeys(keys);
}

void MagellanMonitor::sendValues()
{
    const std::array<short, 6> values = std::exchange(sums, {});
    const std::uint64_t period = std::exchange(periodSum, 0);
    if (std::all_of(values.begin(), values.end(), [](short value) { return value == 0; }))
        return;
    emit gotMove(values[0], values[1], values[2], values[3], values[4], values[5], static_cast<ulong>(period));
    timer.start();
}
