/*
 * Turns the server's counters into printable lines and timer increases, one round at a time. The
 * connection thread fills the round maps without a lock, since no other thread touches them; the
 * end of a round empties them into a queue under counterLock and posts a zero timer. Each timer
 * makes the channel's own thread take one round, update what counters() and deltaValues() return
 * and emit countersFinished().
 */
#include "channels/VnDiagnosticsChannel.h"

#include "connection/VnPrintedText.h"
#include "session/RdpMaster.h"

#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

#include <utility>

const QString VnDiagnosticsChannel::Name = QStringLiteral("diagnostics");

namespace {

// The server sends averages in thousandths.
double fromThousandths(std::uint32_t value)
{
    return value / 1000.0;
}

QString averageText(double average)
{
    // Three decimals show the thousandths in full: 1500 from the server becomes 1.5 and reads
    // "1.500".
    return QString::number(average, 'f', 3);
}

QString text(const Protocol::String& string)
{
    return QString::fromUtf8(string.data(), int(string.size()));
}

// Enough for the rounds of a burst; the GUI thread takes them one a turn of
// its event loop.
constexpr std::size_t MaximumWaitingRounds = 16;

}  // namespace

VnDiagnosticsChannel::VnDiagnosticsChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), DiagnosticsClientChannel(std::move(name), number), master(master)
{
    // Must run on the constructing thread: Qt lets an object be moved only from the thread it
    // lives in, and only while it has no parent.
    if (master)
        moveToThread(master->thread());
}

VnDiagnosticsChannel::~VnDiagnosticsChannel() = default;

QString VnDiagnosticsChannel::counters() const
{
    QMutexLocker locker(&counterLock);
    // The map sorts by name, so the text keeps its order however the counters arrive.
    return QStringList(counterLines.values()).join(QStringLiteral(", "));
}

QMap<QString, double> VnDiagnosticsChannel::deltaValues() const
{
    QMutexLocker locker(&counterLock);
    return counterDeltas;
}

// The protocol base keeps the names.
void VnDiagnosticsChannel::gotCounterNames(const Protocol::PackedList<Protocol::Diagnostics::CounterName>&) {}

void VnDiagnosticsChannel::gotAverageCounter(const Protocol::String& name,
                                             const Protocol::Diagnostics::AverageCounter& counter)
{
    const QString counterName = text(name);
    const double average = fromThousandths(counter.average);
    // The raw name is the key and only the shown text uses the printed form; a name repeated
    // within a round replaces its earlier line.
    roundLines.insert(counterName,
                      QStringLiteral("%1: %2").arg(VnPrintedText::printed(counterName), averageText(average)));
    emit averageStatistics(counterName, average);
}

void VnDiagnosticsChannel::gotTimerCounter(const Protocol::String& name,
                                           const Protocol::Diagnostics::TimerCounter& counter)
{
    const QString counterName = text(name);
    const double average = fromThousandths(counter.average);
    const qulonglong total = counter.total;
    roundLines.insert(counterName,
                      QStringLiteral("%1: %2 (%3)")
                          .arg(VnPrintedText::printed(counterName), QString::number(total), averageText(average)));
    timerTotals.insert(counterName, double(total));
    emit timerStatistics(counterName, average, total);
}

// A receiver on the channel's own thread reads each round handed over
// exactly once, however many rounds the connection thread has finished
// meanwhile.
void VnDiagnosticsChannel::gotCountersFinished()
{
    Round round;
    round.lines = std::exchange(roundLines, {});
    // A timer missing from the previous round counts from 0: totals of 120 and then 150 give
    // increases of 120 and then 30.
    for (auto it = timerTotals.cbegin(); it != timerTotals.cend(); ++it)
        round.deltas.insert(it.key(), it.value() - previousTimerTotals.value(it.key(), 0.0));
    previousTimerTotals = std::exchange(timerTotals, {});

    QMutexLocker locker(&counterLock);
    if (waitingRounds.size() < MaximumWaitingRounds) {
        waitingRounds.push_back(std::move(round));
        // One timer is posted per queued round; a merged round posts none, as the round it joins
        // already has its own.
        QTimer::singleShot(0, this, [this] { publishRound(); });
        return;
    }
    // With 16 rounds waiting, increases of 30 and 20 for one timer become 50, so no time is lost.
    Round& newest = waitingRounds.back();
    for (auto line = round.lines.cbegin(); line != round.lines.cend(); ++line)
        newest.lines.insert(line.key(), line.value());
    for (auto delta = round.deltas.cbegin(); delta != round.deltas.cend(); ++delta)
        newest.deltas[delta.key()] += delta.value();
}

void VnDiagnosticsChannel::publishRound()
{
    {
        QMutexLocker locker(&counterLock);
        if (waitingRounds.empty())
            return;
        Round round = std::move(waitingRounds.front());
        waitingRounds.pop_front();
        for (auto line = round.lines.cbegin(); line != round.lines.cend(); ++line) {
            // The server may rename its counters: the text keeps the lines of
            // as many names as it may have at once.
            if (counterLines.size() < int(Protocol::Diagnostics::MaxCounterNames) || counterLines.contains(line.key()))
                counterLines.insert(line.key(), line.value());
        }
        counterDeltas = std::move(round.deltas);
    }
    // Emitted after the lock is released: a directly connected slot that calls counters() would
    // otherwise deadlock on the non-recursive mutex.
    emit countersFinished();
}
