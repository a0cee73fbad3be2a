#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QVector>

class QIODevice;

namespace Peer {

// Writes every frame in either direction as one JSON line:
//   {"dir":"in"|"out","channel":n,"id":n,"hex":"00 12 1C 00","summary":{...}}
// and what happened besides the frames (connection, faults, failures) as
//   {"dir":"event","event":"...", ...details}
// Bytes from `redactFrom` on are never written out: the hex ends in
// "<redacted>" instead, and the summary says how long the secret was.
class FrameRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // JSON lines go to `device` (not owned) as they happen.
    void setOutput(QIODevice* device);
    // Whether records are also kept for records(); on by default.
    void setKeepRecords(bool keep);

    void recordIncoming(const QByteArray& frame, const QJsonObject& summary, int redactFrom = -1);
    void recordOutgoing(const QByteArray& frame, const QJsonObject& summary);
    void recordEvent(const QString& event, const QJsonObject& details = {});

    const QVector<QJsonObject>& records() const { return kept; }
    // The kept records of one direction ("in", "out" or "event"), in order.
    QVector<QJsonObject> records(const QString& direction) const;

    static QString hex(const QByteArray& bytes);

signals:
    void recorded(const QJsonObject& record);

private:
    void recordFrame(const QString& direction, const QByteArray& frame, const QJsonObject& summary, int redactFrom);
    void store(const QJsonObject& record);

    QIODevice* output = nullptr;
    bool keep = true;
    QVector<QJsonObject> kept;
};

}  // namespace Peer
