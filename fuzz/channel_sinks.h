/*
 * Runs the decoding of the channel base classes with no application behind it. A fuzz target
 * passes bytes to handleBytes, which these classes leave to their bases, and the decoded values
 * end in the got... overrides. Those drop their arguments and send nothing back, so state that
 * lasts between frames lives in the base object alone. Only the multi-window sink looks at what it
 * receives.
 */
#pragma once

// The five client channels with callbacks that keep nothing, for the fuzz
// targets. The multi-window sink checks every member an update carries, so a
// check that fires wrongly crashes the run.
#include "protocol/client_comm_channel.h"
#include "protocol/clipboard_channel.h"
#include "protocol/diagnostics_channel.h"
#include "protocol/magellan_channel.h"
#include "protocol/multi_window_channel.h"

#include <list>
#include <string>
#include <vector>

namespace FuzzSupport {

using namespace Protocol;

class MultiWindowSink : public MultiWindow::MultiWindowClientChannel {
public:
    // With no arguments this gives a standalone channel; the machine fuzzer passes the name and
    // number it opens the channel under. The sinks share the default number 1, which cannot clash
    // while a target makes one of them per input.
    explicit MultiWindowSink(std::string name = "multiwindow", Byte number = 1)
        : MultiWindowClientChannel(std::move(name), number)
    {
    }
    void gotCapabilities(const PackedList<Blob>&) override {}
    void gotDeleteWindow(Word) override {}
    // Every member the update carries must pass its check.
    void gotUpdateWindow(Word, MultiWindow::UpdateWindowData data) override
    {
        // The loop ends when the single set bit is shifted out of the type and leaves 0, so each
        // possible bit is tried, whatever the width of OptionalFields. Fields of 5 give check(1),
        // check(4) and then check(5) below.
        for (MultiWindow::UpdateWindowData::OptionalFields bit = 1; bit != 0; bit <<= 1) {
            if (data.fields & bit)
                data.check(bit);
        }
        // The combined mask goes through the same check as the single bits. With no fields set the
        // loop checks nothing, and this still runs with 0.
        data.check(data.fields);
    }
    void gotActivateWindow(Word) override {}
    void gotRaiseWindow(Word) override {}
    void gotZOrder(std::vector<Word>) override {}
    void gotDesktopSync(Byte) override {}
};

class ClipboardSink : public Clipboard::ClipboardClientChannel {
public:
    explicit ClipboardSink(std::string name = "clipboard", Byte number = 1)
        : ClipboardClientChannel(std::move(name), number)
    {
    }
    void gotCapabilities(const PackedList<Blob>&) override {}
    void gotSettings(const PackedList<Blob>&) override {}
    void gotFormats(Clipboard::ClipboardIds, const PackedList<String>&) override {}
    void gotDataRequest(Clipboard::ClipboardIds, const String&) override {}
    void gotDataResponse(Clipboard::RequestStatus, Clipboard::ClipboardIds, const String&, const Blob&) override {}
};

class ClientCommSink : public ClientComm::ClientCommClientChannel {
public:
    explicit ClientCommSink(std::string name = "clientcomm", Byte number = 1)
        : ClientCommClientChannel(std::move(name), number)
    {
    }
    void gotCapabilities(const PackedList<Blob>&) override {}
    void gotSettings(const PackedList<String>&) override {}
    void gotMessage(unsigned short, BytesView, BytesView) override {}
    void gotResponse(unsigned short, BytesView) override {}
    void gotNack(unsigned short, const String&) override {}
};

// Counter names from one frame affect how later frames decode, so one object has to take the whole
// run of frames; a fresh sink per frame would lose that.
class DiagnosticsSink : public Diagnostics::DiagnosticsClientChannel {
public:
    explicit DiagnosticsSink(std::string name = "diagnostics", Byte number = 1)
        : DiagnosticsClientChannel(std::move(name), number)
    {
    }
    void gotCounterNames(const PackedList<Diagnostics::CounterName>&) override {}
    void gotAverageCounter(const String&, const Diagnostics::AverageCounter&) override {}
    void gotTimerCounter(const String&, const Diagnostics::TimerCounter&) override {}
    void gotCountersFinished() override {}
};

class MagellanSink : public Magellan::MagellanClientChannel {
public:
    explicit MagellanSink(std::string name = "magellan", Byte number = 1)
        : MagellanClientChannel(std::move(name), number)
    {
    }
    void gotReady() override {}
};

}  // namespace FuzzSupport
