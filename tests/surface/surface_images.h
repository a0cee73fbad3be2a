#pragma once

// Images for the surface tests: every pixel of a pattern differs from every
// other (up to 4096x4096), so a pixel taken from the wrong place shows.

#include <QImage>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

namespace SurfaceTest {

inline QRgb patternPixel(int x, int y, quint32 seed)
{
    return 0xFF000000u | (((quint32(y) * 4096u + quint32(x)) ^ seed) & 0x00FFFFFFu);
}

inline QImage pattern(QSize size, quint32 seed = 0, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, patternPixel(x, y, seed));
    return image;
}

inline QImage filled(QSize size, QRgb pixel, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(size, format);
    image.fill(pixel);
    return image;
}

// Same size, format and pixels; on failure names the first differing pixel.
inline ::testing::AssertionResult samePixels(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return ::testing::AssertionFailure() << "size or format differs";
    int differing = 0;
    QString first;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) == expected.pixel(x, y))
                continue;
            if (differing++ == 0)
                first = QString("(%1, %2): %3 instead of %4")
                            .arg(x)
                            .arg(y)
                            .arg(actual.pixel(x, y), 8, 16, QChar('0'))
                            .arg(expected.pixel(x, y), 8, 16, QChar('0'));
        }
    }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, first at " << first.toStdString();
}

}  // namespace SurfaceTest
