#include "connection/VnPictureHeaders.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace VnPictureHeaders {

namespace {

// Larger sides than any limit of the program: refused before they reach a
// QSize.
constexpr std::uint32_t LargestSide = 1u << 20;

// Bytes of the file in hand, read only inside their bounds.
class Bytes {
public:
    Bytes(const char* data, std::size_t size) : data(reinterpret_cast<const unsigned char*>(data)), size(size) {}

    bool has(std::size_t at, std::size_t count) const { return at <= size && count <= size - at; }
    bool startsWith(std::size_t at, const char* text) const
    {
        const std::size_t length = std::strlen(text);
        return has(at, length) && std::memcmp(data + at, text, length) == 0;
    }
    unsigned operator[](std::size_t at) const { return data[at]; }
    std::uint32_t big16(std::size_t at) const { return std::uint32_t(data[at]) << 8 | data[at + 1]; }
    std::uint32_t big32(std::size_t at) const { return big16(at) << 16 | big16(at + 2); }
    std::uint32_t little16(std::size_t at) const { return std::uint32_t(data[at + 1]) << 8 | data[at]; }
    std::uint32_t little24(std::size_t at) const { return little16(at) | std::uint32_t(data[at + 2]) << 16; }
    std::uint32_t little32(std::size_t at) const { return little16(at) | little16(at + 2) << 16; }
    std::size_t length() const { return size; }

private:
    const unsigned char* const data;
    const std::size_t size;
};

std::optional<QSize> sized(std::uint32_t width, std::uint32_t height)
{
    if (width > LargestSide || height > LargestSide)
        return std::nullopt;
    return QSize(int(width), int(height));
}

// The header's size; the chunks before the image data are read as the
// header is, those after it when the image is done: all of them are counted.
std::optional<QSize> pngSize(const Bytes& bytes)
{
    if (!bytes.startsWith(0, "\x89PNG\r\n\x1a\n") || !bytes.has(8, 8 + 13) || !bytes.startsWith(12, "IHDR"))
        return std::nullopt;
    int sideChunks = 0;
    int inflatedChunks = 0;
    for (std::size_t at = 8; bytes.has(at, 8);) {
        const std::uint32_t length = bytes.big32(at);
        if (!bytes.startsWith(at + 4, "IDAT")) {
            ++sideChunks;
            if (bytes.startsWith(at + 4, "zTXt") || bytes.startsWith(at + 4, "iTXt") ||
                bytes.startsWith(at + 4, "iCCP"))
                ++inflatedChunks;
        }
        if (sideChunks > MostPngSideChunks || inflatedChunks > MostPngInflatedChunks)
            return std::nullopt;
        if (bytes.startsWith(at + 4, "IEND") || !bytes.has(at + 8, std::size_t(length) + 4))
            break;
        at += 12 + std::size_t(length);
    }
    return sized(bytes.big32(16), bytes.big32(20));
}

bool isJpegFrameHeader(unsigned marker)
{
    // SOF0 to SOF15 but for the tables (DHT, DAC) and the reserved JPG.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Past the entropy-coded data that follows a scan header: to the next byte
// 0xFF that starts a marker (neither a stuffed zero nor a restart marker).
std::size_t afterEntropyCodedData(const Bytes& bytes, std::size_t at)
{
    while (bytes.has(at, 2)) {
        if (bytes[at] == 0xFF) {
            const unsigned next = bytes[at + 1];
            if (next != 0x00 && (next < 0xD0 || next > 0xD7))
                return at;
            at += 2;
        } else {
            ++at;
        }
    }
    return bytes.length();
}

// The frame header's size. Every scan is counted, as the decoder finds them:
// it skips what lies between markers.
std::optional<QSize> jpegSize(const Bytes& bytes)
{
    if (!bytes.has(0, 3) || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return std::nullopt;
    std::optional<QSize> frame;
    int scans = 0;
    std::size_t at = 2;
    while (bytes.has(at, 2)) {
        if (bytes[at] != 0xFF || bytes[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        const unsigned marker = bytes[at + 1];
        at += 2;
        if (marker == 0xD9)
            break;
        if (marker == 0x01 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (!bytes.has(at, 2))
            break;
        const std::size_t length = bytes.big16(at);
        if (length < 2)
            return std::nullopt;
        if (isJpegFrameHeader(marker)) {
            if (frame || !bytes.has(at, 7))
                return std::nullopt;
            const std::uint32_t height = bytes.big16(at + 3);
            const std::uint32_t width = bytes.big16(at + 5);
            if (width == 0 || height == 0)
                return std::nullopt;
            frame = sized(width, height);
        }
        at += length;
        if (marker == 0xDA) {
            if (!frame || ++scans > MostJpegScans)
                return std::nullopt;
            at = afterEntropyCodedData(bytes, at);
        }
    }
    return frame;
}

std::size_t gifColourTableBytes(unsigned flags)
{
    return (flags & 0x80) != 0 ? 3 * (std::size_t(2) << (flags & 0x07)) : 0;
}

// Past a run of sub-blocks, each a length byte and that many bytes, up to
// the empty one; the end of the bytes when they end first.
std::size_t afterSubBlocks(const Bytes& bytes, std::size_t at)
{
    while (bytes.has(at, 1)) {
        const std::size_t length = bytes[at];
        at += 1 + length;
        if (length == 0)
            return at;
    }
    return bytes.length();
}

// The decoder's picture is the logical screen, grown to the first frame's
// size when the screen is empty: what any frame reaches counts as well.
std::optional<QSize> gifSize(const Bytes& bytes)
{
    if ((!bytes.startsWith(0, "GIF87a") && !bytes.startsWith(0, "GIF89a")) || !bytes.has(6, 7))
        return std::nullopt;
    std::uint32_t width = bytes.little16(6);
    std::uint32_t height = bytes.little16(8);
    std::size_t at = 13 + gifColourTableBytes(bytes[10]);
    while (bytes.has(at, 1)) {
        const unsigned block = bytes[at++];
        if (block == 0x21) {
            at = afterSubBlocks(bytes, at + 1);
        } else if (block == 0x2C) {
            if (!bytes.has(at, 9))
                break;
            width = std::max(width, bytes.little16(at) + bytes.little16(at + 4));
            height = std::max(height, bytes.little16(at + 2) + bytes.little16(at + 6));
            at += 9 + gifColourTableBytes(bytes[at + 8]);
            at = afterSubBlocks(bytes, at + 1);
        } else {
            break;
        }
    }
    return sized(width, height);
}

// The canvas of an extended file; otherwise the size of its one bitstream.
std::optional<QSize> webpSize(const Bytes& bytes)
{
    if (!bytes.startsWith(0, "RIFF") || !bytes.startsWith(8, "WEBP") || !bytes.has(12, 8))
        return std::nullopt;
    constexpr std::size_t payload = 20;
    if (bytes.startsWith(12, "VP8X") && bytes.has(payload, 10))
        return sized(1 + bytes.little24(payload + 4), 1 + bytes.little24(payload + 7));
    if (bytes.startsWith(12, "VP8 ") && bytes.has(payload, 10) && bytes[payload + 3] == 0x9D &&
        bytes[payload + 4] == 0x01 && bytes[payload + 5] == 0x2A)
        return sized(bytes.little16(payload + 6) & 0x3FFF, bytes.little16(payload + 8) & 0x3FFF);
    if (bytes.startsWith(12, "VP8L") && bytes.has(payload, 5) && bytes[payload] == 0x2F) {
        const std::uint32_t bits = bytes.little32(payload + 1);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QSize> decodedSize(const char* data, std::size_t size, const QByteArray& format)
{
    const QByteArray name = format.toLower();
    const Bytes bytes(data, size);
    if (name == "png")
        return pngSize(bytes);
    if (name == "jpeg" || name == "jpg")
        return jpegSize(bytes);
    if (name == "gif")
        return gifSize(bytes);
    if (name == "webp")
        return webpSize(bytes);
    return std::nullopt;
}

}  // namespace VnPictureHeaders
