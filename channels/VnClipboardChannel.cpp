#include "channels/VnClipboardChannel.h"

#include "channels/VnHeldBytes.h"
#include "connection/LogCategories.h"
#include "connection/VnServerConnection.h"
#include "session/RdpMaster.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>

using Protocol::Clipboard::ClipboardId;
using Protocol::Clipboard::ClipboardIds;
using Protocol::Clipboard::RequestStatus;
using Protocol::Clipboard::SelectionId;

const Protocol::String FORMAT_TEXT_PLAIN = "text/plain";
const QString VnClipboardChannel::Name = QStringLiteral("clipboard");

namespace {

const Protocol::Blob ServerToClientCapability{Protocol::Clipboard::ServerToClientCapability};
const Protocol::Blob ClientToServerCapability{Protocol::Clipboard::ClientToServerCapability};

QClipboard* localClipboard()
{
    return QGuiApplication::clipboard();
}

bool hasSelection()
{
    return localClipboard()->supportsSelection();
}

// The names of a server's list that could be a clipboard's formats; the
// rest are passed over where the list holds them.
std::list<Protocol::String> clipboardFormats(const Protocol::PackedList<Protocol::String>& formats)
{
    std::list<Protocol::String> kept;
    for (auto name = formats.begin(); name != formats.end() && kept.size() < VnClipboardChannel::MostFormats; ++name) {
        if (name->size() <= VnClipboardChannel::LongestFormatName)
            kept.emplace_back(*name);
    }
    return kept;
}

}  // namespace

VnClipboardChannel::VnClipboardChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), ClipboardClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
    if (master && master->serverConnection())
        backlog = master->serverConnection()->postedBacklog();
}

// The share goes with the call, whether it runs or is dropped with this
// object.
template <class Work>
void VnClipboardChannel::post(std::size_t bytes, Work work)
{
    QTimer::singleShot(0, this, [share = VnPostedBacklog::Share(backlog, bytes), work = std::move(work)] { work(); });
}

// The clipboard and the controller's settings belong to the GUI thread; this
// runs there before any work that the callbacks post.
void VnClipboardChannel::start()
{
    if (master)
        QTimer::singleShot(0, this, [this] { followLocalClipboard(); });
}

VnClipboardChannel::~VnClipboardChannel() = default;

void VnClipboardChannel::followLocalClipboard()
{
    if (!master)
        return;
    handlePrimarySelection = master->handlePrimarySelection();
    connect(master, &RdpMaster::handlePrimarySelectionChanged, this, [this](bool on) { handlePrimarySelection = on; });
    connect(localClipboard(), &QClipboard::changed, this,
            [this](QClipboard::Mode mode) { handleClipboardChange(mode); });
    if (VnServerConnection* connection = master->serverConnection())
        connect(connection, &VnServerConnection::markWritten, this, &VnClipboardChannel::handleMarkWritten);
}

void VnClipboardChannel::sendCapabilities()
{
    ClipboardClientChannel::sendCapabilities({ServerToClientCapability, ClientToServerCapability});
}

// Answered on the connection thread, at once: the server learns that the
// client takes part before any other message of the channel is handled.
void VnClipboardChannel::gotCapabilities(const Protocol::PackedList<Protocol::Blob>& capabilities)
{
    sendSettings({});
    sendFormats(ClipboardId, {});
    for (const Protocol::BytesView capability : capabilities) {
        if (capability.empty())
            continue;
        const auto id = static_cast<Protocol::Byte>(capability.front());
        if (id == Protocol::Clipboard::ServerToClientCapability)
            serverToClientEnabled = true;
        else if (id == Protocol::Clipboard::ClientToServerCapability)
            clientToServerEnabled = true;
    }
    emit this->capabilities(capabilities);
    ready = true;
}

void VnClipboardChannel::gotSettings(const Protocol::PackedList<Protocol::Blob>& settings)
{
    emit this->settings(settings);
}

// A list past what a clipboard offers is looked at only as far as one goes.
void VnClipboardChannel::gotFormats(ClipboardIds clipboard, const Protocol::PackedList<Protocol::String>& formats)
{
    std::list<Protocol::String> kept = clipboardFormats(formats);
    const std::size_t bytes = heldBytes(kept);
    post(bytes, [this, clipboard, formats = std::move(kept)] { handleFormats(clipboard, formats); });
}

// The request's share goes with it until its answer is made.
void VnClipboardChannel::gotDataRequest(ClipboardIds clipboard, const Protocol::String& format)
{
    Request request{clipboard, format, VnPostedBacklog::Share(backlog, heldBytes(format))};
    QTimer::singleShot(0, this,
                       [this, request = std::move(request)]() mutable { handleDataRequest(std::move(request)); });
}

void VnClipboardChannel::gotDataResponse(RequestStatus status, ClipboardIds clipboard, const Protocol::String& format,
                                         const Protocol::Blob& data)
{
    post(heldBytes(format) + heldBytes(data),
         [this, status, clipboard, format, data] { handleDataResponse(status, clipboard, format, data); });
}

void VnClipboardChannel::handleFormats(ClipboardIds clipboard, const std::list<Protocol::String>& formats)
{
    if (!ready || !serverToClientEnabled)
        return;
    if (clipboard == SelectionId && !hasSelection() && !handlePrimarySelection)
        return;
    if (std::find(formats.begin(), formats.end(), FORMAT_TEXT_PLAIN) != formats.end())
        sendDataRequest(clipboard, FORMAT_TEXT_PLAIN);
}

void VnClipboardChannel::handleDataRequest(Request request)
{
    if (!ready || !clientToServerEnabled)
        return;
    waitingRequests.push_back(std::move(request));
    answerWaitingRequests();
}

// Each answer, with the text or without it, waits until it has gone before
// the next is made: the answers leave in the order the requests came, and
// only one of them is held at a time.
void VnClipboardChannel::answerWaitingRequests()
{
    VnServerConnection* const connection = master ? master->serverConnection() : nullptr;
    while (unsentAnswerMark == 0 && !waitingRequests.empty()) {
        const Request request = std::move(waitingRequests.front());
        waitingRequests.pop_front();
        answer(request.clipboard, request.format);
        if (!connection)
            continue;
        unsentAnswerMark = connection->queueMark();
        // The connection has sent its last frame: no answer would go.
        if (unsentAnswerMark == 0)
            waitingRequests.clear();
    }
}

void VnClipboardChannel::answer(ClipboardIds clipboard, const Protocol::String& format)
{
    if (format != FORMAT_TEXT_PLAIN)
        sendDataResponse(Protocol::Clipboard::RequestFailed, clipboard, format, {});
    else if (clipboard != ClipboardId && clipboard != SelectionId)
        sendDataResponse(Protocol::Clipboard::RequestSucceeded, clipboard, format, {});
    else
        sendText(clipboard);
}

void VnClipboardChannel::sendText(ClipboardIds clipboard)
{
    const QByteArray text = localText(clipboard).toUtf8();
    if (text.size() > LargestText) {
        qCWarning(connectionLog,
                  "The clipboard holds %d bytes of text, more than the %d the session sends: the "
                  "server gets none",
                  text.size(), LargestText);
        sendDataResponse(Protocol::Clipboard::RequestFailed, clipboard, FORMAT_TEXT_PLAIN, {});
    } else {
        sendDataResponse(Protocol::Clipboard::RequestSucceeded, clipboard, FORMAT_TEXT_PLAIN,
                         Protocol::Blob(text.constBegin(), text.constEnd()));
    }
}

void VnClipboardChannel::handleMarkWritten(quint64 mark)
{
    if (unsentAnswerMark == 0 || unsentAnswerMark > mark)
        return;
    unsentAnswerMark = 0;
    answerWaitingRequests();
}

// Only a response that brings data is written: a failed request must not
// wipe what the user had copied.
void VnClipboardChannel::handleDataResponse(RequestStatus status, ClipboardIds clipboard,
                                            const Protocol::String& format, const Protocol::Blob& data)
{
    if (!ready || !serverToClientEnabled || status != Protocol::Clipboard::RequestSucceeded ||
        format != FORMAT_TEXT_PLAIN)
        return;
    // The text ends at the first NUL, as C strings do.
    const auto end = std::find(data.begin(), data.end(), '\0');
    setClipboardText(clipboard, QString::fromUtf8(data.data(), int(end - data.begin())));
}

void VnClipboardChannel::handleClipboardChange(int mode)
{
    if (!ready || !clientToServerEnabled)
        return;
    switch (mode) {
        case QClipboard::Clipboard:
            if (settingClipboard)
                return;
            sendFormatList(ClipboardId);
            // Where there is no selection, the clipboard stands in for it.
            if (!hasSelection())
                sendFormatList(SelectionId);
            return;
        case QClipboard::Selection:
            if (!settingSelection)
                sendFormatList(SelectionId);
            return;
        default:
            return;
    }
}

// The list always offers plain text; the text itself is read only when the
// server asks for it.
void VnClipboardChannel::sendFormatList(ClipboardIds clipboard)
{
    sendFormats(clipboard, {FORMAT_TEXT_PLAIN});
}

QString VnClipboardChannel::localText(ClipboardIds clipboard) const
{
    switch (clipboard) {
        case ClipboardId:
            return localClipboard()->text(QClipboard::Clipboard);
        case SelectionId:
            return localClipboard()->text(hasSelection() ? QClipboard::Selection : QClipboard::Clipboard);
        default:
            return QString();
    }
}

void VnClipboardChannel::setClipboardText(ClipboardIds clipboard, const QString& text)
{
    const bool selection = clipboard == SelectionId && hasSelection();
    const bool toClipboard =
        clipboard == ClipboardId || (clipboard == SelectionId && !selection && handlePrimarySelection);
    if (selection) {
        settingSelection = true;
        localClipboard()->setText(text, QClipboard::Selection);
        settingSelection = false;
    } else if (toClipboard) {
        settingClipboard = true;
        localClipboard()->setText(text, QClipboard::Clipboard);
        settingClipboard = false;
    }
}
