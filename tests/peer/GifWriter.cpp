/*
 * Turns an image into a complete GIF byte stream in two stages. The pixels are first reduced to
 * one-byte palette indices in row order, and those indices are then LZW-coded between fixed header
 * fields and a closing trailer byte. CodeWriter sits between the coder and the output: it joins
 * codes of varying width into bytes and groups the bytes into blocks, so its finish must run once,
 * after the last code.
 */
#include "tests/peer/GifWriter.h"

#include <QHash>
#include <QVector>

#include <array>
#include <cstdint>
#include <vector>

namespace Peer {

namespace {

constexpr int MinimumCodeSize = 8;
constexpr int ClearCode = 1 << MinimumCodeSize;
constexpr int EndCode = ClearCode + 1;
// The highest code that fits in 12 bits, the widest code GIF allows; the table has to be restarted
// once it is assigned.
constexpr int MaxCode = 4095;

struct IndexedImage {
    QVector<QRgb> palette;
    std::vector<std::uint8_t> pixels;
};

// Maps 0..255 to the nearest of `levels` evenly spaced steps; adding 127 before the division
// rounds instead of truncating. With 6 levels, 100 gives (500 + 127) / 255 = 2 and 255 gives 1402
// / 255 = 5, the top step.
int uniformLevel(int value, int levels)
{
    return (value * (levels - 1) + 127) / 255;
}

// Tries an exact palette first, numbering colours in the order they are met. The 257th distinct
// colour abandons that attempt, and the whole image is indexed again from the start against the
// uniform palette.
IndexedImage indexColours(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    IndexedImage out;
    out.pixels.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
    QHash<QRgb, int> exact;
    bool fits = true;
    for (int y = 0; y < image.height() && fits; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Forcing the top byte makes the key depend on red, green and blue alone, so equal
            // colours can't take two palette entries.
            const QRgb colour = line[x] | 0xFF000000u;
            auto it = exact.find(colour);
            if (it == exact.end()) {
                if (exact.size() == 256) {
                    fits = false;
                    break;
                }
                // The size is read before the append below, so it is the index the new colour is
                // about to get; at most 256 entries keep it within one byte.
                it = exact.insert(colour, out.palette.size());
                out.palette.append(colour);
            }
            out.pixels.push_back(static_cast<std::uint8_t>(it.value()));
        }
    }
    if (fits)
        return out;

    // Both hold partial results of the exact attempt and must be emptied, or old indices would
    // precede the new ones.
    out.palette.clear();
    out.pixels.clear();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b)
                out.palette.append(qRgb(r * 255 / 5, g * 255 / 6, b * 255 / 5));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = uniformLevel(qRed(line[x]), 6);
            const int g = uniformLevel(qGreen(line[x]), 7);
            const int b = uniformLevel(qBlue(line[x]), 6);
            // Mirrors the nesting of the palette loops, blue fastest and red slowest, so the two
            // must change together. The largest index is (5 * 7 + 6) * 6 + 5 = 251.
            out.pixels.push_back(static_cast<std::uint8_t>((r * 7 + g) * 6 + b));
        }
    }
    return out;
}

// Packs codes least significant bit first into the 255-byte sub-blocks of
// the image data.
class CodeWriter {
public:
    explicit CodeWriter(QByteArray& out) : out(out) {}

    // New bits go above those still pending. At most 7 bits remain between calls, so a 12-bit code
    // needs 19 at most and fits the 32-bit buffer. Writing 256 in 9 bits to an empty buffer emits
    // byte 0 and leaves a single 1 bit pending.
    void write(int code, int size)
    {
        bits |= static_cast<std::uint32_t>(code) << bitCount;
        bitCount += size;
        while (bitCount >= 8) {
            pushByte(static_cast<char>(bits & 0xFFu));
            bits >>= 8;
            bitCount -= 8;
        }
    }

    // Pads the last partial byte with zero bits, writes the unfinished block and then the zero
    // length that ends the image data.
    void finish()
    {
        if (bitCount > 0)
            pushByte(static_cast<char>(bits & 0xFFu));
        flushBlock();
        out.append('\0');
    }

private:
    void pushByte(char byte)
    {
        block.append(byte);
        if (block.size() == 255)
            flushBlock();
    }

    // The length byte precedes its data, so bytes are collected first. An empty block is skipped
    // because a zero length would end the data early.
    void flushBlock()
    {
        if (block.isEmpty())
            return;
        out.append(static_cast<char>(block.size()));
        out.append(block);
        block.clear();
    }

    QByteArray& out;
    QByteArray block;
    std::uint32_t bits = 0;
    int bitCount = 0;
};

// Extends the current string while the table knows it, and otherwise writes its code and gives the
// longer string the next free code. Four pixels of index 5 become 256, 5, 258, 5, 257: the second
// pixel creates 258 for "5 5", which then covers pixels two and three.
void writeLzw(QByteArray& out, const std::vector<std::uint8_t>& pixels)
{
    out.append(static_cast<char>(MinimumCodeSize));
    CodeWriter writer(out);
    // next[code * 256 + pixel]: the code of the string `code` followed by
    // `pixel`, 0 while that string has no code yet.
    std::vector<std::uint16_t> next(static_cast<std::size_t>(MaxCode + 1) * 256, 0);
    int codeSize = MinimumCodeSize + 1;
    // The first assigned code is therefore 258, which is why 0 can mark an empty slot.
    int lastCode = EndCode;
    writer.write(ClearCode, codeSize);

    int current = -1;
    for (std::uint8_t pixel : pixels) {
        if (current < 0) {
            current = pixel;
            continue;
        }
        auto& slot = next[static_cast<std::size_t>(current) * 256 + pixel];
        if (slot != 0) {
            current = slot;
            continue;
        }
        writer.write(current, codeSize);
        slot = static_cast<std::uint16_t>(++lastCode);
        // The code just assigned may be the next one written, so the width grows as soon as that
        // code needs another bit: assigning 512 moves from 9 to 10 bits.
        if (lastCode >= (1 << codeSize) && codeSize < 12)
            ++codeSize;
        if (lastCode == MaxCode) {
            // Clear still goes out at the old width, since the decoder returns to 9 bits only
            // after reading it.
            writer.write(ClearCode, codeSize);
            std::fill(next.begin(), next.end(), 0);
            codeSize = MinimumCodeSize + 1;
            lastCode = EndCode;
        }
        // This pixel is not in the code just written, so it starts the next string, even across a
        // table restart.
        current = pixel;
    }
    if (current >= 0)
        writer.write(current, codeSize);
    writer.write(EndCode, codeSize);
    writer.finish();
}

// Low byte first, as GIF stores its sizes: 640 becomes 0x80 0x02. The value must fit in 16 bits.
void appendWord(QByteArray& out, int value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

QByteArray writeGif(const QImage& image)
{
    const IndexedImage indexed = indexColours(image);
    QByteArray out("GIF89a");
    appendWord(out, image.width());
    appendWord(out, image.height());
    out.append(static_cast<char>(0xF7));  // global table of 256 entries, 8 bits per primary
    out.append('\0');                     // background colour index
    out.append('\0');                     // no aspect ratio
    for (int i = 0; i < 256; ++i) {
        // The header announces 256 entries whatever the image uses, so unused ones are filled with
        // black to keep the following data in place.
        const QRgb colour = i < indexed.palette.size() ? indexed.palette[i] : 0;
        out.append(static_cast<char>(qRed(colour)));
        out.append(static_cast<char>(qGreen(colour)));
        out.append(static_cast<char>(qBlue(colour)));
    }
    out.append(',');
    appendWord(out, 0);
    appendWord(out, 0);
    appendWord(out, image.width());
    appendWord(out, image.height());
    out.append('\0');  // no local table, not interlaced
    writeLzw(out, indexed.pixels);
    out.append(';');
    return out;
}

}  // namespace Peer
