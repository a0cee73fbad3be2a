#pragma once

#include <QObject>

// Tells the session when the machine goes to sleep and when it wakes, so that
// output can be held back meanwhile. One instance per program, made on first
// use and kept until the program ends.
class SleepMonitor : public QObject {
    Q_OBJECT

public:
    static SleepMonitor* instance();

signals:
    void goingToSleep();
    void wokeUp();

private:
    SleepMonitor() = default;
};
