// Feeds arbitrary frames to the five client channels. The first byte picks
// the channel; the rest is a run of frames, each a length byte followed by
// that many bytes (the last frame takes whatever is left), so that what one
// frame leaves behind (the diagnostics names) meets the frames after it.
#include "protocol/client_comm_channel.h"
#include "protocol/clipboard_channel.h"
#include "protocol/diagnostics_channel.h"
#include "protocol/magellan_channel.h"
#include "protocol/multi_window_channel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

using namespace Protocol;

namespace {

class MultiWindowSink : public MultiWindow::MultiWindowClientChannel {
public:
    MultiWindowSink() : MultiWindowClientChannel("multiwindow", 1) {}
    void gotCapabilities(const std::list<Blob>&) override {}
    void gotDeleteWindow(Word) override {}
    // Every member the update carries must pass its check.
    void gotUpdateWindow(Word, const MultiWindow::UpdateWindowData& data) override
    {
        for (MultiWindow::UpdateWindowData::OptionalFields bit = 1; bit != 0; bit <<= 1) {
            if (data.fields & bit)
                data.check(bit);
        }
        data.check(data.fields);
    }
    void gotActivateWindow(Word) override {}
    void gotRaiseWindow(Word) override {}
    void gotZOrder(const std::vector<Word>&) override {}
    void gotDesktopSync(Byte) override {}
};

class ClipboardSink : public Clipboard::ClipboardClientChannel {
public:
    ClipboardSink() : ClipboardClientChannel("clipboard", 1) {}
    void gotCapabilities(const std::list<Blob>&) override {}
    void gotSettings(const std::list<Blob>&) override {}
    void gotFormats(Clipboard::ClipboardIds, const std::list<String>&) override {}
    void gotDataRequest(Clipboard::ClipboardIds, const String&) override {}
    void gotDataResponse(Clipboard::RequestStatus, Clipboard::ClipboardIds, const String&, const Blob&) override {}
};

class ClientCommSink : public ClientComm::ClientCommClientChannel {
public:
    ClientCommSink() : ClientCommClientChannel("clientcomm", 1) {}
    void gotCapabilities(const std::list<Blob>&) override {}
    void gotSettings(const std::list<String>&) override {}
    void gotMessage(unsigned short, const String&, const Blob&) override {}
    void gotResponse(unsigned short, const Blob&) override {}
    void gotNack(unsigned short, const String&) override {}
};

class DiagnosticsSink : public Diagnostics::DiagnosticsClientChannel {
public:
    DiagnosticsSink() : DiagnosticsClientChannel("diagnostics", 1) {}
    void gotCounterNames(const std::list<Diagnostics::CounterName>&) override {}
    void gotAverageCounter(const String&, const Diagnostics::AverageCounter&) override {}
    void gotTimerCounter(const String&, const Diagnostics::TimerCounter&) override {}
    void gotCountersFinished() override {}
};

class MagellanSink : public Magellan::MagellanClientChannel {
public:
    MagellanSink() : MagellanClientChannel("magellan", 1) {}
    void gotReady() override {}
};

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
