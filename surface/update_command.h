#pragma once

#include "surface/command_base.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include <memory>

namespace Surface {

// Draws `image` into surface `id` over `region` (surface coordinates),
// replacing the pixels, alpha included; the surface pixel at p comes from
// `image` at p + `offset`.
//
// With `compare`, `region` is split by the 64x64 tile grid and only the tile
// parts that differ from the stored pixels are drawn; the parts that match are
// recorded as an unchanged mark instead, in front of the update record.
//
// The record that apply makes shares the store's live image (with `offset`
// (0, 0)), not a copy of it: its pixels move on with every later change to the
// surface, so read them only under the lock that guards the store.
class UpdateCommand : public CommandBase {
public:
    UpdateCommand(int id, std::shared_ptr<QImage> image, QRegion region, QPoint offset, bool compare);
    bool apply(PixelDataStore& store, CommandList& applied) const override;

    const int id;
    const std::shared_ptr<QImage> image;
    const QRegion region;
    const QPoint offset;
    const bool compare;

private:
    // Splits `region` into the tile parts that differ from `stored` and those
    // that match it.
    void splitByTiles(const QImage& pixels, const QImage& stored, QRegion& changed, QRegion& unchanged) const;
};

// `update` on the comparing path compares in cells of this grid.
constexpr int compareCellSize = 64;

// True when `rect` moved by `offset` in `lhs` holds the same pixels as `rect`
// in `rhs`; false when either area leaves its image or the formats differ.
// RGB32 ignores the unused top byte, ARGB32 compares alpha too. Neither image
// is detached.
bool compare(const QImage& lhs, const QImage& rhs, const QRect& rect, QPoint offset);

}  // namespace Surface
