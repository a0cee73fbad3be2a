#include "surface/pixel_scale.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Surface {

namespace {

// Sampling positions are counted in 1/256 of a surface pixel.
constexpr int WeightBits = 8;
constexpr qint64 WeightOne = qint64(1) << WeightBits;
// A factor that is no small fraction is taken to this many parts.
constexpr qint64 FinestDenominator = qint64(1) << 20;
constexpr qint64 SmallestDenominators = 64;

qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// (x * (256 - w) + y * w) / 256 in each of the four channels, rounded down.
inline quint32 mix(quint32 x, quint32 y, quint32 w)
{
    const quint32 v = quint32(WeightOne) - w;
    const quint32 redBlue = (((x & 0xff00ffu) * v + (y & 0xff00ffu) * w) >> WeightBits) & 0xff00ffu;
    const quint32 alphaGreen = (((x >> 8) & 0xff00ffu) * v + ((y >> 8) & 0xff00ffu) * w) & 0xff00ff00u;
    return redBlue | alphaGreen;
}

// Each channel times a / 255, rounded to the nearest.
inline quint32 scaleChannels(quint32 x, quint32 a)
{
    quint32 t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    quint32 u = ((x >> 8) & 0xff00ffu) * a;
    u = (u + ((u >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return t | u;
}

// A source pixel as premultiplied ARGB.
enum class Fetch { AsIs, Opaque, Premultiply };

inline quint32 fetched(quint32 pixel, Fetch fetch)
{
    switch (fetch) {
        case Fetch::AsIs:
            return pixel;
        case Fetch::Opaque:
            return pixel | 0xff000000u;
        case Fetch::Premultiply:
            return qAlpha(pixel) == 255 ? pixel : qPremultiply(pixel);
    }
    return pixel;
}

Fetch fetchFor(QImage::Format format, bool opaque)
{
    if (format == QImage::Format_RGB32)
        return Fetch::Opaque;
    if (format == QImage::Format_ARGB32 && !opaque)
        return Fetch::Premultiply;
    return Fetch::AsIs;
}

inline const quint32* rowOf(const QImage& image, int y)
{
    return reinterpret_cast<const quint32*>(image.constScanLine(y));
}

// A piece's rows at most this many bytes wide are fetched ahead by hand: a
// tile's reach is a column of short stretches a picture's width apart,
// which the hardware does not fetch ahead, and a frame's tiles spread over
// the desktop find them in no cache (drawing them took twice as long as
// drawing the same pieces again).
constexpr int ShortRowBytes = 1024;
constexpr int RowsFetchedAhead = 8;
constexpr int CacheLineBytes = 64;

// `ForWriting`: 1 for lines about to be written, 0 for lines about to be
// read (the prefetch takes it only as a constant).
template <int ForWriting>
void fetchAhead(const void* start, int bytes)
{
    const char* const at = static_cast<const char*>(start);
    for (int offset = 0; offset < bytes; offset += CacheLineBytes)
        __builtin_prefetch(at + offset, ForWriting);
    __builtin_prefetch(at + bytes - 1, ForWriting);
}

// out[i] = fetched(in[i])
void fetchRow(const quint32* in, quint32* out, int count, Fetch fetch)
{
    if (fetch == Fetch::Opaque) {
        for (int i = 0; i < count; ++i)
            out[i] = in[i] | 0xff000000u;
    } else {
        for (int i = 0; i < count; ++i)
            out[i] = fetched(in[i], fetch);
    }
}

// out[i] = mix(upper[i], lower[i], w): four pixels a step in 16-bit lanes,
// where (x * (256 - w) + y * w) never passes 65280.
void mixRows(const quint32* upper, const quint32* lower, quint32* out, int count, quint32 w)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i weight = _mm_set1_epi16(short(w));
    const __m128i rest = _mm_set1_epi16(short(WeightOne - w));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
        const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), rest),
                                                         _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), weight)),
                                           WeightBits);
        const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), rest),
                                                          _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), weight)),
                                            WeightBits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i)
        out[i] = mix(upper[i], lower[i], w);
}

#if defined(__SSE2__)
// (x + y) / 2 in each byte, rounded down: the bits both have, and half of
// those only one has.
inline __m128i meanOf(__m128i x, __m128i y)
{
    const __m128i sevens = _mm_set1_epi32(0x7f7f7f7f);
    return _mm_add_epi32(_mm_and_si128(x, y), _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(x, y), 1), sevens));
}

// The means of the pixel pairs of eight neighbours, `first` holding the
// first four.
inline __m128i meanOfPairs(__m128i first, __m128i second)
{
    const __m128 a = _mm_castsi128_ps(first);
    const __m128 b = _mm_castsi128_ps(second);
    return meanOf(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                  _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}
#endif

// out[i] = mix(in[2i], in[2i + 1], 128), each channel's mean rounded down:
// a picture at half size, four pixels a step.
void halveRow(const quint32* in, quint32* out, int count)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), meanOfPairs(first, second));
    }
#endif
    for (; i < count; ++i)
        out[i] = mix(in[2 * i], in[2 * i + 1], WeightOne / 2);
}

// out[i] = the mean of the 2x2 block of surface pixels from column 2i of
// the two rows, as mixRows at half weight and then halveRow give it: the
// rows' means, and then theirs, each rounded down. `alpha` is or-ed into
// every pixel first (opaque sources). Reads each surface pixel once and
// keeps nothing between the passes.
void halveBlocks(const quint32* upper, const quint32* lower, quint32* out, int count, quint32 alpha)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i alphas = _mm_set1_epi32(int(alpha));
    const auto rowsMean = [alphas, upper, lower](int at) {
        const auto load = [alphas](const quint32* from) {
            return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), alphas);
        };
        return meanOf(load(upper + at), load(lower + at));
    };
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), meanOfPairs(rowsMean(2 * i), rowsMean(2 * i + 4)));
#endif
    constexpr quint32 half = WeightOne / 2;
    for (; i < count; ++i) {
        const quint32 left = mix(upper[2 * i] | alpha, lower[2 * i] | alpha, half);
        const quint32 right = mix(upper[2 * i + 1] | alpha, lower[2 * i + 1] | alpha, half);
        out[i] = mix(left, right, half);
    }
}

}  // namespace

PixelScale::PixelScale(double factor, QSize surface, QSize picture)
    : factorValue(factor), surface(surface), picture(picture)
{
    // The zoom steps are small fractions (7/4, 2/3, 4/7...): held as one,
    // every position is exact; anything else to a millionth of a pixel.
    denominator = FinestDenominator;
    numerator = std::max<qint64>(1, std::llround(factor * double(FinestDenominator)));
    for (qint64 d = 1; d <= SmallestDenominators; ++d) {
        const qint64 n = std::llround(factor * double(d));
        if (n > 0 && std::abs(double(n) / double(d) - factor) <= 1e-12 * factor) {
            numerator = n;
            denominator = d;
            break;
        }
    }
    sampleAll();
}

void PixelScale::sampleAll()
{
    columnSamples.resize(std::size_t(std::max(0, picture.width())));
    for (int x = 0; x < picture.width(); ++x)
        columnSamples[std::size_t(x)] = sampleAt(x, surface.width());
    rowSamples.resize(std::size_t(std::max(0, picture.height())));
    for (int y = 0; y < picture.height(); ++y)
        rowSamples[std::size_t(y)] = sampleAt(y, surface.height());
}

PixelScale::Sample PixelScale::sampleAt(int position, int surfaceLength) const
{
    // The centre of picture pixel x lies at (x + 1/2) * factor in the
    // surface, which is (x + 1/2) * factor - 1/2 past the centre of surface
    // pixel 0; in 1/256 of a pixel, rounded down.
    const qint64 p = numerator;
    const qint64 q = denominator;
    const qint64 at = floorDivide((WeightOne / 2) * ((2 * qint64(position) + 1) * p - q), q);
    const qint64 before = floorDivide(at, WeightOne);
    const auto clamped = [surfaceLength](qint64 column) {
        return int(std::clamp<qint64>(column, 0, qint64(surfaceLength) - 1));
    };
    Sample sample{clamped(before), clamped(before + 1), quint32(at - before * WeightOne), 255};
    if (sample.before == sample.after)
        sample.weight = 0;
    // The surface covers the picture up to surfaceLength / factor.
    const qint64 covered = qint64(surfaceLength) * q - qint64(position) * p;
    if (covered <= 0)
        sample.coverage = 0;
    else if (covered < p)
        sample.coverage = quint32(covered * 255 / p);
    return sample;
}

QRect PixelScale::reachedBy(const QRect& area) const
{
    const QRect inside = area & QRect(QPoint(0, 0), surface);
    if (inside.isEmpty() || picture.isEmpty())
        return QRect();
    // Both samples move right as the picture's pixel does: the first pixel
    // whose later sample reaches the area, and the last whose earlier one
    // still lies in it.
    const auto firstReaching = [](int first, const std::vector<Sample>& samples) {
        return int(std::partition_point(samples.begin(), samples.end(),
                                        [first](const Sample& sample) { return sample.after < first; }) -
                   samples.begin());
    };
    const auto lastReaching = [](int last, const std::vector<Sample>& samples) {
        return int(std::partition_point(samples.begin(), samples.end(),
                                        [last](const Sample& sample) { return sample.before <= last; }) -
                   samples.begin()) -
               1;
    };
    const int left = firstReaching(inside.left(), columnSamples);
    const int right = lastReaching(inside.right(), columnSamples);
    const int top = firstReaching(inside.top(), rowSamples);
    const int bottom = lastReaching(inside.bottom(), rowSamples);
    if (left > right || top > bottom)
        return QRect();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

int PixelScale::halvedColumns(const QRect& drawn) const
{
    // Picture column x samples surface columns 2x and 2x + 1 at half weight
    // each while 2x + 1 lies on the surface; x = drawn.left() + i.
    const int whole = surface.width() / 2;
    return std::max(0, std::min(drawn.right() + 1, whole) - drawn.left());
}

QRect PixelScale::covered() const
{
    // Up to surfaceLength / factor, whole pixels.
    const auto whole = [this](int surfaceLength, int pictureLength) {
        return int(std::min<qint64>(pictureLength, qint64(surfaceLength) * denominator / numerator));
    };
    return QRect(0, 0, whole(surface.width(), picture.width()), whole(surface.height(), picture.height()));
}

bool PixelScale::drawable(const QImage& source, const PixelRows& target) const
{
    const bool sourceFormat = source.format() == QImage::Format_ARGB32 ||
                              source.format() == QImage::Format_ARGB32_Premultiplied ||
                              source.format() == QImage::Format_RGB32;
    return sourceFormat && source.size() == surface && target.format == QImage::Format_ARGB32_Premultiplied &&
           target.size == picture && target.bits && !surface.isEmpty();
}

QRgb PixelScale::pixel(const QImage& source, int x, int y) const
{
    const Fetch fetch = fetchFor(source.format(), false);
    const Sample& column = columnSamples[std::size_t(x)];
    const Sample& row = rowSamples[std::size_t(y)];
    const quint32* upper = rowOf(source, row.before);
    const quint32* lower = rowOf(source, row.after);
    const quint32 before = mix(fetched(upper[column.before], fetch), fetched(lower[column.before], fetch), row.weight);
    const quint32 after = mix(fetched(upper[column.after], fetch), fetched(lower[column.after], fetch), row.weight);
    const quint32 value = mix(before, after, column.weight);
    const quint32 coverage = column.coverage * row.coverage / 255;
    return coverage == 255 ? value : scaleChannels(value, coverage);
}

bool PixelScale::draw(const QImage& source, bool opaque, const PixelRows& target, const QRect& area) const
{
    if (!drawable(source, target))
        return false;
    const QRect drawn = area & QRect(QPoint(0, 0), picture);
    if (drawn.isEmpty())
        return true;
    const Fetch fetch = fetchFor(source.format(), opaque);
    // Each thread keeps its own: the pieces of one picture are drawn on many.
    thread_local std::vector<quint32> mixed;
    const Sample* const columns = columnSamples.data() + drawn.left();
    // The surface columns the piece reads: samples move right with the
    // pixel.
    const int first = columns[0].before;
    const int last = columns[drawn.width() - 1].after;
    const int count = last - first + 1;
    mixed.resize(std::size_t(3 * count));
    quint32* const between = mixed.data();
    quint32* const upperFetched = between + count;
    quint32* const lowerFetched = upperFetched + count;
    // At half size the columns the surface covers whole each take the mean
    // of two neighbours: from `first`, every other one.
    const int halved = numerator == 2 && denominator == 1 ? halvedColumns(drawn) : 0;
    const bool shortRows = count * int(sizeof(quint32)) <= ShortRowBytes;
    const auto fetchRowAhead = [&](int y) {
        if (y > drawn.bottom())
            return;
        const Sample& row = rowSamples[std::size_t(y)];
        fetchAhead<0>(rowOf(source, row.before) + first, count * int(sizeof(quint32)));
        if (row.after != row.before)
            fetchAhead<0>(rowOf(source, row.after) + first, count * int(sizeof(quint32)));
        fetchAhead<1>(target.bits + y * target.stride + drawn.left() * int(sizeof(quint32)),
                      drawn.width() * int(sizeof(quint32)));
    };
    if (shortRows) {
        for (int y = drawn.top(); y < drawn.top() + RowsFetchedAhead; ++y)
            fetchRowAhead(y);
    }
    for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
        if (shortRows)
            fetchRowAhead(y + RowsFetchedAhead);
        const Sample& row = rowSamples[std::size_t(y)];
        const quint32* upper = rowOf(source, row.before) + first;
        const quint32* lower = rowOf(source, row.after) + first;
        quint32* out = reinterpret_cast<quint32*>(target.bits + y * target.stride) + drawn.left();
        int i = 0;
        // Where both rows weigh the same (all but a last row the surface
        // lacks), those columns take the means of 2x2 blocks straight from
        // the surface; the rest of the row is mixed from `from` on.
        int from = 0;
        const bool blocks =
            halved > 0 && row.coverage == 255 && row.weight == WeightOne / 2 && fetch != Fetch::Premultiply;
        if (blocks) {
            halveBlocks(upper, lower, out, halved, fetch == Fetch::Opaque ? 0xff000000u : 0);
            i = halved;
            from = i < drawn.width() ? columns[i].before - first : count;
        }
        if (from < count) {
            const int mixing = count - from;
            upper += from;
            lower += from;
            if (fetch != Fetch::AsIs) {
                fetchRow(upper, upperFetched + from, mixing, fetch);
                fetchRow(lower, lowerFetched + from, mixing, fetch);
                upper = upperFetched + from;
                lower = lowerFetched + from;
            }
            mixRows(upper, lower, between + from, mixing, row.weight);
        }
        if (!blocks && row.coverage == 255) {
            halveRow(between, out, halved);
            i = halved;
        }
        for (; i < drawn.width(); ++i) {
            const Sample& column = columns[i];
            const quint32 value = mix(between[column.before - first], between[column.after - first], column.weight);
            const quint32 coverage = column.coverage * row.coverage / 255;
            out[i] = coverage == 255 ? value : scaleChannels(value, coverage);
        }
    }
    return true;
}

}  // namespace Surface
