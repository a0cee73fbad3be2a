// The diagnostics window: the samples it makes of the server's rounds, and
// the graph it paints of them, read back from the window's own pixels.

#include "windows/VnDiagnosticsWindow.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QDateTime Now(QDate(2024, 5, 17), QTime(12, 0, 0));

using Deltas = QMap<QString, double>;

// Pixels of `colour` within `area`.
int pixelsOf(const QImage& image, QColor colour, QRect area)
{
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

int pixelsOf(const QImage& image, QColor colour)
{
    return pixelsOf(image, colour, image.rect());
}

// Whether the colour is at the point or next to it.
bool near(const QImage& image, QColor colour, QPoint point)
{
    return pixelsOf(image, colour, QRect(point - QPoint(1, 1), QSize(3, 3))) > 0;
}

class DiagnosticsWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        window.setClock([this] { return now; });
        window.resize(600, 400);
        window.show();
    }

    // A round `secondsAgo` before Now, as the controller hands it over.
    void roundAt(double secondsAgo, const Deltas& deltas)
    {
        now = Now.addMSecs(qint64(-secondsAgo * 1000));
        window.updateDelta(deltas);
        now = Now;
    }

    QImage graph()
    {
        window.updateGraph();
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QDateTime now = Now;
    VnDiagnosticsWindow window{nullptr};
};

TEST_F(DiagnosticsWindowTest, ARoundWithFramesMakesASampleOfItsValuesPerFrame)
{
    const struct {
        const char* what;
        Deltas deltas;
        bool sample;
        VnDiagnosticsEntry expected;
    } cases[] = {
        {"every counter",
         {{"FrameCount", 4},
          {"CurrentFrame", 8},
          {"FrameToFrame", 100},
          {"NetworkWait", 2},
          {"IdleTimer", 6},
          {"Encoding", 10},
          {"Transmit", 1},
          {"CpuDelay", 3},
          {"BytesSent", 4096},
          {"Latency", 77}},
         true,
         {Now, 4, 2, 25, 0.5, 1.5, 2.5, 0.25, 0.75, 4096}},
        {"missing counters count as 0",
         {{"FrameCount", 2}, {"FrameToFrame", 3}},
         true,
         {Now, 2, 0, 1.5, 0, 0, 0, 0, 0, 0}},
        {"no frames", {{"FrameCount", 0}, {"Encoding", 5}}, false, {}},
        {"fewer frames than before", {{"FrameCount", -3}, {"Encoding", 5}}, false, {}},
        {"no frame count", {{"Encoding", 5}, {"BytesSent", 5}}, false, {}},
        {"nothing", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VnDiagnosticsWindow fresh(nullptr);
        fresh.setClock([] { return Now; });
        fresh.updateDelta(c.deltas);
        ASSERT_EQ(fresh.entries().size(), c.sample ? 1 : 0);
        if (!c.sample)
            continue;
        const VnDiagnosticsEntry& e = fresh.entries().first();
        const VnDiagnosticsEntry& x = c.expected;
        EXPECT_EQ(e.time, x.time);
        EXPECT_EQ(e.frameCount, x.frameCount);
        EXPECT_EQ(e.currentFrame, x.currentFrame);
        EXPECT_EQ(e.frameToFrame, x.frameToFrame);
        EXPECT_EQ(e.networkWait, x.networkWait);
        EXPECT_EQ(e.idleTimer, x.idleTimer);
        EXPECT_EQ(e.encoding, x.encoding);
        EXPECT_EQ(e.transmit, x.transmit);
        EXPECT_EQ(e.cpuDelay, x.cpuDelay);
        EXPECT_EQ(e.bytesSent, x.bytesSent);
    }
}

TEST_F(DiagnosticsWindowTest, SamplesAreKeptForHalfAnHourAndTrimmedByEveryRound)
{
    roundAt(1801, {{"FrameCount", 1}, {"Encoding", 1}});
    roundAt(1799, {{"FrameCount", 1}, {"Encoding", 2}});
    roundAt(400, {{"FrameCount", 1}, {"Encoding", 3}});
    ASSERT_EQ(window.entries().size(), 3);
    // A round without frames makes no sample, but still trims.
    window.updateDelta({{"FrameCount", 0}});
    ASSERT_EQ(window.entries().size(), 2);
    EXPECT_EQ(window.entries()[0].encoding, 2);
    EXPECT_EQ(window.entries()[1].encoding, 3);
}

TEST_F(DiagnosticsWindowTest, ASampleARoundAtSixtyFramesASecondForTheHalfHourAtMost)
{
    constexpr int most = 1800 * 60;
    for (int round = 0; round <= most; ++round) {
        now = Now.addMSecs(round);
        window.updateDelta({{"FrameCount", 1}, {"Encoding", double(round)}});
    }
    // The oldest goes first.
    ASSERT_EQ(window.entries().size(), most);
    EXPECT_EQ(window.entries().first().encoding, 1);
    EXPECT_EQ(window.entries().last().encoding, most);
}

TEST_F(DiagnosticsWindowTest, AfterTheClockHasGoneBackSamplesStayInTheOrderOfTheirTimes)
{
    roundAt(100, {{"FrameCount", 1}, {"Encoding", 1}});
    roundAt(50, {{"FrameCount", 1}, {"Encoding", 2}});
    roundAt(1790, {{"FrameCount", 1}, {"Encoding", 3}});
    roundAt(70, {{"FrameCount", 1}, {"Encoding", 4}});
    QList<double> order;
    for (const VnDiagnosticsEntry& entry : window.entries())
        order << entry.encoding;
    EXPECT_EQ(order, (QList<double>{3, 1, 4, 2}));
    // Trimmed like any other.
    now = Now.addSecs(20);
    window.updateDelta({});
    EXPECT_EQ(window.entries().size(), 3);
}

TEST_F(DiagnosticsWindowTest, TheLastFiveMinutesAreDrawnAsLinesScaledToTheLargestValue)
{
    // At 600 x 400 a second is two pixels. Frame-to-frame peaks at 20, which
    // lifts it to nine tenths of the height: 18 pixels a unit, shared with
    // the encoding and current-frame lines.
    roundAt(500, {{"FrameCount", 1}, {"FrameToFrame", 1000}, {"Encoding", 1000}});  // kept, not drawn
    roundAt(200, {{"FrameCount", 1}, {"FrameToFrame", 10}, {"Encoding", 1}, {"CurrentFrame", 0.5}});
    roundAt(100, {{"FrameCount", 2}, {"FrameToFrame", 40}, {"Encoding", 2}, {"CurrentFrame", 1}, {"BytesSent", 1e6}});
    roundAt(0, {{"FrameCount", 1}, {"FrameToFrame", 10}, {"Encoding", 1}, {"CurrentFrame", 0.5}, {"BytesSent", 1e6}});
    const QImage image = graph();
    ASSERT_EQ(image.size(), QSize(600, 400));

    // Frame to frame: (200, 220) to (400, 40) to (600, 220).
    EXPECT_TRUE(near(image, Qt::black, {300, 130}));
    EXPECT_TRUE(near(image, Qt::black, {500, 130}));
    // Encoding at 1 per frame, 18 pixels above the bottom; the current frame at 0.5.
    EXPECT_TRUE(near(image, Qt::green, {300, 382}));
    EXPECT_TRUE(near(image, Qt::red, {300, 391}));
    EXPECT_GT(pixelsOf(image, Qt::green, QRect(200, 380, 400, 5)), 390);
    EXPECT_GT(pixelsOf(image, Qt::red, QRect(200, 389, 400, 5)), 390);
    // Bytes per second: none for the first sample drawn, then 10000 twice, on
    // a scale of their own: a line at nine tenths of the height.
    EXPECT_TRUE(near(image, Qt::blue, {500, 40}));
    EXPECT_GT(pixelsOf(image, Qt::blue, QRect(400, 38, 201, 5)), 190);
    EXPECT_EQ(pixelsOf(image, Qt::blue, QRect(100, 0, 300, 400)), 0);
    // Nothing before the five minutes, where the old peak would be (the
    // legend's texts may reach beyond its corner).
    EXPECT_EQ(pixelsOf(image, Qt::white, QRect(0, 140, 199, 260)), 199 * 260);

    // The legend: a white corner with the four swatches and the newest values.
    EXPECT_EQ(pixelsOf(image, Qt::blue, QRect(QPoint(4, 10), QPoint(7, 13))), 16);
    EXPECT_EQ(pixelsOf(image, Qt::black, QRect(QPoint(4, 26), QPoint(7, 29))), 16);
    EXPECT_EQ(pixelsOf(image, Qt::red, QRect(QPoint(4, 42), QPoint(7, 45))), 16);
    EXPECT_EQ(pixelsOf(image, Qt::green, QRect(QPoint(4, 58), QPoint(7, 61))), 16);
    for (int baseline : {16, 32, 48, 64, 80, 96, 112, 128})
        EXPECT_LT(pixelsOf(image, Qt::white, QRect(10, baseline - 8, 90, 9)), 90 * 9) << "no text at " << baseline;
    EXPECT_EQ(pixelsOf(image, Qt::white, QRect(0, 140, 100, 60)), 100 * 60);
}

TEST_F(DiagnosticsWindowTest, TheLegendSaysTheNewestValues)
{
    window.setLocale(QLocale::c());
    roundAt(10, {{"FrameCount", 1}, {"FrameToFrame", 99}, {"BytesSent", 99}});
    roundAt(0, {{"FrameCount", 2},
                {"FrameToFrame", 3},
                {"CurrentFrame", 1},
                {"Encoding", 5},
                {"Transmit", 0.5},
                {"NetworkWait", 7},
                {"IdleTimer", 9},
                {"CpuDelay", 1e7},
                {"BytesSent", 4000}});
    const QImage image = graph();

    // The same texts drawn on their own, at their baselines; they reach
    // beyond the legend's box, and the graph starts far right of them.
    QImage expected(image.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    QPainter painter(&expected);
    painter.setPen(Qt::black);
    const QStringList rows = {"BytesSent 3.91 KiB", "FrameToFrame 1.5", "CurrentFrame 0.5", "Encoding 2.5",
                              "Transmit 0.25",      "NetworkWait 3.5",  "IdleTimer 4.5",    "CpuDelay 5e+06"};
    for (int i = 0; i < rows.size(); ++i)
        painter.drawText(QPoint(10, 16 * (i + 1)), rows[i]);
    painter.end();
    const QRect texts(8, 0, 400, 200);
    EXPECT_TRUE(image.copy(texts) == expected.copy(texts));
}

TEST_F(DiagnosticsWindowTest, WithoutSamplesTheGraphIsWhite)
{
    window.updateDelta({{"Encoding", 3}});
    const QImage image = graph();
    EXPECT_EQ(pixelsOf(image, Qt::white), image.width() * image.height());
}

TEST_F(DiagnosticsWindowTest, OnlyOlderSamplesLeaveTheLegendOfTheNewest)
{
    roundAt(600, {{"FrameCount", 1}, {"FrameToFrame", 5}});
    roundAt(301, {{"FrameCount", 1}, {"FrameToFrame", 7}});
    const QImage image = graph();
    EXPECT_EQ(pixelsOf(image, Qt::white, QRect(200, 0, 400, 400)), 400 * 400);
    EXPECT_EQ(pixelsOf(image, Qt::white, QRect(0, 140, 600, 260)), 600 * 260);
    EXPECT_EQ(pixelsOf(image, Qt::black, QRect(QPoint(4, 26), QPoint(7, 29))), 16);
}

TEST_F(DiagnosticsWindowTest, FlatFrameToFrameLiftsTheOtherLinesOnAScaleOfTheHeight)
{
    // With no positive frame-to-frame value the factor is the height: a
    // value of 1 reaches the top edge. Samples in the same millisecond give
    // no bytes per second.
    roundAt(100, {{"FrameCount", 1}, {"Encoding", 1}, {"BytesSent", 5000}});
    roundAt(100, {{"FrameCount", 1}, {"Encoding", 1}, {"BytesSent", 5000}});
    roundAt(50, {{"FrameCount", 1}, {"Encoding", 1}});
    const QImage image = graph();
    EXPECT_GT(pixelsOf(image, Qt::green, QRect(400, 0, 100, 1)), 95);
    EXPECT_EQ(pixelsOf(image, Qt::blue, QRect(100, 0, 500, 400)), 0);
}

TEST_F(DiagnosticsWindowTest, ResizingRedrawsAtTheNewSize)
{
    roundAt(100, {{"FrameCount", 1}, {"FrameToFrame", 1}});
    roundAt(0, {{"FrameCount", 1}, {"FrameToFrame", 1}});
    window.resize(300, 200);
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(300, 200));
    // The line at nine tenths of the new height, from x 200 to 300.
    EXPECT_GT(pixelsOf(image, Qt::black, QRect(200, 18, 100, 5)), 95);
}

TEST(DiagnosticsGraphScale, LiftsTheLargestValueToNineTenths)
{
    const struct {
        QVector<QPointF> points;
        double factor;
    } cases[] = {
        {{}, 1.0},
        {{{0, 0}, {1, 0}}, 1.0},
        {{{0, -4}, {1, -1}}, 1.0},
        {{{0, 2}, {1, 4}, {2, 4}, {3, -9}}, 0.225},
        {{{5, 0.5}}, 1.8},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(scale(c.points), c.factor);
}

TEST(DiagnosticsGraphScale, JoinsNeighboursMeasuredUpFromTheHeight)
{
    EXPECT_TRUE(toLines({}, 2, 100).isEmpty());
    EXPECT_TRUE(toLines({{3, 4}}, 2, 100).isEmpty());
    EXPECT_EQ(toLines({{0, 10}, {5, 0}, {9, 50}}, 2, 100),
              (QVector<QLineF>{QLineF(0, 80, 5, 100), QLineF(5, 100, 9, 0)}));
}

// The counters are the server's: values far beyond a sensible range must
// neither crash nor break the drawing.
TEST_F(DiagnosticsWindowTest, ExtremeValuesAreDrawnWithoutHarm)
{
    roundAt(200, {{"FrameCount", 1.8e19}, {"FrameToFrame", 1}, {"Encoding", 1e300}, {"BytesSent", 1.8e19}});
    roundAt(100, {{"FrameCount", 1}, {"FrameToFrame", -1e300}, {"CurrentFrame", 1e300}, {"BytesSent", -1.8e19}});
    roundAt(99.999, {{"FrameCount", 1}, {"BytesSent", 1.8e19}});
    const QImage image = graph();
    EXPECT_EQ(image.size(), QSize(600, 400));
    EXPECT_EQ(window.entries().size(), 3);
}

}  // namespace
