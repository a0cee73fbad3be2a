// The TCP transport's framing, which the client and the test peer share.

#include "protocol/frame_stream.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Protocol;
using TestSupport::concat;
using TestSupport::hex;
using TestSupport::toHex;

namespace {

TEST(FrameStream, PrefixIsLeb128)
{
    EXPECT_EQ(toHex(lengthPrefix(0)), "00");
    EXPECT_EQ(toHex(lengthPrefix(127)), "7F");
    EXPECT_EQ(toHex(lengthPrefix(128)), "80 01");
    EXPECT_EQ(toHex(lengthPrefix(16384)), "80 80 01");
    EXPECT_EQ(toHex(lengthPrefix(268435455)), "FF FF FF 7F");
}

// Takes frames until next() returns something else and hands that result back through last, so the
// caller can tell NeedMore from Broken. Each frame becomes text before frame is filled again.
std::vector<std::string> readAll(FrameStreamReader& reader, FrameStreamReader::Result& last)
{
    std::vector<std::string> out;
    FrameStreamReader::FrameView frame;
    while ((last = reader.next(frame)) == FrameStreamReader::Result::Frame)
        out.push_back(toHex(std::vector<char>(frame.data, frame.data + frame.size)));
    return out;
}

TEST(FrameStream, ReaderCutsAStreamWhateverThePieces)
{
    // A 128-byte frame (two prefix bytes), an empty frame, a 2-byte frame.
    std::vector<char> payload(128, 0x11);
    const auto stream = concat({hex("80 01"), payload, hex("00"), hex("02 AB CD")});
    // The stream is 2 + 128 + 1 + 3 = 134 bytes. Pieces of 1 split the prefix 80 01. Pieces of 3
    // put the last payload byte, the empty frame and the next prefix together, and leave a final
    // piece of 2, which std::min cuts to size.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        FrameStreamReader reader;
        std::vector<std::string> frames;
        FrameStreamReader::Result last = FrameStreamReader::Result::NeedMore;
        for (std::size_t offset = 0; offset < stream.size(); offset += piece) {
            reader.append(stream.data() + offset, std::min(piece, stream.size() - offset));
            const auto got = readAll(reader, last);
            frames.insert(frames.end(), got.begin(), got.end());
            EXPECT_EQ(last, FrameStreamReader::Result::NeedMore);
        }
        ASSERT_EQ(frames.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(frames[0], toHex(payload));
        EXPECT_EQ(frames[1], "");
        EXPECT_EQ(frames[2], "AB CD");
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(FrameStream, FourPrefixBytesWithBitSevenBreakTheStream)
{
    FrameStreamReader reader;
    FrameStreamReader::FrameView frame;
    // Three continuing bytes could still be completed by a fourth, so the reader waits. A fourth
    // with bit 7 set settles it at once, without any payload.
    reader.append("\x80\x80\x80", 3);
    EXPECT_EQ(reader.next(frame), FrameStreamReader::Result::NeedMore);
    reader.append("\x80", 1);
    EXPECT_EQ(reader.next(frame), FrameStreamReader::Result::Broken);

    // The largest length waits for its bytes; they are never reserved ahead.
    FrameStreamReader large;
    large.append("\xFF\xFF\xFF\x7F\x01", 5);
    EXPECT_EQ(large.next(frame), FrameStreamReader::Result::NeedMore);
    // Four prefix bytes and one payload byte: the prefix still counts as buffered while its frame
    // is incomplete.
    EXPECT_EQ(large.buffered(), 5u);
}

}  // namespace
