#pragma once

// Layout of one input of the connection fuzzer, shared with its seed
// generator: [mode][channels][grants][stream]
//
//   mode      bits 0-1: where the session stands before the stream (Start);
//             bit 2: the controller runs rootless;
//             bit 3: the stream arrives over TCP, in pieces of
//             pieceSize(mode) bytes; otherwise each of its frames is one
//             WebSocket message;
//             bits 4-7: the piece size.
//   channels  bit n: the channel ChannelNames[n] is requested; once the
//             session is established it is also opened, with number n + 1.
//   grants    what the server grants in the handshake of an established
//             start (Grant bits).
//   stream    frames, each preceded by its LEB128 length, as on TCP; as
//             WebSocket messages a length beyond the input takes the rest.

#include <cstddef>
#include <cstdint>

namespace ConnectionFuzz {

enum Start : std::uint8_t {
    BeforeConnect = 0,  // the machine's Initial state
    IdentitySent = 1,   // as once the socket has connected
    Established = 2,    // after a whole handshake, and the channels opened
    EstablishedDrawingImmediately = 3,
};

constexpr std::uint8_t StartBits = 0x03;
constexpr std::uint8_t Rootless = 0x04;
constexpr std::uint8_t OverTcp = 0x08;

// 1 to 1456 bytes: from single bytes to pieces of a few frames.
inline std::size_t pieceSize(std::uint8_t mode)
{
    return std::size_t(mode >> 4) * 97 + 1;
}

inline std::uint8_t pieceBits(unsigned pieceIndex)
{
    return std::uint8_t((pieceIndex & 0x0F) << 4);
}

// In the order the controller asks for them, which is also the order of the
// numbers the test peer gives them.
constexpr const char* ChannelNames[] = {"multiwindow", "clipboard", "magellan", "diagnostics", "clientcomm"};
constexpr std::uint8_t AllChannels = 0x1F;

enum Grant : std::uint8_t {
    GrantRfx7 = 0x01,
    GrantRfx7Progressive = 0x02,
    GrantJpeg = 0x04,
    GrantPng = 0x08,
    GrantGif = 0x10,
    GrantWebP = 0x20,
    GrantPassword = 0x40,
};
constexpr std::uint8_t AllGrants = 0x7F;

constexpr std::size_t HeaderBytes = 3;

}  // namespace ConnectionFuzz
