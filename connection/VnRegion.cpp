#include "connection/VnRegion.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// A run of covered columns, [first, end).
using Run = std::pair<int, int>;

// Which columns the rectangles crossing a band cover: a segment tree over
// the elementary intervals between the rectangles' distinct left and right
// edges, each node counting the rectangles that cover all of it and how many
// of its columns are covered. The covered runs of a band are read in order,
// merged where they touch, in time that follows the runs rather than the
// rectangles; whether a rectangle's coming or going changed the covered
// columns is known at once.
class CoverTree {
public:
    explicit CoverTree(std::vector<int> edges) : edges(std::move(edges)), nodes(4 * this->edges.size() + 4) {}

    // Columns [first, end) gain (delta 1) or lose (delta -1) a rectangle;
    // says whether the columns covered changed.
    bool add(int first, int end, int delta)
    {
        const std::uint32_t before = nodes[1].covered;
        update(1, 0, intervals(), index(first), index(end), delta);
        return nodes[1].covered != before;
    }

    // Appends the covered runs, merged, to `runs`.
    void collect(std::vector<Run>& runs) const { collect(1, 0, intervals(), runs); }

private:
    struct Node {
        int count = 0;              // rectangles that cover all of the node
        std::uint32_t covered = 0;  // its columns covered, below 2^32 as edges are ints
    };

    std::size_t intervals() const { return edges.size() - 1; }
    std::size_t index(int edge) const
    {
        return std::size_t(std::lower_bound(edges.begin(), edges.end(), edge) - edges.begin());
    }
    std::uint32_t columns(std::size_t low, std::size_t high) const
    {
        return std::uint32_t(edges[high]) - std::uint32_t(edges[low]);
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
        if (here.count > 0)
            here.covered = columns(low, high);
        else if (high - low == 1)
            here.covered = 0;
        else
            here.covered = nodes[2 * node].covered + nodes[2 * node + 1].covered;
    }

    void collect(std::size_t node, std::size_t low, std::size_t high, std::vector<Run>& runs) const
    {
        const Node& here = nodes[node];
        if (here.covered == 0)
            return;
        if (here.covered == columns(low, high)) {
            if (!runs.empty() && runs.back().second == edges[low])
                runs.back().second = edges[high];
            else
                runs.emplace_back(edges[low], edges[high]);
            return;
        }
        const std::size_t middle = (low + high) / 2;
        collect(2 * node, low, middle, runs);
        collect(2 * node + 1, middle, high, runs);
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

std::optional<QRegion> refused(UnionRefusal why, UnionRefusal* refusal)
{
    if (refusal)
        *refusal = why;
    return std::nullopt;
}

}  // namespace

std::optional<QRegion> unionOf(const std::vector<QRect>& rects, std::size_t mostRects, UnionRefusal* refusal)
{
    if (rects.size() > mostRects)
        return refused(UnionRefusal::TooManyRects, refusal);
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
    // At one row, the rectangles that start come before those that stop:
    // then the covered columns after all of them differ from those before
    // exactly when one of them changed what is covered (what starts is not
    // taken back by what stops).
    std::sort(rows.begin(), rows.end(),
              [](const RowEdge& a, const RowEdge& b) { return a.y < b.y || (a.y == b.y && a.delta > b.delta); });

    // Qt's banded form: bands from the top, each a row of rectangles of one
    // height left to right, none touching the next, and no band covering
    // the same columns as the one right above it. A band starts only where
    // the covered columns change, and its rectangles are made once, their
    // bottom set when the next band starts: the work follows what the union
    // holds, however many rows the covered columns stay the same.
    CoverTree cover(std::move(columns));
    std::vector<QRect> banded;
    std::vector<Run> band;
    std::size_t bandFirst = 0;  // where the band above starts in `banded`
    for (std::size_t i = 0; i < rows.size();) {
        const int top = rows[i].y;
        bool changed = false;
        for (; i < rows.size() && rows[i].y == top; ++i)
            changed = cover.add(rows[i].first, rows[i].end, rows[i].delta) || changed;
        if (!changed)
            continue;
        for (std::size_t k = bandFirst; k < banded.size(); ++k)
            banded[k].setBottom(top - 1);
        bandFirst = banded.size();
        band.clear();
        cover.collect(band);
        if (band.size() > mostRects - banded.size())
            return refused(UnionRefusal::TooLarge, refusal);
        // The bottom is set once the band ends: the last rows' edges all
        // stop rectangles, which leaves nothing covered.
        for (const Run& run : band)
            banded.emplace_back(QPoint(run.first, top), QPoint(run.second - 1, top));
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
std::optional<QRegion> clippedUnion(const std::vector<Rect>& rects, const QRect& bounds, std::size_t mostRects,
                                    UnionRefusal* refusal)
{
    std::vector<QRect> inside;
    inside.reserve(std::min(rects.size(), mostRects + 1));
    for (const Rect& rect : rects) {
        const QRect clipped = qrectOf(rect) & bounds;
        if (clipped.isEmpty())
            continue;
        if (inside.size() == mostRects)
            return refused(UnionRefusal::TooManyRects, refusal);
        inside.push_back(clipped);
    }
    return unionOf(inside, mostRects, refusal);
}

}  // namespace

std::optional<QRegion> clippedUnionOf(const std::vector<QRect>& rects, const QRect& bounds, std::size_t mostRects,
                                      UnionRefusal* refusal)
{
    return clippedUnion(rects, bounds, mostRects, refusal);
}

std::optional<QRegion> clippedUnionOf(const std::vector<Protocol::Rect>& rects, const QRect& bounds,
                                      std::size_t mostRects, UnionRefusal* refusal)
{
    return clippedUnion(rects, bounds, mostRects, refusal);
}

QString refusedUnionText(UnionRefusal refusal, std::size_t rects, std::size_t mostRects)
{
    const QString text = refusal == UnionRefusal::TooManyRects
                             ? QStringLiteral("names %1 rectangles, more than the %2 taken")
                             : QStringLiteral("names %1 rectangles whose union would hold more than %2 rectangles");
    return text.arg(rects).arg(mostRects);
}

std::vector<QRect> rectsOf(const std::vector<Protocol::Rect>& rects)
{
    std::vector<QRect> qrects;
    qrects.reserve(rects.size());
    for (const Protocol::Rect& rect : rects)
        qrects.push_back(qrectOf(rect));
    return qrects;
}
