#pragma once

// RLGR3 entropy encoder for tests, benchmarks and the test peer, written from
// the RemoteFX (MS-RDPRFX) RLGR encoder description. The codec itself has no
// encoder.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {

// Appends bits most significant first, the order the decoder reads them.
class BitWriter {
public:
    void write(std::uint32_t value, unsigned count);  // the low `count` bits of value
    void writeRepeated(bool bit, std::uint64_t count);
    void append(const BitWriter& other);
    void padTo(std::uint64_t bitCount);  // zero bits up to bitCount

    std::uint64_t bitCount() const { return bits; }
    // The bytes written so far; the unused low bits of the last byte are 0.
    const std::vector<char>& bytes() const { return data; }

private:
    void put(bool bit);

    std::vector<char> data;
    std::uint64_t bits = 0;
};

// One RLGR3 stream of `count` values.
//
// The MS-RDPRFX encoder leaves the last zero of a run that ends the input out
// of the run and writes nothing for it; a decoder that always produces its
// full count reads that zero as 1. So a run that ends the input counts every
// zero and is closed by a sign bit and a zero code, which the decoder reads
// and drops: the stream decodes to exactly the values given, and bitCount()
// is exactly what the decoder consumes.
BitWriter encodeRlgr3(const std::int16_t* values, std::size_t count);

}  // namespace TestSupport
