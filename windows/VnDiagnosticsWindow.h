#pragma once

#include <QDateTime>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class QPainter;

// One round of the server's counters: the frames of the round, the time
// each stage took per frame (in the units of the server's totals) and the
// bytes the round sent.
struct VnDiagnosticsEntry {
    QDateTime time;  // local time at which the round arrived
    double frameCount = 0;
    double currentFrame = 0;
    double frameToFrame = 0;
    double networkWait = 0;
    double idleTimer = 0;
    double encoding = 0;
    double transmit = 0;
    double cpuDelay = 0;
    double bytesSent = 0;  // the whole round's, not per frame
};

// The graph of the server's performance counters over the last five
// minutes, with a legend of the newest values. The controller builds it
// hidden and hands it each complete round of counter deltas (counter name to
// the change of its total since the round before). The graph is drawn into
// an image after the rounds of each turn of the event loop and at every
// resize, whether or not the window shows; painting only copies that image.
class VnDiagnosticsWindow : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit VnDiagnosticsWindow(QWidget* parent);
    ~VnDiagnosticsWindow() override;

    // Takes one round; a round without frames makes no sample. The graph is
    // drawn again on the next turn of the event loop, once for all the
    // rounds that came by then.
    void updateDelta(const QMap<QString, double>& deltas);

    // In the order of their times, the oldest first; none older than half an
    // hour, and no more than a round a frame at 60 frames a second gives in
    // that time.
    const QList<VnDiagnosticsEntry>& entries() const { return m_entries; }

    // Where the window reads the local time; the system clock unless set.
    void setClock(Clock clock);

public slots:
    void updateGraph();

signals:
    // Shown or hidden, whoever did it; not when it is only minimized or
    // restored.
    void shownChanged(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void drawLegend(QPainter& painter) const;

    QList<VnDiagnosticsEntry> m_entries;
    QImage m_image;
    Clock now;
    bool graphPending = false;
};

// The factor that lifts the largest y of the points to nine tenths of a
// unit; 1.0 when there is no positive y.
double scale(const QVector<QPointF>& points);
// The points joined in order, y measured up from `height` and multiplied by
// `factor`.
QVector<QLineF> toLines(const QVector<QPointF>& points, double factor, int height);
