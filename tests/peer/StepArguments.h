#pragma once

#include "protocol/types.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <vector>

namespace Peer {

// Default deadline of a step that waits for the client.
constexpr int DefaultStepTimeoutMs = 5000;
constexpr int MaximumStepTimeoutMs = 600000;

// Reads a step's members while the scenario is loaded. Every getter records
// what is wrong instead of failing at once, so a scenario reports its faults
// before it runs; members that no getter asked for are reported as unknown.
class ScenarioBuild;

class StepArguments {
public:
    // `build` is what the scenario's steps share while it loads; a step that
    // needs it gets it from its own arguments and hands it to nested ones.
    explicit StepArguments(const QJsonObject& object, ScenarioBuild* build = nullptr);

    ScenarioBuild* build() const { return shared; }

    bool has(const char* key) const;

    qint64 integer(const char* key, qint64 minimum, qint64 maximum);
    qint64 integer(const char* key, qint64 fallback, qint64 minimum, qint64 maximum);
    quint64 unsigned64(const char* key, quint64 fallback);
    bool boolean(const char* key, bool fallback);
    QString string(const char* key);
    QString string(const char* key, const QString& fallback);
    // Hex digits, blanks allowed between bytes: "00 0A 05".
    QByteArray hex(const char* key);
    // The member as it stands (undefined when missing).
    QJsonValue value(const char* key);
    QJsonObject object(const char* key);
    QJsonArray array(const char* key);
    // [x, y]
    Protocol::Point point(const char* key, Protocol::Point fallback);
    // [[x, y, width, height], ...]
    std::vector<Protocol::Rect> rects(const char* key);
    // The deadline of a waiting step, "timeout" in milliseconds.
    int timeout();

    void fail(const QString& problem);
    // The problems found, unknown members included.
    QStringList problems() const;

    static bool parseHex(const QString& text, QByteArray& out);

private:
    QJsonValue take(const char* key);

    QJsonObject values;
    ScenarioBuild* shared;
    QSet<QString> used;
    QStringList errors;
};

}  // namespace Peer
