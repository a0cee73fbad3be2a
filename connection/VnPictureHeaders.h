#pragma once

// What an image file from the wire costs to decode, read from its own
// headers before any decoder sees it. Decoders allocate from sizes other
// than those they report (a GIF's picture is its logical screen, a WebP's
// its canvas) and some work far longer than their bytes suggest (a
// progressive JPEG decodes the whole picture once a scan): both are bounded
// here, and bytes that are not the stated format are refused outright.

#include <QByteArray>
#include <QSize>

#include <cstddef>
#include <optional>

namespace VnPictureHeaders {

// More scans than libjpeg's own progressive scripts use (at most 18, for
// four components) with room for other encoders'; each scan costs a pass
// over the whole picture, however few bytes it has.
constexpr int MostJpegScans = 32;
// Chunks of a PNG besides its image data: a picture carries a dozen at most.
constexpr int MostPngSideChunks = 32;
// Of those, the ones that are inflated when the header is read (compressed
// text and the colour profile), up to megabytes each.
constexpr int MostPngInflatedChunks = 2;

// The size of the picture a decoder of `format` ("PNG", "JPEG", "GIF" or
// "WEBP", any case) makes of these bytes; none when they are not that format,
// their headers are broken, or decoding them would take more work than their
// size allows.
std::optional<QSize> decodedSize(const char* data, std::size_t size, const QByteArray& format);

}  // namespace VnPictureHeaders
