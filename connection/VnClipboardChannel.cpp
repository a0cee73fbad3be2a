/*
 * Takes clipboard callbacks from the protocol side and runs their handle methods on the thread
 * this object lives on, with copied arguments and in posting order, once that thread's event loop
 * gets to them. sendCapabilities goes the other way, straight to the base class on the caller's
 * thread.
 */
#include "connection/VnClipboardChannel.h"

#include "session/RdpMaster.h"

#include <QTimer>

const Protocol::String FORMAT_TEXT_PLAIN = "text/plain";
const QString VnClipboardChannel::Name = QStringLiteral("clipboard");

namespace {
// Each capability is a blob of a single byte; both go out in one list, this one first.
const Protocol::Blob ServerToClientCapability{1};
const Protocol::Blob ClientToServerCapability{2};
}  // namespace

VnClipboardChannel::VnClipboardChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), ClipboardClientChannel(std::move(name), number), master(master)
{
    // Comes last because posted calls may run on the other thread from here on. Qt refuses the
    // move if a parent was given.
    if (master)
        moveToThread(master->thread());
}

VnClipboardChannel::~VnClipboardChannel() = default;

void VnClipboardChannel::sendCapabilities()
{
    // The qualifier is needed: this class's method of the same name hides the base's, so a plain
    // call would not find the one taking a list.
    ClipboardClientChannel::sendCapabilities({ServerToClientCapability, ClientToServerCapability});
}

void VnClipboardChannel::gotCapabilities(const std::list<Protocol::Blob>&) {}

void VnClipboardChannel::gotSettings(const std::list<Protocol::Blob>& settings)
{
    // Capturing a reference parameter by value copies the list itself, so the handler does not
    // depend on the caller's list.
    QTimer::singleShot(0, this, [this, settings] { handleSettings(settings); });
}

void VnClipboardChannel::gotFormats(Protocol::Clipboard::ClipboardIds clipboard,
                                    const std::list<Protocol::String>& formats)
{
    QTimer::singleShot(0, this, [this, clipboard, formats] { handleFormats(clipboard, formats); });
}

void VnClipboardChannel::gotDataRequest(Protocol::Clipboard::ClipboardIds clipboard, const Protocol::String& format)
{
    QTimer::singleShot(0, this, [this, clipboard, format] { handleDataRequest(clipboard, format); });
}

void VnClipboardChannel::gotDataResponse(Protocol::Clipboard::RequestStatus status,
                                         Protocol::Clipboard::ClipboardIds clipboard, const Protocol::String& format,
                                         const Protocol::Blob& data)
{
    QTimer::singleShot(
        0, this, [this, status, clipboard, format, data] { handleDataResponse(status, clipboard, format, data); });
}

void VnClipboardChannel::handleSettings(const std::list<Protocol::Blob>&) {}

void VnClipboardChannel::handleFormats(Protocol::Clipboard::ClipboardIds, const std::list<Protocol::String>&) {}

void VnClipboardChannel::handleDataRequest(Protocol::Clipboard::ClipboardIds, const Protocol::String&) {}

void VnClipboardChannel::handleDataResponse(Protocol::Clipboard::RequestStatus, Protocol::Clipboard::ClipboardIds,
                                            const Protocol::String&, const Protocol::Blob&)
{
}
