#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QTimer>

class QWidget;
class RdpMaster;

// Repaints a widget at most once a display refresh: damage gathers until the
// refresh's turn and is then handed to the widget's update() all at once.
// A server that sends hundreds of frames a second would otherwise have the
// whole picture painted and sent to the X server for every one of them, and
// input would wait behind those paints. Damage after a quiet spell is
// repainted at once; the timer runs only while damage waits.
//
// While the session's connection thread applies a frame, the damage waits
// for the frame's end: a paint then would wait for it on the GUI thread
// (the store holds half of the frame), where input and the rest of the GUI's
// work can go on between the frame's slices meanwhile.
class VnRepaintPacer : public QObject {
    Q_OBJECT
public:
    // `session` may be null: nothing waits then.
    VnRepaintPacer(QWidget* widget, RdpMaster* session);

    // `area` in the widget's coordinates.
    void damage(const QRegion& area);

private:
    void schedule();
    void repaintNow();
    int interval() const;

    QWidget* const widget;
    const QPointer<RdpMaster> session;
    QRegion pending;
    QTimer timer;
    QElapsedTimer sinceRepaint;
};
