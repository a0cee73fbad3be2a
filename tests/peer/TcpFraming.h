#pragma once

// The TCP transport's framing: every frame is preceded by its length as an
// unsigned LEB128 number of at most four bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Peer {

std::vector<char> lengthPrefix(std::uint32_t length);

// Cuts a received byte stream into frames. Bytes arrive in any pieces; a
// frame that has not fully arrived is kept until the rest comes. Memory grows
// with the bytes received, never with a length read from the stream.
class TcpFrameReader {
public:
    enum class Result {
        NeedMore,  // no complete frame buffered
        Frame,     // `frame` holds the next frame (possibly empty)
        Broken,    // four prefix bytes all carry bit 7: the stream cannot be read
    };

    void append(const char* data, std::size_t size);
    Result next(std::vector<char>& frame);
    std::size_t buffered() const { return buffer.size() - consumed; }

private:
    std::vector<char> buffer;
    std::size_t consumed = 0;
};

}  // namespace Peer
