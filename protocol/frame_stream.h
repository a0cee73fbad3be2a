#pragma once

// The framing of the TCP transport: every frame is preceded by its length as
// a Length (unsigned LEB128, at most four bytes). Both ends of the protocol
// use this one reader and writer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Protocol {

// The largest frame a four-byte prefix can announce; no transport takes a
// larger one.
constexpr std::uint32_t LargestFrame = (std::uint32_t(1) << 28) - 1;

// The prefix that goes before a frame of `length` bytes.
std::vector<char> lengthPrefix(std::uint32_t length);

// Cuts a received byte stream into frames. Bytes arrive in any pieces; a
// frame that has not fully arrived is kept until the rest comes. Memory grows
// with the bytes received, never with a length read from the stream.
class FrameStreamReader {
public:
    enum class Result {
        NeedMore,  // no complete frame buffered
        Frame,     // the next frame, possibly empty
        Broken,    // four prefix bytes all carry bit 7: the stream cannot be read
    };

    // A frame inside the reader's buffer, valid until the next append().
    struct FrameView {
        const char* data = nullptr;
        std::size_t size = 0;
    };

    void append(const char* data, std::size_t size);
    // Takes the next complete frame off the stream. A broken stream stays
    // broken: every later call says so again.
    Result next(FrameView& frame);
    // The bytes received and not yet handed out as frames.
    std::size_t buffered() const { return buffer.size() - consumed; }

private:
    std::vector<char> buffer;
    std::size_t consumed = 0;
};

}  // namespace Protocol
