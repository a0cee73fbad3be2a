#include "protocol/frame_stream.h"

#include "protocol/field_codec.h"

namespace Protocol {

namespace {

// What the consumed front of the buffer may grow to before it is dropped
// while a frame is still incomplete.
constexpr std::size_t CompactionThreshold = 4096;

// The longest prefix: four bytes of seven bits each.
constexpr std::size_t LongestPrefix = 4;

}  // namespace

std::vector<char> lengthPrefix(std::uint32_t length)
{
    std::vector<char> prefix;
    auto writer = makeWriter(prefix);
    writeLength(writer, length);
    return prefix;
}

void FrameStreamReader::append(const char* data, std::size_t size)
{
    // Drop what was handed out before the buffer grows again; the frames
    // handed out so far are no longer valid from here on.
    if (consumed > 0 && consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
    } else if (consumed > CompactionThreshold && consumed * 2 > buffer.size()) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumed = 0;
    }
    buffer.insert(buffer.end(), data, data + size);
}

FrameStreamReader::Result FrameStreamReader::next(FrameView& frame)
{
    auto reader = makeReader(buffer.cbegin() + static_cast<std::ptrdiff_t>(consumed), buffer.cend());
    const std::size_t available = reader.remaining();
    std::uint32_t length = 0;
    if (!readLength(reader, length))
        // Short of four bytes the prefix may still end; from four on it cannot.
        return available >= LongestPrefix ? Result::Broken : Result::NeedMore;
    if (reader.remaining() < length)
        return Result::NeedMore;
    const std::size_t start = buffer.size() - reader.remaining();
    frame.data = buffer.data() + start;
    frame.size = length;
    consumed = start + length;
    return Result::Frame;
}

}  // namespace Protocol
