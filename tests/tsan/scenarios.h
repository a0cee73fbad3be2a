#pragma once

#include <QMetaType>
#include <QObject>

#include <vector>

// A signal's argument that a queued connection copies.
struct Payload {
    std::vector<int> numbers;
};
Q_DECLARE_METATYPE(Payload)

class Emitter : public QObject {
    Q_OBJECT
signals:
    void sent(const Payload& payload);
};
