#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRegion>
#include <QTimer>

class QWidget;

// Repaints a widget at most once a display refresh: damage gathers until the
// refresh's turn and is then handed to the widget's update() all at once.
// A server that sends hundreds of frames a second would otherwise have the
// whole picture painted and sent to the X server for every one of them, and
// input would wait behind those paints. Damage after a quiet spell is
// repainted at once; the timer runs only while damage waits.
class VnRepaintPacer : public QObject {
    Q_OBJECT
public:
    explicit VnRepaintPacer(QWidget* widget);

    // `rect` in the widget's coordinates.
    void damage(const QRect& rect);

private:
    void repaintNow();
    int interval() const;

    QWidget* const widget;
    QRegion pending;
    QTimer timer;
    QElapsedTimer sinceRepaint;
};
