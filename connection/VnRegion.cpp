#include "connection/VnRegion.h"

#include <algorithm>
#include <utility>

namespace {

// A run of covered columns, [first, end).
using Run = std::pair<int, int>;

// How many columns of a band the rectangles crossing it cover: a segment
// tree over the elementary intervals between the rectangles' distinct left
// and right edges, each node counting the rectangles that cover all of it.
// The covered runs of a band are read in order, merged where they touch, in
// time that follows the runs rather than the rectangles.
class CoverTree {
public:
    explicit CoverTree(std::vector<int> edges) : edges(std::move(edges)), nodes(4 * this->edges.size() + 4) {}

    // Columns [first, end) gain (delta 1) or lose (delta -1) a rectangle.
    void add(int first, int end, int delta) { update(1, 0, intervals(), index(first), index(end), delta); }

    // Appends the covered runs, merged, to `runs`; says how many nodes it
    // looked at.
    std::size_t collect(std::vector<Run>& runs) const { return collect(1, 0, intervals(), runs); }

private:
    struct Node {
        int count = 0;      // rectangles that cover all of the node
        bool full = false;  // all of it covered
        bool some = false;  // any of it covered
    };

    std::size_t intervals() const { return edges.size() - 1; }
    std::size_t index(int edge) const
    {
        return std::size_t(std::lower_bound(edges.begin(), edges.end(), edge) - edges.begin());
    }

    void update(std::size_t node, std::size_t low, std::size_t high, std::size_t first, std::size_t end, int delta)
    {
        if (end <= low || high <= first)
            return;
        Node& here = nodes[node];
        if (first <= low && high <= end) {
            here.count += delta;
        } else {
            const std::size_t middle = (low + high) / 2;
            update(2 * node, low, middle, first, end, delta);
            update(2 * node + 1, middle, high, first, end, delta);
        }
        if (here.count > 0) {
            here.full = here.some = true;
        } else if (high - low == 1) {
            here.full = here.some = false;
        } else {
            here.full = nodes[2 * node].full && nodes[2 * node + 1].full;
            here.some = nodes[2 * node].some || nodes[2 * node + 1].some;
        }
    }

    std::size_t collect(std::size_t node, std::size_t low, std::size_t high, std::vector<Run>& runs) const
    {
        const Node& here = nodes[node];
        if (!here.some)
            return 1;
        if (here.full) {
            if (!runs.empty() && runs.back().second == edges[low])
                runs.back().second = edges[high];
            else
                runs.emplace_back(edges[low], edges[high]);
            return 1;
        }
        const std::size_t middle = (low + high) / 2;
        return 1 + collect(2 * node, low, middle, runs) + collect(2 * node + 1, middle, high, runs);
    }

    const std::vector<int> edges;
    std::vector<Node> nodes;
};

// A rectangle's top edge (it starts to cover its columns) or the row after
// its bottom edge (it stops).
struct RowEdge {
    int y;
    int first;
    int end;
    int delta;
};

// Building a union looks at most this many tree nodes for each rectangle it
// may hold: a few for each run of each band, far more than any union of a
// server's rectangles takes.
constexpr std::size_t NodesPerRect = 64;

}  // namespace

std::optional<QRegion> unionOf(const std::vector<QRect>& rects, std::size_t mostRects)
{
    if (rects.size() > mostRects)
        return std::nullopt;
    std::vector<int> columns;
    std::vector<RowEdge> rows;
    columns.reserve(2 * rects.size());
    rows.reserve(2 * rects.size());
    for (const QRect& rect : rects) {
        if (rect.isEmpty())
            continue;
        const int end = rect.left() + rect.width();
        columns.push_back(rect.left());
        columns.push_back(end);
        rows.push_back({rect.top(), rect.left(), end, 1});
        rows.push_back({rect.top() + rect.height(), rect.left(), end, -1});
    }
    if (rows.empty())
        return QRegion();
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::sort(rows.begin(), rows.end(), [](const RowEdge& a, const RowEdge& b) { return a.y < b.y; });

    // Qt's banded form: bands from the top, each a row of rectangles of one
    // height left to right, none touching the next; a band that covers the
    // same columns as the one right above it joins it.
    CoverTree cover(std::move(columns));
    std::vector<QRect> banded;
    std::vector<Run> band, above;
    std::size_t aboveFirst = 0;  // where the band above starts in `banded`
    int aboveEnd = 0;            // the row after it
    std::size_t work = 0;
    const std::size_t mostWork = NodesPerRect * std::max<std::size_t>(mostRects, 1);
    for (std::size_t i = 0; i < rows.size();) {
        const int top = rows[i].y;
        for (; i < rows.size() && rows[i].y == top; ++i)
            cover.add(rows[i].first, rows[i].end, rows[i].delta);
        if (i == rows.size())
            break;
        const int end = rows[i].y;
        band.clear();
        work += cover.collect(band);
        if (work > mostWork)
            return std::nullopt;
        if (band.empty()) {
            above.clear();
            continue;
        }
        if (aboveEnd == top && band == above) {
            for (std::size_t k = aboveFirst; k < banded.size(); ++k)
                banded[k].setBottom(end - 1);
        } else {
            if (banded.size() + band.size() > mostRects)
                return std::nullopt;
            aboveFirst = banded.size();
            for (const Run& run : band)
                banded.emplace_back(QPoint(run.first, top), QPoint(run.second - 1, end - 1));
            above.swap(band);
        }
        aboveEnd = end;
    }
    QRegion region;
    region.setRects(banded.data(), int(banded.size()));
    return region;
}

namespace {

QRect qrectOf(const QRect& rect)
{
    return rect;
}

QRect qrectOf(const Protocol::Rect& rect)
{
    return QRect(rect.x, rect.y, rect.width, rect.height);
}

// Only the rectangles' parts inside the bounds are ever held as Qt's.
template <class Rect>
std::optional<QRegion> clippedUnion(const std::vector<Rect>& rects, const QRect& bounds, std::size_t mostRects)
{
    std::vector<QRect> inside;
    inside.reserve(std::min(rects.size(), mostRects + 1));
    for (const Rect& rect : rects) {
        const QRect clipped = qrectOf(rect) & bounds;
        if (clipped.isEmpty())
            continue;
        if (inside.size() == mostRects)
            return std::nullopt;
        inside.push_back(clipped);
    }
    return unionOf(inside, mostRects);
}

}  // namespace

std::optional<QRegion> clippedUnionOf(const std::vector<QRect>& rects, const QRect& bounds, std::size_t mostRects)
{
    return clippedUnion(rects, bounds, mostRects);
}

std::optional<QRegion> clippedUnionOf(const std::vector<Protocol::Rect>& rects, const QRect& bounds,
                                      std::size_t mostRects)
{
    return clippedUnion(rects, bounds, mostRects);
}

std::vector<QRect> rectsOf(const std::vector<Protocol::Rect>& rects)
{
    std::vector<QRect> qrects;
    qrects.reserve(rects.size());
    for (const Protocol::Rect& rect : rects)
        qrects.push_back(qrectOf(rect));
    return qrects;
}

qint64 areaOf(const QRegion& region)
{
    qint64 area = 0;
    for (const QRect& rect : region)
        area += qint64(rect.width()) * rect.height();
    return area;
}
