/*
 * Draws 64x64 test tiles from fixed seeds. contentTiles either cuts them out of one desktop
 * picture 512 pixels wide or draws each by itself as text, photo or flat colour. The helpers take
 * the caller's Random by reference, so a draw added or moved changes what is drawn after it. Later
 * fills cover earlier ones, which makes the order of calls part of the picture.
 */
#include "tests/support/rfx7_content.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TestSupport {

namespace {

// A small generator of our own, so the pictures never change with the
// standard library's distributions.
class Random {
public:
    // Shifts and exclusive ors leave a zero state at zero, and every number after it would be zero
    // too; the added 1 keeps seed 0 from starting there.
    explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 1) {}

    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint32_t state;
};

// Coverage runs from 0, all under, to 256, all over. Black at 64 on white gives 255 * 192 >> 8 =
// 191 in each channel.
QRgb blend(QRgb under, QRgb over, int coverage)
{
    const auto mix = [&](int a, int b) { return (a * (256 - coverage) + b * coverage) >> 8; };
    return qRgb(mix(qRed(under), qRed(over)), mix(qGreen(under), qGreen(over)), mix(qBlue(under), qBlue(over)));
}

void plot(QImage& image, int x, int y, QRgb colour)
{
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
        image.setPixel(x, y, colour);
}

// Clips the rectangle before drawing, since windows can reach past the right and bottom edges of
// the desktop.
void fill(QImage& image, int x, int y, int w, int h, QRgb colour)
{
    for (int row = std::max(y, 0); row < std::min(y + h, image.height()); ++row)
        for (int column = std::max(x, 0); column < std::min(x + w, image.width()); ++column)
            image.setPixel(column, row, colour);
}

// A 5x9 glyph made of strokes: a few vertical and horizontal bars picked
// by the glyph's number, like the letters of a small sans-serif font.
bool glyphPixel(int glyph, int x, int y)
{
    // The remainder is 0 to 60, and each of its six bits switches one bar on. Glyph 0 gives 11,
    // which is 1 + 2 + 8: left, right and top bars.
    const int bits = (glyph * 37 + 11) % 61;
    const bool leftBar = bits & 1, rightBar = bits & 2, middleBar = bits & 4;
    const bool topBar = bits & 8, centreBar = bits & 16, bottomBar = bits & 32;
    const int top = (glyph % 3 == 0) ? 0 : 2;  // ascenders on some glyphs
    if (y < top)
        return x == 0 && leftBar;
    // The last term gives a glyph without side bars a short stroke in column 1, rows 5 to 8, so no
    // glyph comes out empty.
    return (x == 0 && leftBar) || (x == 4 && rightBar) || (x == 2 && middleBar) || (y == top && topBar) ||
           (y == 5 && centreBar) || (y == 8 && bottomBar) || (!leftBar && !rightBar && x == 1 && y > 4);
}

// Lines of text 14 pixels apart, glyphs 7 pixels apart with word gaps; the
// pixels next to a stroke get a quarter of its colour, like anti-aliasing.
void drawText(QImage& image, int x, int y, int w, int h, QRgb ink, Random& random)
{
    // The 11 leaves room for the nine glyph rows and the softened row below. A box 16 high holds
    // one line: 2 + 11 fits, 16 + 11 does not.
    for (int line = y + 2; line + 11 <= y + h; line += 14) {
        int glyphX = x + 2;
        // A random cut of up to a third of the width makes the right edge ragged; max keeps below
        // from dividing by zero in a very narrow box.
        const int lineEnd = x + w - 6 - random.below(std::max(w / 3, 1));
        while (glyphX + 5 <= lineEnd) {
            if (random.below(6) == 0) {
                glyphX += 4;  // a word gap
                continue;
            }
            const int glyph = random.below(64);
            for (int gy = -1; gy <= 9; ++gy) {
                for (int gx = -1; gx <= 5; ++gx) {
                    const int px = glyphX + gx, py = line + gy;
                    if (px < 0 || py < 0 || px >= image.width() || py >= image.height())
                        continue;
                    const bool inside = gx >= 0 && gx < 5 && gy >= 0 && gy < 9;
                    if (inside && glyphPixel(glyph, gx, gy)) {
                        image.setPixel(px, py, ink);
                    } else {
                        int neighbours = 0;
                        for (int d : {-1, 1}) {
                            neighbours += gx + d >= 0 && gx + d < 5 && inside && glyphPixel(glyph, gx + d, gy);
                            neighbours +=
                                gy + d >= 0 && gy + d < 9 && gx >= 0 && gx < 5 && glyphPixel(glyph, gx, gy + d);
                        }
                        // Blends once however many strokes touch the pixel, and over what is
                        // already there, so text suits any background.
                        if (neighbours > 0)
                            image.setPixel(px, py, blend(image.pixel(px, py), ink, 64));
                    }
                }
            }
            glyphX += 7;
        }
    }
}

void drawWindow(QImage& desktop, int x, int y, int w, int h, Random& random)
{
    const QRgb frame = qRgb(90, 90, 100);
    fill(desktop, x, y, w, h, frame);
    // Title bar: a horizontal gradient with a title and three buttons.
    for (int column = 1; column < w - 1; ++column) {
        const int t = column * 255 / w;
        fill(desktop, x + column, y + 1, 1, 22, qRgb(40 + t / 6, 80 + t / 5, 160 + t / 4));
    }
    drawText(desktop, x + 6, y + 4, std::min(w / 2, 160), 16, qRgb(255, 255, 255), random);
    for (int b = 0; b < 3; ++b)
        fill(desktop, x + w - 20 - 18 * b, y + 6, 12, 12, b == 0 ? qRgb(200, 60, 50) : qRgb(220, 220, 225));
    // Client area: a light toolbar with icons, then white with text and a
    // grey side panel.
    const QRgb client = qRgb(250, 250, 250);
    fill(desktop, x + 1, y + 23, w - 2, h - 24, client);
    fill(desktop, x + 1, y + 23, w - 2, 26, qRgb(236, 236, 240));
    for (int icon = 0; icon * 28 + 30 < w; ++icon) {
        const QRgb colour = QColor::fromHsv(random.below(360), 150, 200).rgb();
        const int ix = x + 8 + icon * 28, iy = y + 28;
        for (int dy = 0; dy < 16; ++dy)
            for (int dx = 0; dx < 16; ++dx)
                if ((dx - 8) * (dx - 8) + (dy - 8) * (dy - 8) < 56)
                    plot(desktop, ix + dx, iy + dy, colour);
    }
    const int panel = w / 4;
    fill(desktop, x + 1, y + 49, panel, h - 50, qRgb(242, 242, 246));
    drawText(desktop, x + 4, y + 52, panel - 6, h - 56, qRgb(60, 60, 70), random);
    drawText(desktop, x + panel + 8, y + 54, w - panel - 16, (h - 60) / 2, qRgb(20, 20, 20), random);
}

QImage desktopPicture(int height)
{
    QImage desktop(512, height, QImage::Format_ARGB32);
    for (int row = 0; row < height; ++row)
        fill(desktop, 0, row, 512, 1, qRgb(30, 90 + row * 60 / height, 110 + row * 40 / height));
    Random random(7);
    // The second window of each pair overlaps the first and is drawn over it. A picture 64 high
    // still gets one pair, cut off at the bottom.
    for (int top = 8; top < height - 40; top += 220) {
        drawWindow(desktop, 16 + random.below(40), top, 300 + random.below(150), 180 + random.below(60), random);
        drawWindow(desktop, 200 + random.below(60), top + 90, 260 + random.below(40), 120, random);
    }
    // Comes after the windows so that none covers it.
    fill(desktop, 0, height - 32, 512, 32, qRgb(32, 32, 40));
    drawText(desktop, 420, height - 24, 90, 16, qRgb(230, 230, 230), random);
    return desktop;
}

QImage textTile(Random& random)
{
    QImage tile(64, 64, QImage::Format_ARGB32);
    const bool dark = random.below(4) == 0;
    tile.fill(dark ? qRgb(30, 30, 36) : qRgb(255, 255, 255));
    const QRgb ink = dark ? qRgb(220, 220, 210) : qRgb(random.below(40), random.below(40), random.below(90));
    // Starts up to 6 pixels left of the tile and 13 above it, one less than the glyph and line
    // spacing, so tiles cut the text at varying places; drawText skips the pixels outside.
    drawText(tile, -random.below(7), -random.below(14), 80, 80, ink, random);
    return tile;
}

QImage photoTile(Random& random, int index)
{
    QImage tile(64, 64, QImage::Format_ARGB32);
    const double fx = 0.02 + 0.01 * (index % 5), fy = 0.03 + 0.007 * (index % 7);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const double wave = std::sin(x * fx + index) + std::cos(y * fy + 0.5 * index);
            const auto channel = [&](int base, int spread) {
                const int noise = random.below(2 * spread + 1) - spread;
                // The wave lies between -2 and 2 and so adds up to 80 either way. With base 90 and
                // spread 30 the sum can fall to -20, hence the clamp.
                return std::clamp(base + static_cast<int>(40 * wave) + noise, 0, 255);
            };
            tile.setPixel(x, y, qRgb(channel(120, 28), channel(110, 24), channel(90, 30)));
        }
    }
    return tile;
}

}  // namespace

const char* contentName(Rfx7Content kind)
{
    switch (kind) {
        case Rfx7Content::DesktopMix:
            return "desktop";
        case Rfx7Content::DenseText:
            return "text";
        case Rfx7Content::PhotoNoise:
            return "photo";
        case Rfx7Content::FlatColour:
            return "flat";
    }
    return "?";
}

std::vector<QImage> contentTiles(Rfx7Content kind, int count)
{
    std::vector<QImage> tiles;
    Random random(static_cast<std::uint32_t>(kind) + 1);
    if (kind == Rfx7Content::DesktopMix) {
        // Rounds up to whole rows of eight tiles: 9 tiles need 2 rows, a picture 128 high. The
        // gradient and the bottom bar depend on that height, so a larger count can change the
        // first desktop tiles too.
        const int rows = (count + 7) / 8;
        const QImage desktop = desktopPicture(64 * rows);
        for (int i = 0; i < count; ++i)
            tiles.push_back(desktop.copy(64 * (i % 8), 64 * (i / 8), 64, 64));
        return tiles;
    }
    for (int i = 0; i < count; ++i) {
        if (kind == Rfx7Content::DenseText) {
            tiles.push_back(textTile(random));
        } else if (kind == Rfx7Content::PhotoNoise) {
            tiles.push_back(photoTile(random, i));
        } else {
            QImage tile(64, 64, QImage::Format_ARGB32);
            tile.fill(qRgb(random.below(256), random.below(256), random.below(256)));
            tiles.push_back(tile);
        }
    }
    return tiles;
}

}  // namespace TestSupport
