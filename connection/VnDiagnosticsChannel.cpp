#include "connection/VnDiagnosticsChannel.h"

#include "session/RdpMaster.h"

#include <QMutexLocker>

const QString VnDiagnosticsChannel::Name = QStringLiteral("diagnostics");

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

void VnDiagnosticsChannel::gotCounterNames(const std::list<Protocol::Diagnostics::CounterName>&) {}

void VnDiagnosticsChannel::gotAverageCounter(const Protocol::String&, const Protocol::Diagnostics::AverageCounter&) {}

void VnDiagnosticsChannel::gotTimerCounter(const Protocol::String&, const Protocol::Diagnostics::TimerCounter&) {}

void VnDiagnosticsChannel::gotCountersFinished()
{
    emit countersFinished();
}
