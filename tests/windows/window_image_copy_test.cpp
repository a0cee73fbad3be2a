// The banded copy into a window's image must draw exactly what the painter
// would, wherever the painter is moved to and however many bands the area
// takes; and must leave to the painter whatever it cannot copy as the
// painter draws.

#include "windows/VnWindowImageCopy.h"

#include "tests/support/qt_printers.h"
#include "tests/surface/surface_images.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cctype>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

using namespace SurfaceTest;

namespace {

QImage drawnByPainter(QImage target, const QImage& source, const QRect& from, QPoint to, QPoint move)
{
    QPainter painter(&target);
    painter.translate(move);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(to, source, from);
    return target;
}

struct Case {
    const char* name;
    QSize source;
    QImage::Format sourceFormat;
    QImage::Format targetFormat;
    QRect from;
    QPoint to;
    QPoint move;  // the painter's translation, as a child widget's painter has
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// From one band to the most there are (a 4K frame), and past both images'
// edges.
const Case copies[] = {
    {"small", {200, 100}, QImage::Format_RGB32, QImage::Format_RGB32, {10, 5, 150, 80}, {3, 4}, {0, 0}},
    {"two bands, moved", {1024, 768}, QImage::Format_ARGB32, QImage::Format_RGB32, {0, 0, 1024, 768}, {0, 0}, {7, 31}},
    {"4K, every band", {3840, 2160}, QImage::Format_RGB32, QImage::Format_RGB32, {0, 0, 3840, 2160}, {0, 0}, {0, 0}},
    {"premultiplied picture",
     {1920, 1080},
     QImage::Format_ARGB32_Premultiplied,
     QImage::Format_ARGB32_Premultiplied,
     {0, 0, 1920, 1080},
     {0, 0},
     {0, 12}},
    {"past the edges",
     {1500, 900},
     QImage::Format_RGB32,
     QImage::Format_RGB32,
     {-20, -10, 1600, 1000},
     {-5, 40},
     {9, 0}},
};

class BandedCopy : public testing::TestWithParam<Case> {};

TEST_P(BandedCopy, DrawsWhatThePainterDraws)
{
    const Case& c = GetParam();
    const QImage source = pattern(c.source, 0x3C5A1Fu, c.sourceFormat);
    const QImage before = pattern(c.source + QSize(40, 60), 0x777u, c.targetFormat);
    QImage target = before;
    {
        QPainter painter(&target);
        painter.translate(c.move);
        ASSERT_TRUE(VnWindowImageCopy::copyOpaque(painter, source, c.from, c.to));
    }
    EXPECT_TRUE(samePixels(target, drawnByPainter(before, source, c.from, c.to, c.move)));
}

INSTANTIATE_TEST_SUITE_P(Areas, BandedCopy, testing::ValuesIn(copies), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// What the painter is set to and the copy would not follow: nothing is
// drawn and the caller draws with the painter.
TEST(BandedCopyRefusal, LeavesToThePainterWhatItWouldNotDrawAsThePainterDoes)
{
    const QImage source = pattern(QSize(1024, 768), 0x1u, QImage::Format_RGB32);
    const QImage before = pattern(QSize(1024, 768), 0x2u, QImage::Format_RGB32);
    const std::pair<const char*, std::function<void(QPainter&)>> settings[] = {
        {"clipped", [](QPainter& p) { p.setClipRect(QRect(0, 0, 100, 100)); }},
        {"translucent", [](QPainter& p) { p.setOpacity(0.5); }},
        {"scaled", [](QPainter& p) { p.scale(2, 2); }},
        {"moved by part of a pixel", [](QPainter& p) { p.translate(0.5, 0); }},
    };
    for (const auto& [name, set] : settings) {
        QImage target = before;
        QPainter painter(&target);
        set(painter);
        EXPECT_FALSE(VnWindowImageCopy::copyOpaque(painter, source, source.rect(), QPoint(0, 0))) << name;
        painter.end();
        EXPECT_EQ(target, before) << name;
    }

    // Pixels of another size, read or written.
    QImage sixteenBitsTarget = before.convertToFormat(QImage::Format_RGB16);
    QPainter onSixteenBits(&sixteenBitsTarget);
    EXPECT_FALSE(VnWindowImageCopy::copyOpaque(onSixteenBits, source, source.rect(), QPoint(0, 0)));
    const QImage sixteenBits = source.convertToFormat(QImage::Format_RGB16);
    QImage target = before;
    QPainter painter(&target);
    EXPECT_FALSE(VnWindowImageCopy::copyOpaque(painter, sixteenBits, sixteenBits.rect(), QPoint(0, 0)));
    QPainter inactive;
    EXPECT_FALSE(VnWindowImageCopy::copyOpaque(inactive, source, source.rect(), QPoint(0, 0)));
}

// A view inside a window, painting itself with the copy.
class CopyingView : public QWidget {
public:
    CopyingView(const QImage& picture, QWidget* parent) : QWidget(parent), picture(picture)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    int copies = 0;
    int refusals = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        for (const QRect& rect : event->region()) {
            if (VnWindowImageCopy::copyOpaque(painter, picture, rect, rect.topLeft())) {
                ++copies;
            } else {
                ++refusals;
                painter.drawImage(rect.topLeft(), picture, rect);
            }
        }
    }

private:
    const QImage picture;
};

// The window's own image on the display: a view that is not at the
// window's top left is painted through the backing store at its place in
// the window, which the copy must follow as the painter does.
TEST(BandedCopyOnScreen, AViewInsideAWindowShowsItsPixelsAtItsPlace)
{
    const QSize size(720, 720);  // two bands
    const QImage picture = pattern(size, 0x5A5A5u, QImage::Format_RGB32);
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.resize(size + QSize(70, 90));
    auto* const view = new CopyingView(picture, &window);
    view->setGeometry(QRect(QPoint(37, 53), size));
    window.show();
    const auto shown = [&] {
        return window.screen()
            ->grabWindow(window.winId(), view->x(), view->y(), size.width(), size.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // A deadline on the clock: each look reads the window back from the
    // X server, which a loaded machine makes slow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->copies > 0 && shown() == picture; }, 20000))
        << view->copies << " copies, " << view->refusals << " refused";
    EXPECT_EQ(view->refusals, 0);
}

}  // namespace
