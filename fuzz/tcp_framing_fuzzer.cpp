// The test peer's TCP frame reader over arbitrary streams in arbitrary
// pieces: the frames it hands out, prefixed again, never take more room than
// the bytes they came from, and a broken stream stays broken.
#include "tests/peer/TcpFraming.h"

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

    Peer::TcpFrameReader reader;
    std::vector<char> rebuilt;
    std::vector<char> frame;
    bool broken = false;
    for (std::size_t offset = 0; offset < length && !broken; offset += piece) {
        reader.append(stream + offset, offset + piece < length ? piece : length - offset);
        for (;;) {
            const auto result = reader.next(frame);
            if (result == Peer::TcpFrameReader::Result::NeedMore)
                break;
            if (result == Peer::TcpFrameReader::Result::Broken) {
                broken = true;
                break;
            }
            const auto prefix = Peer::lengthPrefix(static_cast<std::uint32_t>(frame.size()));
            rebuilt.insert(rebuilt.end(), prefix.begin(), prefix.end());
            rebuilt.insert(rebuilt.end(), frame.begin(), frame.end());
        }
    }
    // Prefixes in the input may be longer than needed (80 00 reads as 0).
    if (rebuilt.size() + reader.buffered() > length)
        std::abort();
    if (broken && reader.next(frame) != Peer::TcpFrameReader::Result::Broken)
        std::abort();
    return 0;
}
