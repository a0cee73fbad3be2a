/*
 * Turns a length into its prefix bytes and, in the other direction, cuts whole frames out of the
 * bytes that append() has stored and next() has not yet consumed.
 */
#include "tests/peer/TcpFraming.h"

#include <iterator>

namespace Peer {

std::vector<char> lengthPrefix(std::uint32_t length)
{
    std::vector<char> prefix;
    // The body runs at least once, so 0 gives a single zero byte; 300 gives AC 02.
    do {
        auto byte = static_cast<unsigned char>(length & 0x7Fu);
        length >>= 7;
        if (length != 0)
            byte |= 0x80u;
        prefix.push_back(static_cast<char>(byte));
    } while (length != 0);
    return prefix;
}

void TcpFrameReader::append(const char* data, std::size_t size)
{
    // Drop what was handed out before the buffer grows again.
    if (consumed > 0 && consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
    } else if (consumed > 4096 && consumed * 2 > buffer.size()) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumed = 0;
    }
    buffer.insert(buffer.end(), data, data + size);
}

TcpFrameReader::Result TcpFrameReader::next(std::vector<char>& frame)
{
    std::uint32_t length = 0;
    // consumed moves only with a complete frame, so after NeedMore the prefix is parsed again from
    // its first byte.
    std::size_t position = consumed;
    for (unsigned shift = 0;; shift += 7) {
        if (shift == 28)
            return Result::Broken;
        if (position == buffer.size())
            return Result::NeedMore;
        const auto byte = static_cast<unsigned char>(buffer[position++]);
        length |= static_cast<std::uint32_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80u) == 0)
            break;
    }
    // position never passes the buffer's end, so this subtraction cannot wrap, whatever length was
    // announced.
    if (buffer.size() - position < length)
        return Result::NeedMore;
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(position);
    frame.assign(first, first + static_cast<std::ptrdiff_t>(length));
    consumed = position + length;
    return Result::Frame;
}

}  // namespace Peer
