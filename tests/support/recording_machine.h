#pragma once

// A protocol machine that records what it is told: every callback with its
// arguments (as text, in call order), every frame it is asked to send (as
// hex), every error (text, code and the state while it was reported). The
// connection and channel tests reuse it as the machine behind forwarders.
//
// Recording is thread-safe: frames and errors may arrive from any thread, as
// they do from a connection's senders. Read the records once the threads that
// send have finished (or accept a snapshot).

#include "protocol/client_machine.h"

#include "tests/support/bytes.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct RecordedError {
    std::string text;
    Protocol::Byte code = 0;
    Protocol::ClientMachine::States state = Protocol::ClientMachine::Initial;  // while handleError ran

    bool operator==(const RecordedError& other) const
    {
        return text == other.text && code == other.code && state == other.state;
    }
};

inline std::ostream& operator<<(std::ostream& out, const RecordedError& error)
{
    return out << '"' << error.text << "\" " << int(error.code) << " in state " << int(error.state);
}

// ----- argument formats used in the call records

inline std::string formatBlobs(const Protocol::PackedList<Protocol::Blob>& blobs)
{
    std::string out = "[";
    for (const auto& blob : blobs)
        out += (out.size() > 1 ? ", " : "") + toHex(blob);
    return out + "]";
}

inline std::string formatRects(const std::vector<Protocol::Rect>& rects)
{
    std::string out = "[";
    for (const auto& r : rects) {
        out += (out.size() > 1 ? ", " : "") + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
               std::to_string(r.width) + " " + std::to_string(r.height);
    }
    return out + "]";
}

inline std::string formatPoint(const Protocol::Point& p)
{
    return "(" + std::to_string(p.x) + " " + std::to_string(p.y) + ")";
}

inline std::string formatTiles(const Protocol::PackedList<Protocol::Tile>& tiles)
{
    std::string out = "[";
    for (const auto& tile : tiles)
        out += (out.size() > 1 ? ", " : "") + formatPoint(tile.position) + " " + toHex(tile.data);
    return out + "]";
}

// Ten quantisation values as one run of hex digits: "0102030405060708090A".
inline std::string formatQuant(const Protocol::Rfx7UpdateMessage::Quantisation& quant)
{
    std::string out;
    for (auto value : quant)
        out += toHex({static_cast<char>(value)});
    return out;
}

class RecordingMachine : public Protocol::ClientMachine {
public:
    using ChannelFactory =
        std::function<std::shared_ptr<Protocol::Channel>(const std::string& name, Protocol::Byte number)>;

    explicit RecordingMachine(std::string clientName = "Varno") : ClientMachine(std::move(clientName)) {}
    // Forwarders on other threads must not reach the records while they go.
    ~RecordingMachine() override { detachForwarders(); }

    // Feeds one frame over constant bytes, as a WebSocket message arrives.
    void feed(const std::vector<char>& frame)
    {
        handleInput(Protocol::makeReader(frame.data(), frame.data() + frame.size()));
    }
    void feedHex(const std::string& text) { feed(hex(text)); }

    // How gotChannelOpen answers; without a factory every channel is refused.
    ChannelFactory channelFactory;

    // Appends a line to the call records, for channels that want their own
    // calls ordered among the machine's.
    void note(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls_.push_back(std::move(line));
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls_;
    }
    std::vector<std::string> sent() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent_;
    }
    std::vector<RecordedError> errors() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors_;
    }
    void clearRecords()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls_.clear();
        sent_.clear();
        errors_.clear();
    }

    // ----- the machine's operations

    void sendBytes(std::vector<char> frame) override
    {
        auto text = toHex(frame);
        std::lock_guard<std::mutex> lock(mutex);
        sent_.push_back(std::move(text));
    }
    void handleError(std::string text, Protocol::Byte code) override
    {
        const States now = state;
        std::lock_guard<std::mutex> lock(mutex);
        errors_.push_back({std::move(text), code, now});
    }
    void gotDisconnect(std::string reason, Protocol::Byte code) override
    {
        note("gotDisconnect(\"" + reason + "\", " + std::to_string(code) + ")");
    }
    void gotServerIdentity(Protocol::Byte version, std::string name) override
    {
        note("gotServerIdentity(" + std::to_string(version) + ", \"" + name + "\")");
    }
    void gotNegotiatedCapabilities(Protocol::PackedList<Protocol::Blob> capabilities) override
    {
        note("gotNegotiatedCapabilities(" + formatBlobs(capabilities) + ")");
    }
    void gotSettings(Protocol::PackedList<Protocol::Blob> settings) override
    {
        note("gotSettings(" + formatBlobs(settings) + ")");
    }
    std::shared_ptr<Protocol::Channel> gotChannelOpen(std::string name, Protocol::Byte number) override
    {
        note("gotChannelOpen(\"" + name + "\", " + std::to_string(number) + ")");
        return channelFactory ? channelFactory(name, number) : nullptr;
    }
    void gotChannelClose(std::string name, Protocol::Byte number) override
    {
        note("gotChannelClose(\"" + name + "\", " + std::to_string(number) + ")");
    }
    void gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override
    {
        note("gotSurfaceCreate(" + std::to_string(surface) + ", " + std::to_string(width) + ", " +
             std::to_string(height) + ")");
    }
    void gotSurfaceDestroy(Protocol::Word surface) override
    {
        note("gotSurfaceDestroy(" + std::to_string(surface) + ")");
    }
    void gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override
    {
        note("gotSurfaceResize(" + std::to_string(surface) + ", " + std::to_string(width) + ", " +
             std::to_string(height) + ")");
    }
    void gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word destination,
                        Protocol::Point offset) override
    {
        note("gotSurfaceCopy(" + std::to_string(source) + ", " + formatRects(rects) + ", " +
             std::to_string(destination) + ", " + formatPoint(offset) + ")");
    }
    void gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCr, std::vector<Protocol::Rect> rects,
                            Protocol::PackedList<Protocol::Tile> tiles, bool progressive) override
    {
        note("gotRfx7SurfaceBits(" + std::to_string(surface) + ", " + formatQuant(quantY) + ", " +
             formatQuant(quantCb) + ", " + formatQuant(quantCr) + ", " + formatRects(rects) + ", " +
             formatTiles(tiles) + ", " + (progressive ? "progressive" : "plain") + ")");
    }
    void gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface, std::vector<Protocol::Rect> rects,
                                  Protocol::PackedList<Protocol::Tile> tiles) override
    {
        note("gotImageCodecSurfaceBits(" + std::to_string(codec) + ", " + std::to_string(surface) + ", " +
             formatRects(rects) + ", " + formatTiles(tiles) + ")");
    }
    void gotSurfaceFrameBegin(std::uint16_t frame) override
    {
        note("gotSurfaceFrameBegin(" + std::to_string(frame) + ")");
    }
    void gotSurfaceFrameEnd(std::uint16_t frame) override { note("gotSurfaceFrameEnd(" + std::to_string(frame) + ")"); }
    void gotNetworkDetectBegin() override { note("gotNetworkDetectBegin()"); }
    void gotNetworkDetectEnd(std::uint64_t value) override
    {
        note("gotNetworkDetectEnd(" + std::to_string(value) + ")");
    }
    void gotPointerCreate(Protocol::Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY,
                          std::vector<char> image) override
    {
        note("gotPointerCreate(" + std::to_string(id) + ", " + std::to_string(hotspotX) + ", " +
             std::to_string(hotspotY) + ", [" + toHex(image) + "])");
    }
    void gotPointerHide() override { note("gotPointerHide()"); }
    void gotPointerPositionUpdate(std::uint16_t x, std::uint16_t y) override
    {
        note("gotPointerPositionUpdate(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    }
    void gotPointerSetCachedPointer(Protocol::Byte id) override
    {
        note("gotPointerSetCachedPointer(" + std::to_string(id) + ")");
    }
    void gotPointerSetSystemPointer() override { note("gotPointerSetSystemPointer()"); }

private:
    mutable std::mutex mutex;
    std::vector<std::string> calls_;
    std::vector<std::string> sent_;
    std::vector<RecordedError> errors_;
};

// A channel that records the frames routed to it and its `closed` call, in
// its own list and, when given a machine, among the machine's call records
// ("channel 3: 01 02", "channel 3: closed").
class RecordingChannel : public Protocol::Channel {
public:
    // A machine given as `log` must outlive the channel.
    RecordingChannel(std::string name, Protocol::Byte number, RecordingMachine* log = nullptr)
        : Channel(std::move(name), number), log(log)
    {
    }

    void handleBytes(std::vector<char> bytes) override { record(toHex(bytes)); }
    void closed() override { record("closed"); }

    std::vector<std::string> received() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received_;
    }

private:
    void record(std::string line)
    {
        if (log)
            log->note("channel " + std::to_string(number) + ": " + line);
        std::lock_guard<std::mutex> lock(mutex);
        received_.push_back(std::move(line));
    }

    RecordingMachine* const log;
    mutable std::mutex mutex;
    std::vector<std::string> received_;
};

}  // namespace TestSupport
