#include "surface/update_command.h"

#include "surface/mark_command.h"
#include "surface/pixel_data_store.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace Surface {

namespace {

// RGB32 leaves the top byte undefined; only red, green and blue count. Equal
// bytes settle a row at the C library's memcmp speed; a row whose bytes differ
// gets the masked look, as the difference may lie in top bytes alone.
bool rgbRowEqual(const uchar* lhs, const uchar* rhs, int width)
{
    if (std::memcmp(lhs, rhs, 4 * std::size_t(width)) == 0)
        return true;
    quint32 difference = 0;
    for (int x = 0; x < width; ++x) {
        quint32 left, right;
        std::memcpy(&left, lhs + 4 * x, 4);
        std::memcpy(&right, rhs + 4 * x, 4);
        difference |= left ^ right;
    }
    return (difference & 0x00FFFFFFu) == 0;
}

bool bytesRowEqual(const uchar* lhs, const uchar* rhs, int width)
{
    return std::memcmp(lhs, rhs, 4 * std::size_t(width)) == 0;
}

template <class RowEqual>
bool rowsEqual(const QImage& lhs, const QImage& rhs, const QRect& rect, QPoint offset, RowEqual&& rowEqual)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const uchar* left = lhs.constScanLine(y + offset.y()) + 4 * (rect.left() + offset.x());
        const uchar* right = rhs.constScanLine(y) + 4 * rect.left();
        if (!rowEqual(left, right, rect.width()))
            return false;
    }
    return true;
}

QRect cellRect(GridCell cell)
{
    return QRect(cell.column * compareCellSize, cell.row * compareCellSize, compareCellSize, compareCellSize);
}

}  // namespace

bool compare(const QImage& lhs, const QImage& rhs, const QRect& rect, QPoint offset)
{
    const QRect moved = rect.translated(offset);
    if (!liesWithin(moved, lhs.rect()) || !liesWithin(rect, rhs.rect()))
        return false;
    if (lhs.format() != rhs.format())
        return false;
    if (rect.isEmpty())
        return true;
    switch (rhs.format()) {
        case QImage::Format_RGB32:
            return rowsEqual(lhs, rhs, rect, offset, rgbRowEqual);
        case QImage::Format_ARGB32:
            return rowsEqual(lhs, rhs, rect, offset, bytesRowEqual);
        default:
            return lhs.copy(moved) == rhs.copy(rect);
    }
}

UpdateCommand::UpdateCommand(int id, std::shared_ptr<QImage> image, QRegion region, QPoint offset, bool compare)
    : id(id), image(std::move(image)), region(std::move(region)), offset(offset), compare(compare)
{
}

bool UpdateCommand::apply(PixelDataStore& store, CommandList& applied) const
{
    static const QImage noPixels;
    const QImage& pixels = image ? *image : noPixels;
    QRegion changed = region;
    QRegion unchanged;
    if (compare) {
        const auto stored = store.image(id);
        if (!stored)
            return false;
        splitByTiles(pixels, *stored, changed, unchanged);
    }
    if (!changed.isEmpty()) {
        if (!store.update(id, pixels, changed, offset))
            return false;
        applied.push_front(std::make_shared<UpdateCommand>(id, store.image(id), changed, QPoint(0, 0), false));
    }
    // In front of the update record: a reader walking from the back meets the
    // drawn part first.
    if (!unchanged.isEmpty())
        applied.push_front(std::make_shared<MarkCommand>(id, std::move(unchanged), true));
    return true;
}

void UpdateCommand::splitByTiles(const QImage& pixels, const QImage& stored, QRegion& changed, QRegion& unchanged) const
{
    // Only the cells under the region's rectangles, rows from the top: a
    // sparse region costs its own area, not its bounding rectangle's. A part
    // off the stored image never matches, so cells beyond it are not walked
    // (they count as changed) and a cell that reaches past it is changed
    // without comparing: the work stays bounded by the surface's size.
    std::map<std::pair<int, int>, std::vector<QRect>> parts;
    std::set<std::pair<int, int>> reachPastTheSurface;
    for (const QRect& rect : region) {
        forEachGridPiece(rect & stored.rect(), compareCellSize, [&](GridCell cell, const QRect& piece) {
            const std::pair<int, int> key{cell.row, cell.column};
            if ((rect & cellRect(cell)) != piece)
                reachPastTheSurface.insert(key);
            else
                parts[key].push_back(piece);
        });
    }
    for (const auto& key : reachPastTheSurface)
        parts.erase(key);

    QRegion matchingCells;
    for (const auto& [key, pieces] : parts) {
        const bool same = std::all_of(pieces.begin(), pieces.end(), [&](const QRect& piece) {
            return Surface::compare(pixels, stored, piece, offset);
        });
        if (same)
            matchingCells += cellRect(GridCell{key.second, key.first});
    }
    unchanged = region.intersected(matchingCells);
    changed = region.subtracted(matchingCells);
}

}  // namespace Surface
