/*
 * Keeps a time-ordered list of performance samples and draws the recent ones as four line graphs
 * with a legend. updateDelta() drops old samples, turns a round's totals into per-frame values and
 * queues one updateGraph() for the next turn of the event loop. updateGraph() renders the samples
 * into m_image, and paintEvent() only copies that image, so a change to the samples shows only
 * after updateGraph() has run. Ages and graph positions come from the replaceable clock.
 */
#include "windows/VnDiagnosticsWindow.h"

#include <QHideEvent>
#include <QLocale>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Samples are kept for half an hour; the graph shows the last five minutes.
constexpr qint64 KeptSeconds = 1800;
constexpr qint64 ShownSeconds = 300;
// A round a frame at 60 frames a second for the half hour; a server that
// sends more loses its oldest samples first.
constexpr int MaximumSamples = int(KeptSeconds) * 60;

const QRect LegendBox(0, 0, 100, 200);
constexpr int LegendTextX = 10;

// The server's totals are outside data: a size beyond 64 bits is shown as
// the largest one.
qint64 wholeBytes(double bytes)
{
    constexpr double limit = 9223372036854774784.0;  // the largest double below 2^63
    // Converting a double outside the range of qint64 is undefined, so the clamp has to come
    // before the cast.
    return qint64(std::clamp(bytes, -limit, limit));
}

}  // namespace

double scale(const QVector<QPointF>& points)
{
    if (points.isEmpty())
        return 1.0;
    const auto highest = std::max_element(points.begin(), points.end(),
                                          [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    // With a highest y of 45 the result is 0.02; at a height of 200 the caller gets a factor of 4,
    // and the peak is drawn 180 pixels up.
    return highest->y() > 0 ? 0.9 / highest->y() : 1.0;
}

// Image y grows downwards, hence the subtraction: a y of 45 with factor 4 and height 200 lands at
// 20. Fewer than two points give no line.
QVector<QLineF> toLines(const QVector<QPointF>& points, double factor, int height)
{
    QVector<QLineF> lines;
    if (points.size() < 2)
        return lines;
    lines.reserve(points.size() - 1);
    for (int i = 1; i < points.size(); ++i)
        lines.append(QLineF(points[i - 1].x(), height - points[i - 1].y() * factor, points[i].x(),
                            height - points[i].y() * factor));
    return lines;
}

VnDiagnosticsWindow::VnDiagnosticsWindow(QWidget* parent)
    : QWidget(parent), now([] { return QDateTime::currentDateTime(); })
{
}

VnDiagnosticsWindow::~VnDiagnosticsWindow() = default;

// The clock must be callable: updateDelta() and updateGraph() call it without a check, and an
// empty std::function throws.
void VnDiagnosticsWindow::setClock(Clock clock)
{
    now = std::move(clock);
}

void VnDiagnosticsWindow::updateDelta(const QMap<QString, double>& deltas)
{
    const QDateTime time = now();
    // The samples are in the order of their times, the oldest first.
    const QDateTime cutoff = time.addSecs(-KeptSeconds);
    // Runs for rounds without frames too, so old samples leave even while no new ones are added.
    while (!m_entries.isEmpty() && m_entries.first().time < cutoff)
        m_entries.removeFirst();

    const double frames = deltas.value(QStringLiteral("FrameCount"), 0.0);
    if (frames > 0) {
        // Divides by the frame count, which the test above keeps from being zero. A counter
        // missing from the round counts as 0.
        const auto perFrame = [&](const char* key) { return deltas.value(QLatin1String(key), 0.0) / frames; };
        VnDiagnosticsEntry entry;
        entry.time = time;
        entry.frameCount = frames;
        entry.currentFrame = perFrame("CurrentFrame");
        entry.frameToFrame = perFrame("FrameToFrame");
        entry.networkWait = perFrame("NetworkWait");
        entry.idleTimer = perFrame("IdleTimer");
        entry.encoding = perFrame("Encoding");
        entry.transmit = perFrame("Transmit");
        entry.cpuDelay = perFrame("CpuDelay");
        // Left as the round's total because updateGraph() divides it by the time between rounds.
        entry.bytesSent = deltas.value(QStringLiteral("BytesSent"), 0.0);
        // After the clock has gone back, among the later ones.
        const auto later = std::upper_bound(m_entries.begin(), m_entries.end(), time,
                                            [](const QDateTime& t, const VnDiagnosticsEntry& e) { return t < e.time; });
        // The upper bound puts a sample behind those of the same time, which keeps them in order
        // of arrival.
        m_entries.insert(later, entry);
        // At most one sample is added per call, so removing one is enough to keep the limit.
        if (m_entries.size() > MaximumSamples)
            m_entries.removeFirst();
    }
    // Drawn once for all the rounds that came meanwhile.
    if (!graphPending) {
        graphPending = true;
        QTimer::singleShot(0, this, [this] { updateGraph(); });
    }
}

void VnDiagnosticsWindow::updateGraph()
{
    // Cleared before the early return below, or a window without a size would block every later
    // redraw.
    graphPending = false;
    m_image = QImage(size(), QImage::Format_RGB32);
    if (m_image.isNull())
        return;
    m_image.fill(Qt::white);
    const int width = m_image.width();
    const int height = m_image.height();

    QVector<QPointF> frameToFrame;
    QVector<QPointF> encoding;
    QVector<QPointF> currentFrame;
    QVector<QPointF> bytesPerSecond;
    const QDateTime start = now().addSecs(-ShownSeconds);
    const VnDiagnosticsEntry* previous = nullptr;
    for (const VnDiagnosticsEntry& entry : m_entries) {
        if (entry.time < start)
            continue;
        // In a window 600 wide, a sample 150 seconds after the start lands at x = 300.
        const double x = double(start.secsTo(entry.time)) * width / double(ShownSeconds);
        frameToFrame.append(QPointF(x, entry.frameToFrame));
        encoding.append(QPointF(x, entry.encoding));
        currentFrame.append(QPointF(x, entry.currentFrame));
        if (previous) {
            const qint64 ms = previous->time.msecsTo(entry.time);
            // Two samples of the same time have no rate and would divide by zero. 50000 bytes
            // after 250 ms make 200000 a second. The first sample shown has no predecessor here
            // and gets no point.
            if (ms > 0)
                bytesPerSecond.append(QPointF(std::trunc(x), std::trunc(1000 * entry.bytesSent / double(ms))));
        }
        previous = &entry;
    }
    // The three per-frame series share this factor so that their heights can be compared; the byte
    // rate has its own unit and so its own factor.
    const double graphFactor = scale(frameToFrame) * height;
    const double bytesFactor = scale(bytesPerSecond) * height;

    QPainter painter(&m_image);
    const struct {
        const QVector<QPointF>& series;
        Qt::GlobalColor colour;
        double factor;
    } graphs[] = {
        {frameToFrame, Qt::black, graphFactor},
        {bytesPerSecond, Qt::blue, bytesFactor},
        {encoding, Qt::green, graphFactor},
        {currentFrame, Qt::red, graphFactor},
    };
    for (const auto& graph : graphs) {
        painter.setPen(QColor(graph.colour));
        painter.drawLines(toLines(graph.series, graph.factor, height));
    }
    // Drawn after the lines, since its white box has to cover those that run through the corner.
    drawLegend(painter);
    painter.end();

    // repaint() paints synchronously, and this method also runs inside resizeEvent(), so the paint
    // waits until that handler has returned.
    QTimer::singleShot(0, this, [this] { repaint(); });
}

// The newest sample, also when it is older than the graph shows.
void VnDiagnosticsWindow::drawLegend(QPainter& painter) const
{
    painter.fillRect(LegendBox, Qt::white);
    if (m_entries.isEmpty())
        return;
    // The latest by the clock, which after the clock has gone back need not be the last to arrive.
    const VnDiagnosticsEntry& newest = m_entries.last();
    painter.setPen(QColor(Qt::black));
    const struct {
        int y;
        Qt::GlobalColor swatch;  // Qt::transparent: none
        QString text;
    } rows[] = {
        {16, Qt::blue,
         QStringLiteral("BytesSent %1")
             .arg(locale().formattedDataSize(wholeBytes(newest.bytesSent), 2, QLocale::DataSizeIecFormat))},
        {32, Qt::black, QStringLiteral("FrameToFrame %1").arg(newest.frameToFrame)},
        {48, Qt::red, QStringLiteral("CurrentFrame %1").arg(newest.currentFrame)},
        {64, Qt::green, QStringLiteral("Encoding %1").arg(newest.encoding)},
        {80, Qt::transparent, QStringLiteral("Transmit %1").arg(newest.transmit)},
        {96, Qt::transparent, QStringLiteral("NetworkWait %1").arg(newest.networkWait)},
        {112, Qt::transparent, QStringLiteral("IdleTimer %1").arg(newest.idleTimer)},
        {128, Qt::transparent, QStringLiteral("CpuDelay %1").arg(newest.cpuDelay)},
    };
    for (const auto& row : rows) {
        // A 4 by 4 swatch whose bottom edge lies 3 pixels above the baseline.
        if (row.swatch != Qt::transparent)
            painter.fillRect(QRect(QPoint(4, row.y - 6), QPoint(7, row.y - 3)), row.swatch);
        painter.drawText(QPoint(LegendTextX, row.y), row.text);
    }
}

void VnDiagnosticsWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Until the first updateGraph() the image is null, and drawing it does nothing.
    painter.drawImage(QPoint(0, 0), m_image);
}

void VnDiagnosticsWindow::resizeEvent(QResizeEvent*)
{
    // Drawn at once rather than queued, as the image has to match the new size.
    updateGraph();
}

// The window system's own show and hide events only tell of minimizing and
// restoring.
void VnDiagnosticsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        emit shownChanged(true);
}

void VnDiagnosticsWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        emit shownChanged(false);
}
