/*
 * Turns cells of a tile grid into encoded Rfx7 messages for surface 0. Cells are chosen in grid
 * units (column, row) and become pixels, clipped to the surface, only when positions and
 * rectangles are written. buildSurfaceFrames drives the path: it encodes the start messages, then
 * picks cells for the requested counts, takes their coded tiles from one cache shared by the
 * frames, and encodes them with the rectangles that fit the layout. Positions and tiles travel as
 * parallel vectors matched by index, so their orders must stay in step.
 */
#include "bench/session_frames.h"

#include "protocol/types.h"
#include "tests/peer/SurfaceFrames.h"
#include "tests/support/rfx7_tile_builder.h"

#include <QColor>

#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <utility>

namespace BenchSession {

namespace {

Peer::Rfx7Quantisation quantisationOf(const Rfx7Decoder::Quants& quants)
{
    return {quants.y, quants.cb, quants.cr};
}

// The casts narrow without a check: x and y must fit 16 signed bits, width and height 16 unsigned
// ones.
Protocol::Rect rectOf(const QRect& r)
{
    return Protocol::Rect{std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()),
                          std::uint16_t(r.height())};
}

QPoint pixelOf(QPoint cell)
{
    return cell * TileSize;
}

QRect tileRect(QPoint cell, QSize surface)
{
    // The intersection cuts tiles at the right and bottom edges: on a 1920x1080 surface the cell
    // (0, 16) starts at y 1024 and keeps a height of 56.
    return QRect(pixelOf(cell), QSize(TileSize, TileSize)) & QRect(QPoint(0, 0), surface);
}

QByteArray surfaceBits(bool progressive, const std::vector<Protocol::Rect>& rects, const Rfx7Decoder::Quants& quants,
                       const std::vector<QPoint>& positions, const std::vector<std::vector<char>>& tiles)
{
    std::list<Protocol::Tile> list;
    // The loop runs over the tiles, so `positions` needs at least as many entries.
    for (std::size_t i = 0; i < tiles.size(); ++i)
        list.push_back({Protocol::Point{std::int16_t(positions[i].x()), std::int16_t(positions[i].y())}, tiles[i]});
    return bytesOf(Peer::encodeRfx7SurfaceBits(0, progressive, quantisationOf(quants), rects, list));
}

std::vector<QPoint> allCells(QSize grid)
{
    std::vector<QPoint> cells;
    for (int row = 0; row < grid.height(); ++row)
        for (int column = 0; column < grid.width(); ++column)
            cells.emplace_back(column, row);
    return cells;
}

// The block's rows, each one rectangle; rows of the same span as the one
// above join it, as a server names a changed block.
std::vector<Protocol::Rect> rowRects(const std::vector<QPoint>& cells, QSize surface)
{
    // Works in one pass that compares a tile only with the one before it, so cells must come row
    // by row, left to right. Five cells in a block three wide give two rectangles, 192x64 and
    // 128x64; four cells in a 2x2 block give a single 128x128.
    std::vector<QRect> rows;
    for (const QPoint& cell : cells) {
        const QRect tile = tileRect(cell, surface);
        // QRect's right() is the last pixel inside, so the neighbour starts one further on;
        // bottom() below works the same way.
        if (!rows.empty() && rows.back().top() == tile.top() && rows.back().right() + 1 == tile.left())
            rows.back().setRight(tile.right());
        else
            rows.push_back(tile);
    }
    std::vector<QRect> joined;
    for (const QRect& row : rows) {
        if (!joined.empty() && joined.back().left() == row.left() && joined.back().right() == row.right() &&
            joined.back().bottom() + 1 == row.top())
            joined.back().setBottom(row.bottom());
        else
            joined.push_back(row);
    }
    std::vector<Protocol::Rect> rects;
    for (const QRect& r : joined)
        rects.push_back(rectOf(r));
    return rects;
}

// The desktop's 64x64 pixels at `origin`, repeating past its edges.
QImage desktopTile(const QImage& desktop, QPoint origin)
{
    QImage tile(TileSize, TileSize, QImage::Format_RGB32);
    for (int y = 0; y < TileSize; ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(desktop.constScanLine((origin.y() + y) % desktop.height()));
        auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < TileSize; ++x)
            row[x] = source[(origin.x() + x) % desktop.width()];
    }
    return tile;
}

// Codes each cell's desktop tile once, however many frames take it.
class CodedTiles {
public:
    CodedTiles(const QImage& desktop, const Rfx7Decoder::Quants& quants) : desktop(desktop), builder(quants) {}

    // The reference stays valid while further tiles are added, since std::map does not move its
    // entries.
    const std::vector<char>& at(QPoint cell)
    {
        auto& coded = tiles[{cell.x(), cell.y()}];
        // An empty entry is one the lookup has just made, and means not coded yet.
        if (coded.empty())
            coded = builder.build(desktopTile(desktop, pixelOf(cell))).data;
        return coded;
    }

private:
    // Held by reference: the desktop must outlive this object.
    const QImage& desktop;
    const TestSupport::Rfx7TileBuilder builder;
    std::map<std::pair<int, int>, std::vector<char>> tiles;
};

// Cells across and down for the spread: `count` of them when some shape of
// the grid holds exactly that many, as near the surface's proportions as
// can be.
QSize spreadShape(int count, QSize grid)
{
    // From columns * rows = count and columns / rows = width / height. For 16 tiles on a 60x34
    // grid this gives about 5.3 columns.
    const double aim = std::sqrt(double(count) * grid.width() / grid.height());
    QSize best;
    bool bestExact = false;
    double bestMiss = std::numeric_limits<double>::infinity();
    for (int columns = 1; columns <= std::min(count, grid.width()); ++columns) {
        // Rounded up, so the shape has room for the whole count even when its last row is not
        // full.
        const int rows = (count + columns - 1) / columns;
        if (rows > grid.height())
            continue;
        const bool exact = columns * rows == count;
        // The logarithm compares ratios, so half and twice the aim miss by the same amount.
        const double miss = std::abs(std::log(columns / aim));
        // An exact shape beats an inexact one whatever its proportions; the miss decides only
        // between equals. For 16 tiles and an aim of 5.3, 4x4 wins over 8x2.
        if ((exact && !bestExact) || (exact == bestExact && miss < bestMiss)) {
            best = QSize(columns, rows);
            bestExact = exact;
            bestMiss = miss;
        }
    }
    // A count from 1 to the grid's number of cells finds a shape; otherwise the size can stay
    // invalid.
    return best;
}

// `cells` says where the tiles go, `contentCells` which part of the desktop each one shows. They
// are matched by index, so the second must be at least as long.
TileFrame tileFrame(QString name, Layout layout, std::vector<QPoint> cells, std::vector<QPoint> contentCells,
                    QSize surface, const Rfx7Decoder::Quants& quants, CodedTiles& coded)
{
    TileFrame frame;
    frame.name = std::move(name);
    frame.layout = layout;
    frame.count = int(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        frame.positions.push_back(pixelOf(cells[i]));
        frame.tiles.push_back(coded.at(contentCells[i]));
    }
    std::vector<Protocol::Rect> rects;
    if (layout == Layout::Whole) {
        rects.push_back(rectOf(QRect(QPoint(0, 0), surface)));
    } else if (layout == Layout::SideBySide) {
        rects = rowRects(cells, surface);
    } else {
        for (const QPoint& cell : cells)
            rects.push_back(rectOf(tileRect(cell, surface)));
    }
    frame.message = surfaceBits(false, rects, quants, frame.positions, frame.tiles);
    return frame;
}

}  // namespace

QByteArray bytesOf(const std::vector<char>& frame)
{
    return QByteArray(frame.data(), int(frame.size()));
}

// Rounds up: 1920x1080 gives 30x17 cells.
QSize gridOf(QSize size)
{
    return QSize((size.width() + TileSize - 1) / TileSize, (size.height() + TileSize - 1) / TileSize);
}

std::vector<QPoint> wholeSurfacePositions(QSize size)
{
    std::vector<QPoint> positions;
    for (const QPoint& cell : allCells(gridOf(size)))
        positions.push_back(pixelOf(cell));
    return positions;
}

QByteArray wholeSurfaceBits(QSize size, bool progressive, const Rfx7Decoder::Quants& quants,
                            const std::vector<QPoint>& positions, const std::vector<std::vector<char>>& tiles)
{
    return surfaceBits(progressive, {rectOf(QRect(QPoint(0, 0), size))}, quants, positions, tiles);
}

SurfaceStart surfaceStart(QSize size, const Rfx7Decoder::Quants& quants)
{
    QImage flat(TileSize, TileSize, QImage::Format_RGB32);
    flat.fill(QColor(255, 0, 255));
    const std::vector<QPoint> positions = wholeSurfacePositions(size);
    // The flat tile is coded once and its bytes repeated for each position.
    const std::vector<std::vector<char>> tiles(positions.size(), TestSupport::Rfx7TileBuilder(quants).build(flat).data);
    return {size, bytesOf(Peer::encodeSurfaceCreate(0, std::uint16_t(size.width()), std::uint16_t(size.height()))),
            wholeSurfaceBits(size, false, quants, positions, tiles)};
}

std::vector<QPoint> sideBySideCells(int count, QSize grid)
{
    // Starts from a near square: 5 tiles take 3 columns and 2 rows, the last row holding 2.
    int columns = std::min(int(std::ceil(std::sqrt(double(count)))), grid.width());
    int rows = (count + columns - 1) / columns;
    // Too tall for the grid, the block takes its full height and widens: 1600 tiles on 60x34 go
    // from 40x40 to 48 columns by 34 rows.
    if (rows > grid.height()) {
        rows = grid.height();
        columns = (count + rows - 1) / rows;
    }
    const QPoint corner((grid.width() - columns) / 2, (grid.height() - rows) / 2);
    std::vector<QPoint> cells;
    for (int i = 0; i < count; ++i)
        cells.push_back(corner + QPoint(i % columns, i / columns));
    return cells;
}

std::vector<QPoint> spreadCells(int count, QSize grid)
{
    const QSize shape = spreadShape(count, grid);
    std::vector<QPoint> cells;
    for (int i = 0; i < count; ++i) {
        // The middle of each of the shape's equal parts of the grid.
        const int column = i % shape.width();
        const int row = i / shape.width();
        // Four columns on a grid 60 wide land on 7, 22, 37 and 52. The shape is never larger than
        // the grid, so no two tiles share a cell.
        cells.emplace_back((2 * column + 1) * grid.width() / (2 * shape.width()),
                           (2 * row + 1) * grid.height() / (2 * shape.height()));
    }
    return cells;
}

SurfaceFrames buildSurfaceFrames(QSize size, const std::vector<int>& counts, const QImage& desktop,
                                 const Rfx7Decoder::Quants& quants)
{
    SurfaceFrames frames{surfaceStart(size, quants), {}};
    CodedTiles coded(desktop, quants);
    const QSize grid = gridOf(size);
    const int all = grid.width() * grid.height();
    for (const int count : counts) {
        if (count == 0) {
            const std::vector<QPoint> cells = allCells(grid);
            frames.frames.push_back(tileFrame(QStringLiteral("all"), Layout::Whole, cells, cells, size, quants, coded));
        } else if (count <= all) {
            // Counts larger than the grid add no frame, so the result can hold fewer frames than
            // the counts suggest.
            const std::vector<QPoint> spread = spreadCells(count, grid);
            frames.frames.push_back(tileFrame(QStringLiteral("%1 side by side").arg(count), Layout::SideBySide,
                                              sideBySideCells(count, grid), spread, size, quants, coded));
            frames.frames.push_back(
                tileFrame(QStringLiteral("%1 spread").arg(count), Layout::Spread, spread, spread, size, quants, coded));
        }
    }
    return frames;
}

}  // namespace BenchSession
