/*
 * Runs the parts of the client's protocol end that need no reader type: start-up and teardown,
 * state-checked senders, error reporting and the link that channel forwarders call through.
 * Outgoing messages are framed and end in the virtual sendBytes. Errors found while decoding pass
 * through fail, which changes the state, while a channel's errors come through the link and leave
 * it alone. Teardown must cut the link before the channels are released.
 */
#include "protocol/client_machine.h"

namespace Protocol {

ClientMachine::ClientMachine(std::string clientName)
    : clientName(std::move(clientName)), forwarderLink(std::make_shared<ForwarderLink>(*this))
{
}

ClientMachine::~ClientMachine()
{
    // Comes before the clear because a channel shared elsewhere survives it and would otherwise
    // call a machine that is gone.
    detachForwarders();
    // Released here, while the rest of the machine still exists; channels
    // that the owner still shares live on.
    channels.clear();
}

void ClientMachine::detachForwarders()
{
    forwarderLink->cut();
}

void ClientMachine::fail(const char* text)
{
    // Set before the report, so an override of handleError already sees Failed: sendSettings
    // called from it sends nothing, while sendDisconnect, which checks no state, still sends.
    state = Failed;
    handleError(text, ProtocolErrorCode);
}

void ClientMachine::sendCapabilities(PackedList<Blob>&& capabilities)
{
    // Sending does not advance the state, so a second call before the server's reply sends again.
    if (state != ServerIdentityReceived)
        return;
    sendMessage(CapabilitiesMessage(0, std::move(capabilities)));
}

void ClientMachine::sendSettings(PackedList<Blob>&& settings)
{
    if (state != Established)
        return;
    sendMessage(SettingsMessage(0, std::move(settings)));
}

void ClientMachine::requestCloseChannel(std::string name)
{
    if (state != Established)
        return;
    // The table is ordered by number, so the first match is the lowest.
    for (const auto& [number, channel] : channels) {
        // With channels 3 and 5 both of this name, 3 is asked to close, and asked again on a
        // repeated call until its entry goes.
        if (channel && channel->name == name) {
            sendMessage(ChannelCloseRequestMessage(0, number));
            return;
        }
    }
}

void ClientMachine::ForwarderLink::sendBytes(std::vector<char> frame)
{
    // Held through the callback, so the machine cannot be cut off midway by another thread.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (machine)
        machine->sendBytes(std::move(frame));
}

void ClientMachine::ForwarderLink::handleError(std::string text, Byte code)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (machine)
        machine->handleError(std::move(text), code);
}

void ClientMachine::ForwarderLink::cut()
{
    // Waits for a call that another thread is making through the link.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    machine = nullptr;
}

// The defaults do nothing: an owner overrides what it acts on.
void ClientMachine::sendBytes(std::vector<char>) {}
void ClientMachine::handleError(std::string, Byte) {}
void ClientMachine::gotDisconnect(std::string, Byte) {}
void ClientMachine::gotServerIdentity(Byte, std::string) {}
void ClientMachine::gotNegotiatedCapabilities(PackedList<Blob>) {}
void ClientMachine::gotSettings(PackedList<Blob>) {}
// The empty default refuses every channel, and handleChannelOpenMessage then erases whatever entry
// the number had.
std::shared_ptr<Channel> ClientMachine::gotChannelOpen(std::string, Byte)
{
    return {};
}
void ClientMachine::gotChannelClose(std::string, Byte) {}
void ClientMachine::gotSurfaceCreate(Word, std::uint16_t, std::uint16_t) {}
void ClientMachine::gotSurfaceDestroy(Word) {}
void ClientMachine::gotSurfaceResize(Word, std::uint16_t, std::uint16_t) {}
void ClientMachine::gotSurfaceCopy(Word, std::vector<Rect>, Word, Point) {}
void ClientMachine::gotRfx7SurfaceBits(Word, Rfx7UpdateMessage::Quantisation, Rfx7UpdateMessage::Quantisation,
                                       Rfx7UpdateMessage::Quantisation, std::vector<Rect>, PackedList<Tile>, bool)
{
}
void ClientMachine::gotImageCodecSurfaceBits(Byte, Word, std::vector<Rect>, PackedList<Tile>) {}
void ClientMachine::gotSurfaceFrameBegin(std::uint16_t) {}
void ClientMachine::gotSurfaceFrameEnd(std::uint16_t) {}
void ClientMachine::gotNetworkDetectBegin() {}
void ClientMachine::gotNetworkDetectEnd(std::uint64_t) {}
void ClientMachine::gotPointerCreate(Byte, std::uint16_t, std::uint16_t, std::vector<char>) {}
void ClientMachine::gotPointerHide() {}
void ClientMachine::gotPointerPositionUpdate(std::uint16_t, std::uint16_t) {}
void ClientMachine::gotPointerSetCachedPointer(Byte) {}
void ClientMachine::gotPointerSetSystemPointer() {}

}  // namespace Protocol
