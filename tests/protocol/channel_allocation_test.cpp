// A count or length read from a channel frame never drives an allocation by
// itself: frames announcing 2^28 - 1 items or bytes fail after taking no more
// than their few remaining bytes could justify.
#include "protocol/client_comm_channel.h"
#include "protocol/clipboard_channel.h"
#include "protocol/diagnostics_channel.h"
#include "protocol/multi_window_channel.h"

#include "tests/support/bytes.h"
#include "tests/support/largest_allocation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Protocol;
using TestSupport::hex;
using TestSupport::LargestAllocation;

namespace {

// Channels that only count their errors, so that recording allocates nothing.
class CountingMultiWindow : public MultiWindow::MultiWindowClientChannel {
public:
    CountingMultiWindow() : MultiWindowClientChannel("multiwindow", 1) {}
    void handleError(std::string, Byte) override { ++errors; }
    void gotCapabilities(const PackedList<Blob>&) override {}
    void gotDeleteWindow(Word) override {}
    void gotUpdateWindow(Word, MultiWindow::UpdateWindowData) override {}
    void gotActivateWindow(Word) override {}
    void gotRaiseWindow(Word) override {}
    void gotZOrder(std::vector<Word>) override {}
    void gotDesktopSync(Byte) override {}
    int errors = 0;
};

class CountingClipboard : public Clipboard::ClipboardClientChannel {
public:
    CountingClipboard() : ClipboardClientChannel("clipboard", 1) {}
    void handleError(std::string, Byte) override { ++errors; }
    void gotCapabilities(const PackedList<Blob>&) override {}
    void gotSettings(const PackedList<Blob>&) override {}
    void gotFormats(Clipboard::ClipboardIds, const PackedList<String>&) override {}
    void gotDataRequest(Clipboard::ClipboardIds, const String&) override {}
    void gotDataResponse(Clipboard::RequestStatus, Clipboard::ClipboardIds, const String&, const Blob&) override {}
    int errors = 0;
};

class CountingClientComm : public ClientComm::ClientCommClientChannel {
public:
    CountingClientComm() : ClientCommClientChannel("clientcomm", 1) {}
    void handleError(std::string, Byte) override { ++errors; }
    void gotCapabilities(const PackedList<Blob>&) override {}
    void gotSettings(const PackedList<String>&) override {}
    void gotMessage(unsigned short, BytesView, BytesView) override {}
    void gotResponse(unsigned short, BytesView) override {}
    void gotNack(unsigned short, const String&) override {}
    int errors = 0;
};

class CountingDiagnostics : public Diagnostics::DiagnosticsClientChannel {
public:
    CountingDiagnostics() : DiagnosticsClientChannel("diagnostics", 1) {}
    void handleError(std::string, Byte) override { ++errors; }
    void gotCounterNames(const PackedList<Diagnostics::CounterName>&) override {}
    void gotAverageCounter(const String&, const Diagnostics::AverageCounter&) override {}
    void gotTimerCounter(const String&, const Diagnostics::TimerCounter&) override {}
    void gotCountersFinished() override {}
    int errors = 0;
};

// Feeds one frame body and returns the largest allocation made while the
// channel decoded it; the frame must fail.
template <class Channel>
std::size_t largestAllocationDecoding(const char* body)
{
    Channel channel;
    auto frame = hex(body);
    std::size_t largest = 0;
    {
        LargestAllocation measure;
        channel.handleBytes(std::move(frame));
        largest = measure.bytes();
    }
    EXPECT_EQ(channel.errors, 1) << body;
    return largest;
}

// Room for the error text and what the few bytes after the count can hold,
// nowhere near the gigabytes a trusted count would ask for.
constexpr std::size_t bound = 256;

TEST(ChannelAllocationTest, HugeCountsAndLengthsTakeNoStorage)
{
    const char* const multiWindow[] = {
        "0A FF FF FF 7F 01 00 00 00 02 00 00 00",                             // zorder ids
        "02 07 00 00 00 00 80 00 00 00 FF FF FF 7F 00 00 00 00 01 00 01 00",  // update window rects
        "02 07 00 00 00 00 00 01 00 00 FF FF FF 7F 00 00 00",                 // update window icons
        "02 07 00 00 00 00 08 00 00 00 FF FF FF 7F 61 62",                    // update window title
        "00 FF FF FF 7F 00 00 00",                                            // capabilities
    };
    for (const char* body : multiWindow)
        EXPECT_LE(largestAllocationDecoding<CountingMultiWindow>(body), bound) << body;

    const char* const clipboard[] = {
        "03 00 FF FF FF 7F 00 00 00",  // formats
        "05 01 00 00 FF FF FF 7F 61",  // data response blob
        "04 00 FF FF FF 7F 61 62",     // data request format
        "02 FF FF FF 7F 00 00",        // settings
    };
    for (const char* body : clipboard)
        EXPECT_LE(largestAllocationDecoding<CountingClipboard>(body), bound) << body;

    const char* const clientComm[] = {
        "02 01 FF FF FF 7F 61",     // settings type name
        "03 01 00 FF FF FF 7F 61",  // message type
        "04 01 00 FF FF FF 7F 61",  // response payload
        "01 FF FF FF 7F 00 00",     // capabilities
    };
    for (const char* body : clientComm)
        EXPECT_LE(largestAllocationDecoding<CountingClientComm>(body), bound) << body;

    const char* const diagnostics[] = {
        "02 FF FF FF 7F 01 00 00 00 00",              // counter names
        "03 FF FF FF 7F 01 00 00 00 00 00",           // counters
        "03 01 01 00 00 00 01 FF FF FF 7F 01 02 03",  // counter value
    };
    for (const char* body : diagnostics)
        EXPECT_LE(largestAllocationDecoding<CountingDiagnostics>(body), bound) << body;
}

}  // namespace
