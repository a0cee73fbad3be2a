#pragma once

// The Rfx7 messages the end-to-end benchmark's server sends: whole surfaces
// of tiles, and frames of a few changed tiles of the benchmarks' desktop at
// a given surface size, side by side or spread over the surface.

#include "codecs/Rfx7Decoder.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <vector>

namespace BenchSession {

constexpr int TileSize = 64;

QByteArray bytesOf(const std::vector<char>& frame);

// Tiles across and down a surface of `size`, the last ones cut by its edge.
QSize gridOf(QSize size);
// The top-left pixels of every tile of the surface, row by row.
std::vector<QPoint> wholeSurfacePositions(QSize size);

// One SurfaceBits message of surface 0 whose rectangle is the whole surface,
// with `tiles` at `positions`.
QByteArray wholeSurfaceBits(QSize size, bool progressive, const Rfx7Decoder::Quants& quants,
                            const std::vector<QPoint>& positions, const std::vector<std::vector<char>>& tiles);

// What starts the program on a surface: surface 0 created at the size and a
// first frame, flat magenta everywhere, easy to find on the screen.
struct SurfaceStart {
    QSize size;
    QByteArray create;
    QByteArray magenta;
};

SurfaceStart surfaceStart(QSize size, const Rfx7Decoder::Quants& quants);

// Side by side: a compact block at the surface's centre, named in the
// message as the rectangles of its rows. Spread: evenly spaced cells over
// the whole surface, one rectangle a tile. Whole: every tile of the surface,
// one rectangle.
enum class Layout { SideBySide, Spread, Whole };

// The cells (column, row) that `count` tiles take on a grid.
std::vector<QPoint> sideBySideCells(int count, QSize grid);
std::vector<QPoint> spreadCells(int count, QSize grid);

// One frame of changed tiles, the same every time it is sent.
struct TileFrame {
    QString name;  // "16 spread", "all"
    Layout layout = Layout::Whole;
    int count = 0;
    std::vector<QPoint> positions;  // each tile's top-left pixel
    std::vector<std::vector<char>> tiles;
    QByteArray message;
};

// The tile frames of one surface size, plain Rfx7. A count of 0 stands for
// every tile of the surface. A count of N gives two frames of the same N
// coded tiles, side by side and spread; their pictures are the desktop's at
// the spread cells, so that both decode the same work and the tiles sample
// the whole desktop. The desktop repeats over a surface larger than itself.
struct SurfaceFrames {
    SurfaceStart start;
    std::vector<TileFrame> frames;
};

SurfaceFrames buildSurfaceFrames(QSize size, const std::vector<int>& counts, const QImage& desktop,
                                 const Rfx7Decoder::Quants& quants);

}  // namespace BenchSession
