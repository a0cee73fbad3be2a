/*
 * Turns each received block of bytes into at most one callback on the subclass. handleBytes reads
 * the message id and picks a handler; the handler decodes into a local object and calls its
 * callback only when decoding succeeded. In the other direction, the two senders wrap their
 * argument in a message that bears this channel's number and pass it to sendMessage.
 */
#include "protocol/multi_window_channel.h"

#include "protocol/channel_decoding.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Protocol::MultiWindow {

void UpdateWindowData::check(OptionalFields requested) const
{
    // Every requested bit must be set, not just one of them: with fields 0x030, a request for
    // 0x030 passes, while 0x031 still masks to 0x030, differs from the request and throws.
    if ((fields & requested) != requested)
        throw std::runtime_error("requested unset field " + std::to_string(static_cast<std::int32_t>(requested)));
}

MultiWindowClientChannel::MultiWindowClientChannel(std::string name, Byte number) : Channel(std::move(name), number) {}

template <class Reader>
void MultiWindowClientChannel::handleCapabilitiesMessage(Reader& reader)
{
    CapabilitiesMessage message(number, {});
    if (readMessage(*this, reader, message, "capabilities"))
        gotCapabilities(message.capabilities);
}

template <class Reader>
void MultiWindowClientChannel::handleUpdateWindowMessage(Reader& reader)
{
    UpdateWindowMessage message(number, 0, {});
    // The record is moved into the by-value parameter, which spares a copy of its title and
    // rectangles; message must not be read after this call.
    if (readMessage(*this, reader, message, "update window"))
        gotUpdateWindow(message.window, std::move(message.data));
}

template <class Reader>
void MultiWindowClientChannel::handleDeleteWindowMessage(Reader& reader)
{
    Word window = 0;
    if (readField(*this, reader, window, "delete window"))
        gotDeleteWindow(window);
}

template <class Reader>
void MultiWindowClientChannel::handleActivateWindowMessage(Reader& reader)
{
    Word window = 0;
    if (readField(*this, reader, window, "activate window"))
        gotActivateWindow(window);
}

template <class Reader>
void MultiWindowClientChannel::handleRaiseWindowMessage(Reader& reader)
{
    Word window = 0;
    if (readField(*this, reader, window, "raise window"))
        gotRaiseWindow(window);
}

template <class Reader>
void MultiWindowClientChannel::handleZOrderMessage(Reader& reader)
{
    ZOrderMessage message(number, {});
    if (readMessage(*this, reader, message, "zorder"))
        gotZOrder(std::move(message.windows));
}

template <class Reader>
void MultiWindowClientChannel::handleDesktopSyncMessage(Reader& reader)
{
    Byte phase = 0;
    if (readField(*this, reader, phase, "desktop sync"))
        gotDesktopSync(phase);
}

void MultiWindowClientChannel::handleBytes(std::vector<char> bytes)
{
    // The reader walks over the local bytes, so decoding has to finish before this function
    // returns.
    auto reader = makeReader(bytes.begin(), bytes.end());
    Byte id = 0;
    if (!readMessageId(*this, reader, id))
        return;
    // Ids that only the client sends, such as MoveWindow (9), have no case here and are reported
    // as invalid, as is 1, which no message uses.
    switch (id) {
        case MessageId::Capabilities:
            return handleCapabilitiesMessage(reader);
        case MessageId::UpdateWindow:
            return handleUpdateWindowMessage(reader);
        case MessageId::DeleteWindow:
            return handleDeleteWindowMessage(reader);
        case MessageId::ActivateWindow:
            return handleActivateWindowMessage(reader);
        case MessageId::RaiseWindow:
            return handleRaiseWindowMessage(reader);
        case MessageId::ZOrder:
            return handleZOrderMessage(reader);
        case MessageId::DesktopSync:
            return handleDesktopSyncMessage(reader);
        default:
            return reportInvalidMessageId(*this);
    }
}

void MultiWindowClientChannel::sendCapabilities(PackedList<Blob> capabilities)
{
    sendMessage(CapabilitiesMessage(number, std::move(capabilities)));
}

void MultiWindowClientChannel::sendMonitorLayout(std::vector<Rect> monitors)
{
    sendMessage(MonitorLayoutMessage(number, std::move(monitors)));
}

}  // namespace Protocol::MultiWindow
