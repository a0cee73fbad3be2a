#include "channels/VnDiagnosticsChannel.h"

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
    return QString::number(average, 'f', 3);
}

QString text(const Protocol::String& string)
{
    return QString::fromUtf8(string.data(), int(string.size()));
}

}  // namespace

VnDiagnosticsChannel::VnDiagnosticsChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), DiagnosticsClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
}

VnDiagnosticsChannel::~VnDiagnosticsChannel() = default;

QString VnDiagnosticsChannel::counters() const
{
    QMutexLocker locker(&counterLock);
    return countersText;
}

QMap<QString, double> VnDiagnosticsChannel::deltaValues() const
{
    QMutexLocker locker(&counterLock);
    return counterDeltas;
}

// The protocol base keeps the names.
void VnDiagnosticsChannel::gotCounterNames(const std::list<Protocol::Diagnostics::CounterName>&) {}

void VnDiagnosticsChannel::gotAverageCounter(const Protocol::String& name,
                                             const Protocol::Diagnostics::AverageCounter& counter)
{
    const QString counterName = text(name);
    const double average = fromThousandths(counter.average);
    {
        QMutexLocker locker(&counterLock);
        counterLines.insert(counterName, QStringLiteral("%1: %2").arg(counterName, averageText(average)));
    }
    emit averageStatistics(counterName, average);
}

void VnDiagnosticsChannel::gotTimerCounter(const Protocol::String& name,
                                           const Protocol::Diagnostics::TimerCounter& counter)
{
    const QString counterName = text(name);
    const double average = fromThousandths(counter.average);
    const qulonglong total = counter.total;
    {
        QMutexLocker locker(&counterLock);
        counterLines.insert(
            counterName, QStringLiteral("%1: %2 (%3)").arg(counterName, QString::number(total), averageText(average)));
        timerTotals.insert(counterName, double(total));
    }
    emit timerStatistics(counterName, average, total);
}

// The round is handed to the channel's own thread with copies of its text
// and increases: a receiver there reads each round exactly once, however
// many rounds the connection thread has finished meanwhile.
void VnDiagnosticsChannel::gotCountersFinished()
{
    QString text;
    QMap<QString, double> deltas;
    {
        QMutexLocker locker(&counterLock);
        text = QStringList(counterLines.values()).join(QStringLiteral(", "));
        for (auto it = timerTotals.cbegin(); it != timerTotals.cend(); ++it)
            deltas.insert(it.key(), it.value() - previousTimerTotals.value(it.key(), 0.0));
        previousTimerTotals = std::exchange(timerTotals, {});
    }
    QTimer::singleShot(0, this, [this, text, deltas] { publishRound(text, deltas); });
}

void VnDiagnosticsChannel::publishRound(const QString& text, const QMap<QString, double>& deltas)
{
    {
        QMutexLocker locker(&counterLock);
        countersText = text;
        counterDeltas = deltas;
    }
    emit countersFinished();
}
