#pragma once

#include "connection/VnUpdatePicture.h"
#include "surface/pixel_copy.h"

#include <vector>

class VnPicturePool;

// An update's pixels as one picture covering `area` of the surface (the
// update's bounding rectangle): tiles are decoded straight into it, and a
// picture of all of a surface is taken over by the store as it stands.
class VnDensePicture : public VnUpdatePicture {
public:
    // Takes its memory from `pool` and clears the `cleared` places (surface
    // coordinates): the parts of the update that no tile will cover. The
    // rest is left for the tiles to write.
    VnDensePicture(const QRect& area, const std::vector<QRect>& cleared, VnPicturePool& pool);

    bool isNull() const override { return image.isNull(); }
    uchar* tilePixels(QPoint topLeft) const override;
    std::uint16_t tileStride() const override { return std::uint16_t(rows.stride); }
    bool writtenAroundTheCaches() const override { return true; }
    using VnUpdatePicture::draw;
    void draw(const QImage& tile, QPoint topLeft) const override;
    void clear(const QRect& place) const override;
    bool unwrittenIsTransparent() const override { return false; }
    std::size_t bytes() const override { return std::size_t(image.sizeInBytes()); }
    std::shared_ptr<Surface::CommandBase> take(int surface, const QRegion& region) override;

private:
    void fill(const QRect& place) const;

    QRect area;
    QImage image;
    Surface::PixelRows rows;
};
