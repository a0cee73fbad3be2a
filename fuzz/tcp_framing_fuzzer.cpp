// The TCP frame reader that the client and the test peer share, over
// arbitrary streams in arbitrary pieces: the frames it hands out, prefixed
// again, never take more room than the bytes they came from, and a broken
// stream stays broken.
#include "protocol/frame_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const auto* stream = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    Protocol::FrameStreamReader reader;
    Protocol::FrameStreamReader::FrameView frame;
    std::vector<char> rebuilt;
    bool broken = false;
    for (std::size_t offset = 0; offset < length && !broken; offset += piece) {
        reader.append(stream + offset, offset + piece < length ? piece : length - offset);
        for (;;) {
            const auto result = reader.next(frame);
            if (result == Protocol::FrameStreamReader::Result::NeedMore)
                break;
            if (result == Protocol::FrameStreamReader::Result::Broken) {
                broken = true;
                break;
            }
            const auto prefix = Protocol::lengthPrefix(static_cast<std::uint32_t>(frame.size));
            rebuilt.insert(rebuilt.end(), prefix.begin(), prefix.end());
            rebuilt.insert(rebuilt.end(), frame.data, frame.data + frame.size);
        }
    }
    // Prefixes in the input may be longer than needed (80 00 reads as 0).
    if (rebuilt.size() + reader.buffered() > length)
        std::abort();
    if (broken && reader.next(frame) != Protocol::FrameStreamReader::Result::Broken)
        std::abort();
    return 0;
}
