#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Protocol {

// Wire value names. Plain aliases: a function taking a Blob takes a byte vector.
using Byte = std::uint8_t;
using Word = std::uint32_t;
using Blob = std::vector<char>;
using String = std::string;
// A Blob's or a String's bytes where they lie (inside a packed list), read
// without a copy; valid while what holds them is, unchanged.
using BytesView = std::string_view;

// The codec moves the 16 bits of each field unchanged; consumers read x and y
// as signed, width and height as unsigned.
struct Point {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

// Covers (x, y) to (x + width - 1, y + height - 1) inclusive.
struct Rect {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct Tile {
    Point position;  // top-left corner in surface coordinates
    Blob data;       // the coded tile
};

inline bool operator==(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const Point& a, const Point& b)
{
    return !(a == b);
}
inline bool operator==(const Rect& a, const Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const Rect& a, const Rect& b)
{
    return !(a == b);
}
inline bool operator==(const Tile& a, const Tile& b)
{
    return a.position == b.position && a.data == b.data;
}
inline bool operator!=(const Tile& a, const Tile& b)
{
    return !(a == b);
}

}  // namespace Protocol
