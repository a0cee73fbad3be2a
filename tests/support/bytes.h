/*
 * Turns hex text into byte vectors and back. Expected frames are built from hex, plain text or
 * joined pieces, and toHex writes data in one fixed form, upper case with single spaces, which hex
 * can read again.
 */
#pragma once

// Byte helpers for golden-vector tests: frames are written as hex text
// ("00 12 1C 00") and compared as byte vectors so failures print readably.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

inline std::vector<char> hex(const std::string& text)
{
    std::vector<char> out;
    // -1 means no high digit is waiting. For "1C" the 1 is kept here, then C completes the byte as
    // (1 << 4) | 12 = 28.
    int nibble = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        const int value = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (nibble < 0) {
            nibble = value;
        } else {
            out.push_back(static_cast<char>((nibble << 4) | value));
            nibble = -1;
        }
    }
    return out;
}

inline std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

inline std::vector<char> concat(std::initializer_list<std::vector<char>> parts)
{
    std::vector<char> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline std::string toHex(std::string_view data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i)
            out += ' ';
        // Where char is signed, a byte from 0x80 up would be negative and index before the start
        // of digits.
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string toHex(const std::vector<char>& data)
{
    return toHex(std::string_view(data.data(), data.size()));
}

}  // namespace TestSupport
