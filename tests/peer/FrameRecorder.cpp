/*
 * Turns frames and events into JSON records. Frames in both directions pass through recordFrame(),
 * events are built directly, and all end in store(), which writes, keeps and announces them in
 * that order.
 */
#include "tests/peer/FrameRecorder.h"

#include <QFileDevice>
#include <QIODevice>
#include <QJsonDocument>

namespace Peer {

void FrameRecorder::setOutput(QIODevice* device)
{
    output = device;
}

void FrameRecorder::setKeepRecords(bool value)
{
    keep = value;
}

void FrameRecorder::recordIncoming(const QByteArray& frame, const QJsonObject& summary, int redactFrom)
{
    recordFrame(QStringLiteral("in"), frame, summary, redactFrom);
}

void FrameRecorder::recordOutgoing(const QByteArray& frame, const QJsonObject& summary)
{
    recordFrame(QStringLiteral("out"), frame, summary, -1);
}

void FrameRecorder::recordEvent(const QString& event, const QJsonObject& details)
{
    // The details go in first, so a "dir" or "event" among them is overwritten and cannot disguise
    // the record.
    QJsonObject record = details;
    record.insert(QStringLiteral("dir"), QStringLiteral("event"));
    record.insert(QStringLiteral("event"), event);
    store(record);
}

QVector<QJsonObject> FrameRecorder::records(const QString& direction) const
{
    QVector<QJsonObject> out;
    for (const auto& record : kept)
        if (record.value(QStringLiteral("dir")).toString() == direction)
            out.append(record);
    return out;
}

QString FrameRecorder::hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

void FrameRecorder::recordFrame(const QString& direction, const QByteArray& frame, const QJsonObject& summary,
                                int redactFrom)
{
    QJsonObject record;
    record.insert(QStringLiteral("dir"), direction);
    // A frame of no bytes gets no "channel" and one of a single byte no "id". The cast records
    // 0xF0 as 240, not as -16.
    if (!frame.isEmpty())
        record.insert(QStringLiteral("channel"), static_cast<unsigned char>(frame[0]));
    if (frame.size() > 1)
        record.insert(QStringLiteral("id"), static_cast<unsigned char>(frame[1]));
    QString text;
    // With redactFrom 2, five bytes become "00 12 <redacted>"; with 0 only the marker is left. A
    // negative value, or one at or past the end, writes the whole frame.
    if (redactFrom >= 0 && redactFrom < frame.size()) {
        text = hex(frame.left(redactFrom));
        text += text.isEmpty() ? QStringLiteral("<redacted>") : QStringLiteral(" <redacted>");
    } else {
        text = hex(frame);
    }
    record.insert(QStringLiteral("hex"), text);
    record.insert(QStringLiteral("summary"), summary);
    store(record);
}

void FrameRecorder::store(const QJsonObject& record)
{
    if (output) {
        output->write(QJsonDocument(record).toJson(QJsonDocument::Compact));
        output->write("\n");
        // Lines are read while the peer runs (a file being followed, a pipe).
        if (auto* file = qobject_cast<QFileDevice*>(output))
            file->flush();
    }
    if (keep)
        kept.append(record);
    // Emitted last, so a slot already finds the record in records() when records are kept.
    emit recorded(record);
}

}  // namespace Peer
