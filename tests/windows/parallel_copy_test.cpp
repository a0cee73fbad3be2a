// A large opaque picture copied into the image a painter paints on, over
// several threads: every pixel as the painter's own copy puts it, or, where
// the painter does more than copy, nothing at all.

#include "windows/VnParallelCopy.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>

namespace {

constexpr QSize PictureSize(1200, 1000);

QImage picture()
{
    QImage image(PictureSize, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x * 7) ^ y, y * 3, x + y);
    }
    return image;
}

QImage blank(QImage::Format format)
{
    QImage image(1300, 1100, format);
    image.fill(qRgb(20, 40, 60));
    return image;
}

// What the painter's own copy makes of it.
void drawAsQtDoes(QPainter& painter, const QImage& pixels, const QRegion& drawn, QPoint toImage)
{
    for (const QRect& rect : drawn)
        painter.drawImage(rect.topLeft(), pixels, rect.translated(toImage));
}

struct PaintCase {
    const char* name;
    QImage::Format target;
    std::function<void(QPainter&)> prepare;
    QRegion drawn;
    QPoint toImage;
    bool copies;
};

// Paints `c` with `paint` onto a fresh image, the painter prepared as the
// case says; gives whether `paint` said it drew.
bool paintCase(const PaintCase& c, QImage& onto,
               const std::function<bool(QPainter&, const QImage&, const QRegion&, QPoint)>& paint)
{
    onto = blank(c.target);
    const QImage pixels = picture();
    QPainter painter(&onto);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    c.prepare(painter);
    return paint(painter, pixels, c.drawn, c.toImage);
}

void PrintTo(const PaintCase& c, std::ostream* out)
{
    *out << c.name;
}

class ParallelCopyTest : public testing::TestWithParam<PaintCase> {};

TEST_P(ParallelCopyTest, CopiesEveryPixelAsThePainterWouldOrNothing)
{
    const PaintCase& c = GetParam();
    QImage expected;
    paintCase(c, expected, [](QPainter& painter, const QImage& pixels, const QRegion& drawn, QPoint toImage) {
        drawAsQtDoes(painter, pixels, drawn, toImage);
        return true;
    });
    QImage copied;
    const bool didCopy = paintCase(c, copied, VnParallelCopy::copyOpaque);
    // With one core there is nobody to share with.
    const bool copies = c.copies && QThread::idealThreadCount() > 1;
    ASSERT_EQ(didCopy, copies);
    if (copies)
        EXPECT_TRUE(copied == expected);
    else
        EXPECT_TRUE(copied == blank(c.target));
}

const auto noChange = [](QPainter&) {};
const QRegion wholePicture(QRect(QPoint(0, 0), PictureSize));
// Two parts apart and a third that meets the image's edge.
const QRegion threeParts = QRegion(0, 0, 1000, 400) | QRect(100, 500, 900, 300) | QRect(700, 850, 800, 400);

INSTANTIATE_TEST_SUITE_P(
    Paints, ParallelCopyTest,
    testing::Values(
        PaintCase{"whole", QImage::Format_RGB32, noChange, wholePicture, QPoint(0, 0), true},
        PaintCase{"parts read elsewhere", QImage::Format_RGB32, noChange, threeParts, QPoint(-40, 30), true},
        PaintCase{"moved by the painter", QImage::Format_RGB32, [](QPainter& p) { p.translate(37, 11); }, threeParts,
                  QPoint(5, 7), true},
        PaintCase{"onto premultiplied pixels", QImage::Format_ARGB32_Premultiplied, noChange, threeParts, QPoint(0, 0),
                  true},
        PaintCase{"moved by part of a pixel", QImage::Format_RGB32, [](QPainter& p) { p.translate(0.5, 0); },
                  wholePicture, QPoint(0, 0), false},
        PaintCase{"scaled", QImage::Format_RGB32, [](QPainter& p) { p.scale(2, 2); }, wholePicture, QPoint(0, 0),
                  false},
        PaintCase{"clipped", QImage::Format_RGB32, [](QPainter& p) { p.setClipRect(0, 0, 900, 900); }, wholePicture,
                  QPoint(0, 0), false},
        PaintCase{"half opaque", QImage::Format_RGB32, [](QPainter& p) { p.setOpacity(0.5); }, wholePicture,
                  QPoint(0, 0), false},
        PaintCase{"blended", QImage::Format_RGB32,
                  [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_SourceOver); }, wholePicture,
                  QPoint(0, 0), false},
        PaintCase{"onto pixels of another size", QImage::Format_RGB16, noChange, wholePicture, QPoint(0, 0), false},
        PaintCase{"too small to share", QImage::Format_RGB32, noChange, QRegion(0, 0, 500, 500), QPoint(0, 0), false}),
    [](const testing::TestParamInfo<PaintCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A widget that paints the picture over all of itself, copied by threads or
// by the painter.
class PictureWidget : public QWidget {
public:
    explicit PictureWidget(bool shared) : shared(shared), pixels(picture()) { resize(PictureSize); }
    bool copied = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // All of itself, whatever part is asked for: the engine clips it.
        static_cast<void>(event);
        const QPoint toImage(3, 2);
        const QRegion drawn(rect().adjusted(0, 0, -3, -2));
        copied = shared && VnParallelCopy::copyOpaque(painter, pixels, drawn, toImage);
        if (!copied)
            drawAsQtDoes(painter, pixels, drawn, toImage);
    }

private:
    const bool shared;
    const QImage pixels;
};

// A widget painted into an image at an offset and for part of itself, as a
// window's backing store has it painted: the engine's own clip of the part
// and the move to the offset are the painter's, not the widget's.
TEST(ParallelCopy, AWidgetPaintedForPartOfItselfAtAnOffset)
{
    const QRegion part = QRegion(0, 0, 1100, 300) | QRect(200, 400, 1000, 600);
    const auto render = [&](PictureWidget& widget) {
        QImage onto = blank(QImage::Format_RGB32);
        widget.render(&onto, QPoint(60, 50), part, QWidget::RenderFlags());
        return onto;
    };
    PictureWidget byPainter(false);
    PictureWidget byThreads(true);
    const QImage expected = render(byPainter);
    const QImage copied = render(byThreads);
    ASSERT_EQ(byThreads.copied, QThread::idealThreadCount() > 1);
    EXPECT_TRUE(copied == expected);
}

}  // namespace
