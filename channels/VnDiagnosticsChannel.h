#pragma once

#include "protocol/diagnostics_channel.h"
#include "protocol/types.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <list>
#include <string>

class RdpMaster;

// The session's end of the "diagnostics" channel: the server's performance
// counters, a round per frame. Unlike the other channels it does its work on
// the connection thread as the counters arrive; each complete round is then
// handed to the channel's own thread (the GUI thread), where the controller
// reads it, so the results are kept under a lock.
//
// A round costs what it holds: it hands over only the lines of the counters
// it names and the increases of its timers, and the text of all lines is
// joined only when asked for. Rounds that the GUI thread has not taken yet
// wait, a few of them; beyond those, a new round is merged into the newest
// waiting one (its lines replace older ones, its increases add up), so a
// flood of rounds costs the GUI thread what it has time for.
class VnDiagnosticsChannel : public QObject, public Protocol::Diagnostics::DiagnosticsClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    VnDiagnosticsChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent = nullptr);
    ~VnDiagnosticsChannel() override;

    QString name() const { return Name; }

    // Any thread: the rounds handed over so far, as the text of the latest
    // line of every counter, and as the change of each timer's total in the
    // last round since the round before.
    QString counters() const;
    QMap<QString, double> deltaValues() const;

    void gotCounterNames(const Protocol::PackedList<Protocol::Diagnostics::CounterName>& names) override;
    void gotAverageCounter(const Protocol::String& name, const Protocol::Diagnostics::AverageCounter& counter) override;
    void gotTimerCounter(const Protocol::String& name, const Protocol::Diagnostics::TimerCounter& counter) override;
    void gotCountersFinished() override;

signals:
    // Emitted on the connection thread; averages in the server's units, not
    // thousandths.
    void averageStatistics(QString name, double average);
    void timerStatistics(QString name, double average, qulonglong total);
    // A round is complete: counters() and deltaValues() hold it. Emitted on
    // the channel's own thread, once for every round handed over.
    void countersFinished();

private:
    struct Round {
        QMap<QString, QString> lines;
        QMap<QString, double> deltas;
    };
    void publishRound();

    QPointer<RdpMaster> master;

    // The connection thread's: the round being received.
    QMap<QString, QString> roundLines;
    QMap<QString, double> timerTotals;
    QMap<QString, double> previousTimerTotals;

    mutable QMutex counterLock;
    // Under the lock: the rounds waiting for the channel's thread...
    std::deque<Round> waitingRounds;
    // ... and what they have handed over. The latest line of every counter
    // named in a round, as many as the server may name: a counter that stops
    // arriving keeps its last line.
    QMap<QString, QString> counterLines;
    QMap<QString, double> counterDeltas;
};
