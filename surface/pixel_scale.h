#pragma once

#include "surface/pixel_copy.h"

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QtGlobal>

#include <vector>

namespace Surface {

// A surface's picture at a zoom, pixel by pixel: each pixel of the picture
// samples the surface at its centre, between the four surface pixels
// nearest it (bilinear, premultiplied, in 1/256 steps: the two rows first,
// then between the two results, each step rounded down), the surface's edge
// pixels standing in for what lies beyond its edges. A pixel of the
// picture's last column or row that the surface covers only in part keeps
// that part of its value (the rest is transparent), and one it does not
// cover at all is transparent.
//
// A pixel's value depends on its own position and the four surface pixels
// alone, never on the area drawn with it: a picture brought up to date
// piece by piece where the surface changed (reachedBy) is exactly the
// picture of the whole surface drawn at once, whatever the pieces.
class PixelScale {
public:
    // `factor`: surface pixels per picture pixel (2.0 draws at half size);
    // `surface` and `picture`: the two sizes.
    PixelScale(double factor, QSize surface, QSize picture);

    double factor() const { return factorValue; }
    QSize surfaceSize() const { return surface; }
    QSize pictureSize() const { return picture; }

    // The picture's pixels whose values read `area` of the surface (surface
    // coordinates); empty when none do.
    QRect reachedBy(const QRect& area) const;
    // The picture's pixels that the surface covers whole: all of them but a
    // last column and row it covers only in part.
    QRect covered() const;

    // Draws `area` (picture coordinates) of `target`, the rows of a picture
    // of pictureSize() in Format_ARGB32_Premultiplied, from `source`, a
    // surface of surfaceSize() in Format_ARGB32, Format_ARGB32_Premultiplied
    // or Format_RGB32; `opaque` says that every source pixel is opaque (the
    // premultiplication has nothing to do then). Threads may draw areas of
    // one picture that do not overlap at the same time. False, with nothing
    // drawn, for other formats or sizes.
    bool draw(const QImage& source, bool opaque, const PixelRows& target, const QRect& area) const;

    // One pixel of the picture, as draw() gives it: the definition, one pixel
    // at a time.
    QRgb pixel(const QImage& source, int x, int y) const;

private:
    // Where a picture column (or row) samples: the surface columns before
    // and after its centre, the weight of the second in 1/256, and how much
    // of the pixel the surface covers, in 1/255.
    struct Sample {
        int before;
        int after;
        quint32 weight;
        quint32 coverage;
    };

    Sample sampleAt(int position, int surfaceLength) const;
    // Where each column and each row of the picture samples, worked out once.
    void sampleAll();
    bool drawable(const QImage& source, const PixelRows& target) const;
    // At half size: how many of the columns of `drawn`, from its left, take
    // the mean of two surface columns, every one of them whole.
    int halvedColumns(const QRect& drawn) const;

    double factorValue;
    QSize surface;
    QSize picture;
    // The factor as numerator / denominator: sampling positions are exact.
    qint64 numerator = 1;
    qint64 denominator = 1;
    std::vector<Sample> columnSamples;
    std::vector<Sample> rowSamples;
};

}  // namespace Surface
