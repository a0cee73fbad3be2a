#include "session/SleepMonitor.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
QPointer<SleepMonitor> sleepMonitor;
}

SleepMonitor* SleepMonitor::instance()
{
    if (!sleepMonitor) {
        // Owned by the application so that it goes with it rather than leak.
        sleepMonitor = new SleepMonitor;
        sleepMonitor->setParent(QCoreApplication::instance());
        // Sessions torn down after the event loop has ended get a fresh one.
        QObject::connect(
            QCoreApplication::instance(), &QCoreApplication::aboutToQuit, sleepMonitor, [] { sleepMonitor = nullptr; },
            Qt::DirectConnection);
    }
    return sleepMonitor;
}
