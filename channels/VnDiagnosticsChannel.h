#pragma once

#include "protocol/diagnostics_channel.h"
#include "protocol/types.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <list>
#include <string>

class RdpMaster;

// The session's end of the "diagnostics" channel: the server's performance
// counters, a round per frame. Unlike the other channels it does its work on
// the connection thread as the counters arrive; each complete round is then
// handed to the GUI thread, where the controller reads it, so the results are
// kept under a lock.
class VnDiagnosticsChannel : public QObject, public Protocol::Diagnostics::DiagnosticsClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    VnDiagnosticsChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent = nullptr);
    ~VnDiagnosticsChannel() override;

    QString name() const { return Name; }

    // Any thread: the last round handed over, as text and as the change of
    // each timer's total since the round before.
    QString counters() const;
    QMap<QString, double> deltaValues() const;

    void gotCounterNames(const std::list<Protocol::Diagnostics::CounterName>& names) override;
    void gotAverageCounter(const Protocol::String& name, const Protocol::Diagnostics::AverageCounter& counter) override;
    void gotTimerCounter(const Protocol::String& name, const Protocol::Diagnostics::TimerCounter& counter) override;
    void gotCountersFinished() override;

signals:
    // Emitted on the connection thread; averages in the server's units, not
    // thousandths.
    void averageStatistics(QString name, double average);
    void timerStatistics(QString name, double average, qulonglong total);
    // A round is complete: counters() and deltaValues() hold it. Emitted on
    // the channel's own thread, once for every round.
    void countersFinished();

private:
    void publishRound(const QString& text, const QMap<QString, double>& deltas);

    QPointer<RdpMaster> master;
    // The latest line of every counter ever named in a round: a counter that
    // stops arriving keeps its last line.
    QMap<QString, QString> counterLines;
    QMap<QString, double> timerTotals;
    QMap<QString, double> previousTimerTotals;
    QMap<QString, double> counterDeltas;
    QString countersText;
    mutable QMutex counterLock;
};
