#pragma once

#include "protocol/capabilities_message.h"
#include "protocol/channel.h"
#include "protocol/channel_close_request_message.h"
#include "protocol/channel_open_message.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/disconnect_message.h"
#include "protocol/field_codec.h"
#include "protocol/frame.h"
#include "protocol/identity_message.h"
#include "protocol/ids.h"
#include "protocol/pointer_create_message.h"
#include "protocol/settings_message.h"
#include "protocol/surface_bits_message.h"
#include "protocol/surface_copy_message.h"
#include "protocol/types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Protocol {

// The client end of the control channel. It decodes every frame the
// transport delivers, routes the frames of open channels to their channel
// objects, keeps the handshake state and the channel table, and turns every
// event into a call of one of its virtual operations. Outgoing frames go to
// the virtual sendBytes. It owns no socket, thread or timer.
//
// Threads: handleInput, the handlers and every callback run on one thread
// (the connection's), which alone changes the fields below apart from
// `state`. The senders other than requestCloseChannel read nothing but
// `state` and may run on any thread, so sendBytes must accept calls from any
// thread.
class ClientMachine {
public:
    enum States : int {
        Initial = 0,                 // nothing sent yet
        IdentitySent = 1,            // the client's Identity has gone out (set by the owner)
        ServerIdentityReceived = 2,  // the client's Capabilities are due
        CapabilitiesNegotiated = 3,
        Established = 4,  // settings, channels, surfaces and input run
        Failed = 5,       // a protocol or socket error has been reported
        Disconnected = 6,
    };

    // Every error the machine itself reports carries this code.
    static constexpr Byte ProtocolErrorCode = 4;

    template <class T>
    class ChannelForwarder;

    explicit ClientMachine(std::string clientName);
    ClientMachine(const ClientMachine&) = delete;
    ClientMachine& operator=(const ClientMachine&) = delete;
    // Releases every channel without calling `closed`; forwarders that
    // outlive the machine drop whatever they send or report from then on.
    virtual ~ClientMachine();

    virtual void sendBytes(std::vector<char> frame);
    virtual void handleError(std::string text, Byte code);
    virtual void gotDisconnect(std::string reason, Byte code);
    virtual void gotServerIdentity(Byte version, std::string name);
    virtual void gotNegotiatedCapabilities(PackedList<Blob> capabilities);
    virtual void gotSettings(PackedList<Blob> settings);
    // An empty result means the owner refuses the channel: nothing is stored
    // under `number` and its frames are reported as not open.
    virtual std::shared_ptr<Channel> gotChannelOpen(std::string name, Byte number);
    virtual void gotChannelClose(std::string name, Byte number);
    virtual void gotSurfaceCreate(Word surface, std::uint16_t width, std::uint16_t height);
    virtual void gotSurfaceDestroy(Word surface);
    virtual void gotSurfaceResize(Word surface, std::uint16_t width, std::uint16_t height);
    virtual void gotSurfaceCopy(Word source, std::vector<Rect> rects, Word destination, Point offset);
    virtual void gotRfx7SurfaceBits(Word surface, Rfx7UpdateMessage::Quantisation quantY,
                                    Rfx7UpdateMessage::Quantisation quantCb, Rfx7UpdateMessage::Quantisation quantCr,
                                    std::vector<Rect> rects, PackedList<Tile> tiles, bool progressive);
    virtual void gotImageCodecSurfaceBits(Byte codec, Word surface, std::vector<Rect> rects, PackedList<Tile> tiles);
    virtual void gotSurfaceFrameBegin(std::uint16_t frame);
    virtual void gotSurfaceFrameEnd(std::uint16_t frame);
    virtual void gotNetworkDetectBegin();
    virtual void gotNetworkDetectEnd(std::uint64_t value);
    virtual void gotPointerCreate(Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY, std::vector<char> image);
    virtual void gotPointerHide();
    virtual void gotPointerPositionUpdate(std::uint16_t x, std::uint16_t y);
    virtual void gotPointerSetCachedPointer(Byte id);
    virtual void gotPointerSetSystemPointer();

    // Decodes one whole frame. Control messages are read straight from the
    // reader's bytes; a channel gets its own copy of the rest of the frame.
    template <class Reader>
    void handleInput(Reader&& input);

    // ----- senders

    // Any message, framed on its own `channel`; no state check.
    template <class Message>
    void sendMessage(Message&& message)
    {
        sendBytes(encodeFrame(message));
    }

    template <class Text>
    void sendDisconnect(Text&& text)
    {
        sendMessage(DisconnectMessage(0, String(std::forward<Text>(text)), DisconnectMessage::DefaultCode));
    }

    // Only in ServerIdentityReceived; otherwise nothing is sent.
    void sendCapabilities(PackedList<Blob>&& capabilities);
    // Only in Established; otherwise nothing is sent.
    void sendSettings(PackedList<Blob>&& settings);

    // Only in Established; otherwise nothing is sent.
    template <class Name>
    void sendChannelOpenRequest(Name&& name)
    {
        if (state != Established)
            return;
        sendMessage(ChannelOpenRequestMessage(0, String(std::forward<Name>(name))));
    }

    // Asks the server to close the lowest-numbered open channel called
    // `name`. The entry stays until the server's ChannelClose. Walks the
    // channel table, so it belongs to the decoding thread.
    void requestCloseChannel(std::string name);

    // ----- decoders of control messages, reader positioned after the id

    template <class Reader>
    void handleDisconnectMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleIdentityMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleCapabilitiesMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSettingsMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleChannelOpenMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleChannelCloseMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSurfaceCreateMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSurfaceDestroyMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSurfaceResizeMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSurfaceBitsMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSurfaceCopyMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSurfaceFrameBeginMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleSurfaceFrameEndMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleNetworkDetectBeginMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handleNetworkDetectEndMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handlePointerCreateMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handlePointerSetCachedPointerMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handlePointerHideMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handlePointerSetSystemPointerMessage(Reader& reader, Byte channel);
    template <class Reader>
    void handlePointerPositionUpdateMessage(Reader& reader, Byte channel);

    // Written by the machine and, for IdentitySent, Failed and Disconnected,
    // by the owner; read from any thread to decide whether to send.
    std::atomic<States> state{Initial};
    Byte clientVersion = 1;
    std::string clientName;
    Byte serverVersion = 0;
    std::string serverName;
    PackedList<Blob> negotiatedCapabilities;  // as the server granted them, in wire order
    std::map<Byte, std::shared_ptr<Channel>> channels;

protected:
    // Cuts every forwarder off this machine; later sends and errors through
    // them are dropped. An owner calls it first thing in its destructor, so
    // that no channel on another thread reaches the owner half-destroyed.
    // The machine's own destructor calls it too.
    void detachForwarders();

private:
    // What a forwarder holds instead of the machine: channel objects outlive
    // the connection (they are deleted later, on another thread, and may
    // still hold posted work), so the machine cuts the link when it goes.
    // Calls into the machine are made under the lock, which is recursive so
    // that a callback may send through a forwarder again.
    class ForwarderLink {
    public:
        explicit ForwarderLink(ClientMachine& machine) : machine(&machine) {}
        void sendBytes(std::vector<char> frame);
        void handleError(std::string text, Byte code);
        void cut();

    private:
        std::recursive_mutex mutex;
        ClientMachine* machine;
    };

    // Enters Failed, then reports `text` with the protocol error code.
    void fail(const char* text);

    // Reads the fixed-width fields of a message that has no class. True when
    // they were read and the machine is Established; false after reporting
    // `text` when they cannot be read, and silently in any other state.
    template <class Reader, class... Values>
    bool readWhenEstablished(Reader& reader, const char* text, Values&... values)
    {
        if (!(readInteger(reader, values) && ...)) {
            fail(text);
            return false;
        }
        return state == Established;
    }

    template <class Reader>
    void dispatchControlMessage(Reader& reader, Byte id);

    const std::shared_ptr<ForwarderLink> forwarderLink;
};

namespace ForwarderDetail {

template <class T, class = void>
struct StartsWhenJoined : std::false_type {
};
template <class T>
struct StartsWhenJoined<T, std::void_t<decltype(std::declval<T&>().start())>> : std::true_type {
};

}  // namespace ForwarderDetail

// Joins a channel object of the connection to the machine: the channel's
// frames and errors go to the machine's sendBytes and handleError, until the
// machine goes; after that they are dropped. Built with the machine and the
// arguments of T's constructor, and handed at once to a shared pointer.
//
// A channel whose work may run on another thread as soon as it is asked for
// begins it in a start() of its own, which the forwarder calls once it is
// built: before that, what such work sends would go nowhere, and the work
// would race with the rest of the construction.
template <class T>
class ClientMachine::ChannelForwarder : public T {
public:
    template <class... Args>
    explicit ChannelForwarder(ClientMachine& machine, Args&&... args)
        : T(std::forward<Args>(args)...), link(machine.forwarderLink)
    {
        if constexpr (ForwarderDetail::StartsWhenJoined<T>::value)
            T::start();
    }

    void sendBytes(std::vector<char> frame) override { link->sendBytes(std::move(frame)); }
    // Leaves the machine's state alone: a channel's error is the owner's to act on.
    void handleError(std::string text, Byte code) override { link->handleError(std::move(text), code); }

private:
    std::shared_ptr<ForwarderLink> link;
};

// ---------------------------------------------------------------------------

template <class Reader>
void ClientMachine::handleInput(Reader&& input)
{
    auto& reader = input;
    Byte channel = 0;
    if (!readInteger(reader, channel))
        return fail("failed to read the channel number");
    if (channel != 0) {
        const auto found = channels.find(channel);
        if (found == channels.end() || !found->second)
            return fail("channel is not open");
        // Held here so that the table may change while the channel decodes.
        const std::shared_ptr<Channel> target = found->second;
        target->handleBytes(std::vector<char>(reader.current, reader.end));
        return;
    }
    Byte id = 0;
    if (!readInteger(reader, id))
        return fail("failed to read the message id");
    dispatchControlMessage(reader, id);
}

template <class Reader>
void ClientMachine::dispatchControlMessage(Reader& reader, Byte id)
{
    constexpr Byte channel = 0;
    switch (id) {
        case ControlId::Disconnect:
            return handleDisconnectMessage(reader, channel);
        case ControlId::Identity:
            return handleIdentityMessage(reader, channel);
        case ControlId::Capabilities:
            return handleCapabilitiesMessage(reader, channel);
        case ControlId::Settings:
            return handleSettingsMessage(reader, channel);
        case ControlId::ChannelOpen:
            return handleChannelOpenMessage(reader, channel);
        case ControlId::ChannelClose:
            return handleChannelCloseMessage(reader, channel);
        case ControlId::SurfaceCreate:
            return handleSurfaceCreateMessage(reader, channel);
        case ControlId::SurfaceDestroy:
            return handleSurfaceDestroyMessage(reader, channel);
        case ControlId::SurfaceResize:
            return handleSurfaceResizeMessage(reader, channel);
        case ControlId::SurfaceBits:
            return handleSurfaceBitsMessage(reader, channel);
        case ControlId::SurfaceCopy:
            return handleSurfaceCopyMessage(reader, channel);
        case ControlId::SurfaceFrameBegin:
            return handleSurfaceFrameBeginMessage(reader, channel);
        case ControlId::SurfaceFrameEnd:
            return handleSurfaceFrameEndMessage(reader, channel);
        case ControlId::NetworkDetectBegin:
            return handleNetworkDetectBeginMessage(reader, channel);
        case ControlId::NetworkDetectEnd:
            return handleNetworkDetectEndMessage(reader, channel);
        case ControlId::PointerCreate:
            return handlePointerCreateMessage(reader, channel);
        case ControlId::PointerSetCachedPointer:
            return handlePointerSetCachedPointerMessage(reader, channel);
        case ControlId::PointerHide:
            return handlePointerHideMessage(reader, channel);
        case ControlId::PointerSetSystemPointer:
            return handlePointerSetSystemPointerMessage(reader, channel);
        case ControlId::PointerPositionUpdate:
            return handlePointerPositionUpdateMessage(reader, channel);
        default:
            // Client-to-server ids and ids without a message: not for us.
            return;
    }
}

// Every decoder reads its whole message first, so that a malformed one is
// reported in any state; only a well-formed one is checked against the state,
// and dropped silently in the wrong one.

template <class Reader>
void ClientMachine::handleDisconnectMessage(Reader& reader, Byte channel)
{
    DisconnectMessage message(channel, {});
    if (!message.read(reader))
        return fail("failed to read the disconnect message");
    state = Disconnected;
    gotDisconnect(std::move(message.reason), message.code);
}

template <class Reader>
void ClientMachine::handleIdentityMessage(Reader& reader, Byte channel)
{
    IdentityMessage message(channel, 0, {});
    if (!message.read(reader))
        return fail("failed to read the identity message");
    if (state != IdentitySent)
        return;
    serverVersion = message.version;
    serverName = std::move(message.name);
    state = ServerIdentityReceived;
    gotServerIdentity(serverVersion, serverName);
}

template <class Reader>
void ClientMachine::handleCapabilitiesMessage(Reader& reader, Byte channel)
{
    CapabilitiesMessage message(channel, {});
    if (!message.read(reader))
        return fail("failed to read the capabilities message");
    if (state != ServerIdentityReceived)
        return;
    negotiatedCapabilities = std::move(message.capabilities);
    state = CapabilitiesNegotiated;
    gotNegotiatedCapabilities(negotiatedCapabilities);
}

template <class Reader>
void ClientMachine::handleSettingsMessage(Reader& reader, Byte channel)
{
    SettingsMessage message(channel, {});
    if (!message.read(reader))
        return fail("failed to read the settings message");
    const States current = state;
    if (current != CapabilitiesNegotiated && current != Established)
        return;
    if (current == CapabilitiesNegotiated)
        state = Established;
    gotSettings(std::move(message.settings));
}

template <class Reader>
void ClientMachine::handleChannelOpenMessage(Reader& reader, Byte channel)
{
    ChannelOpenMessage message(channel, {}, 0, 0);
    if (!message.read(reader))
        return fail("failed to read the channel open message");
    if (state != Established || message.result != ChannelOpenMessage::Opened)
        return;
    const Byte number = message.number;
    auto opened = gotChannelOpen(std::move(message.name), number);
    if (opened)
        channels[number] = std::move(opened);  // a channel already there goes without `closed`
    else
        channels.erase(number);
}

template <class Reader>
void ClientMachine::handleChannelCloseMessage(Reader& reader, Byte)
{
    Byte number = 0;
    if (!readInteger(reader, number))
        return fail("failed to read the channel close message");
    if (state != Established)
        return;
    const auto found = channels.find(number);
    if (found == channels.end())
        return;
    // Held here: the owner's callback may change the table under us.
    const std::shared_ptr<Channel> closing = found->second;
    if (closing) {
        gotChannelClose(closing->name, number);
        closing->closed();
    }
    const auto still = channels.find(number);
    if (still != channels.end() && still->second == closing)
        channels.erase(still);
}

template <class Reader>
void ClientMachine::handleSurfaceCreateMessage(Reader& reader, Byte)
{
    Word surface = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    if (readWhenEstablished(reader, "failed to read the surface create message", surface, width, height))
        gotSurfaceCreate(surface, width, height);
}

template <class Reader>
void ClientMachine::handleSurfaceDestroyMessage(Reader& reader, Byte)
{
    Word surface = 0;
    if (readWhenEstablished(reader, "failed to read the surface destroy message", surface))
        gotSurfaceDestroy(surface);
}

template <class Reader>
void ClientMachine::handleSurfaceResizeMessage(Reader& reader, Byte)
{
    Word surface = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    if (readWhenEstablished(reader, "failed to read the surface resize message", surface, width, height))
        gotSurfaceResize(surface, width, height);
}

template <class Reader>
void ClientMachine::handleSurfaceBitsMessage(Reader& reader, Byte channel)
{
    SurfaceBitsMessage prologue(channel, 0, 0);
    if (!prologue.readPrologue(reader))
        return fail("failed to read the surface bits message prologue");
    // The codec is tested before the state: an unknown one is an error in
    // every state. Whether the server was granted it is the owner's concern.
    switch (prologue.codec) {
        case Rfx7Codec:
        case Rfx7ProgressiveCodec: {
            Rfx7UpdateMessage message(channel, prologue.surface, prologue.codec);
            if (!message.readEpilogue(reader))
                return fail("failed to read the rfx7 surface bits message");
            if (state == Established)
                gotRfx7SurfaceBits(message.surface, message.quantY, message.quantCb, message.quantCr,
                                   std::move(message.rects), std::move(message.tiles),
                                   message.codec == Rfx7ProgressiveCodec);
            return;
        }
        case JpegCodec:
        case PngCodec:
        case GifCodec:
        case WebPCodec: {
            ImageCodecUpdateMessage message(channel, prologue.surface, prologue.codec);
            if (!message.readEpilogue(reader))
                return fail("failed to read the image codec surface bits message");
            if (state == Established)
                gotImageCodecSurfaceBits(message.codec, message.surface, std::move(message.rects),
                                         std::move(message.tiles));
            return;
        }
        default:
            return fail("invalid codec");
    }
}

template <class Reader>
void ClientMachine::handleSurfaceCopyMessage(Reader& reader, Byte channel)
{
    SurfaceCopyMessage message(channel, 0, {}, 0, {});
    if (!message.read(reader))
        return fail("failed to read the surface copy message");
    if (state == Established)
        gotSurfaceCopy(message.source, std::move(message.rects), message.destination, message.offset);
}

template <class Reader>
void ClientMachine::handleSurfaceFrameBeginMessage(Reader& reader, Byte)
{
    std::uint16_t frame = 0;
    if (readWhenEstablished(reader, "failed to read the surface frame begin message", frame))
        gotSurfaceFrameBegin(frame);
}

template <class Reader>
void ClientMachine::handleSurfaceFrameEndMessage(Reader& reader, Byte)
{
    std::uint16_t frame = 0;
    if (readWhenEstablished(reader, "failed to read the surface frame end message", frame))
        gotSurfaceFrameEnd(frame);
}

template <class Reader>
void ClientMachine::handleNetworkDetectBeginMessage(Reader&, Byte)
{
    if (state == Established)
        gotNetworkDetectBegin();
}

template <class Reader>
void ClientMachine::handleNetworkDetectEndMessage(Reader& reader, Byte)
{
    std::uint64_t value = 0;
    if (readWhenEstablished(reader, "failed to read the network detect end message", value))
        gotNetworkDetectEnd(value);
}

template <class Reader>
void ClientMachine::handlePointerCreateMessage(Reader& reader, Byte channel)
{
    PointerCreateMessage message(channel, 0, 0, 0, {});
    if (!message.read(reader))
        return fail("failed to read the pointer create message");
    if (state == Established)
        gotPointerCreate(message.id, message.hotspotX, message.hotspotY, std::move(message.image));
}

template <class Reader>
void ClientMachine::handlePointerSetCachedPointerMessage(Reader& reader, Byte)
{
    Byte id = 0;
    if (readWhenEstablished(reader, "failed to read the pointer set cached pointer message", id))
        gotPointerSetCachedPointer(id);
}

template <class Reader>
void ClientMachine::handlePointerHideMessage(Reader&, Byte)
{
    if (state == Established)
        gotPointerHide();
}

template <class Reader>
void ClientMachine::handlePointerSetSystemPointerMessage(Reader&, Byte)
{
    if (state == Established)
        gotPointerSetSystemPointer();
}

template <class Reader>
void ClientMachine::handlePointerPositionUpdateMessage(Reader& reader, Byte)
{
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    if (readWhenEstablished(reader, "failed to read the pointer position update message", x, y))
        gotPointerPositionUpdate(x, y);
}

}  // namespace Protocol
