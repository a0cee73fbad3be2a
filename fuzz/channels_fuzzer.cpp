// Feeds arbitrary frames to the five client channels. The first byte picks
// the channel; the rest is a run of frames, each a length byte followed by
// that many bytes (the last frame takes whatever is left), so that what one
// frame leaves behind (the diagnostics names) meets the frames after it.
#include "fuzz/channel_sinks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

using namespace Protocol;
using namespace FuzzSupport;

namespace {

std::unique_ptr<Channel> makeChannel(std::uint8_t selector)
{
    switch (selector % 5) {
        case 0:
            return std::make_unique<MultiWindowSink>();
        case 1:
            return std::make_unique<ClipboardSink>();
        case 2:
            return std::make_unique<ClientCommSink>();
        case 3:
            return std::make_unique<DiagnosticsSink>();
        default:
            return std::make_unique<MagellanSink>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto channel = makeChannel(data[0]);
    const std::uint8_t* current = data + 1;
    const std::uint8_t* const end = data + size;
    while (current != end) {
        const std::size_t length = *current++;
        const std::size_t take = std::min<std::size_t>(length, static_cast<std::size_t>(end - current));
        channel->handleBytes(std::vector<char>(current, current + take));
        current += take;
    }
    return 0;
}
