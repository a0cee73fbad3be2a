#include "protocol/codec_negotiation.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

using namespace Protocol;
using TestSupport::hex;

namespace {

// Which of the codecs 2 to 7 a granted capability blob grants.
TEST(CodecNegotiationTest, GrantedCodecsOfACapability)
{
    struct Case {
        const char* blob;
        std::string granted;
    } const cases[] = {
        {"02", "2"},
        {"03", "3"},
        {"02 04", "2"},             // bytes after the id change nothing
        {"04 03 04 05 06", "456"},  // Rfx7 only through its own id or the list
        {"04 02 02 07", "27"},      // what the connection offers
        {"04 06 02 03 04 05 06 07", "234567"},
        {"04 03 04 05 06 FF 01", "456"},  // bytes after the inner Blob are ignored
        {"04 05 04", ""},                 // the inner Blob runs past the end
        {"04", ""},
        {"04 00", ""},
        {"04 80", ""},
        {"01", ""},  // the password capability grants no codec
        {"01 01 02", ""},
        {"07", ""},  // codecs 4 to 7 have no capability of their own
        {"05", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string granted;
        for (Byte codec = 2; codec <= 7; ++codec) {
            if (codecNegotiated(hex(c.blob), codec))
                granted += std::to_string(codec);
        }
        EXPECT_EQ(granted, c.granted) << "blob " << c.blob;
    }
}

}  // namespace
