#pragma once

#include "connection/VnPostedBacklog.h"
#include "protocol/clipboard_channel.h"
#include "protocol/types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>

class RdpMaster;

// The only clipboard format the client handles.
extern const Protocol::String FORMAT_TEXT_PLAIN;

// The session's end of the "clipboard" channel: plain text both ways, for
// the system clipboard and the X11 primary selection. Built on the
// connection thread when the server opens the channel, it lives on the
// controller's thread from the end of its constructor; the protocol
// callbacks run on the connection thread and post their work there, except
// the server's capabilities, which are answered at once.
//
// What the server sends is only ever stored as text: it is never run or
// interpreted, and no format but "text/plain" is taken or offered.
//
// Every request gets an answer of its own, in the order the requests came,
// whatever their format and selector, and yet the answers never hold more
// than one answer's text at a time: one answer waits to be sent at most, and
// the requests that come meanwhile wait in turn, each answered, with the
// text read afresh, once the answer before it has gone. Text larger than
// LargestText is not sent at all.
//
// The protocol callbacks' work waits for the GUI thread counted in the
// connection's posted backlog, and so do the requests waiting for their
// turn: a server that asks faster than it takes the answers is read no
// further once the backlog is full. A server's list of formats is kept only
// as long as a clipboard's could be.
class VnClipboardChannel : public QObject, public Protocol::Clipboard::ClipboardClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    // The most text (in UTF-8) that goes to the server in one answer: a
    // large document's worth. A larger text is answered as no data.
    static constexpr int LargestText = 16 << 20;
    // The most names of a server's Formats list that are looked at, and the
    // longest name that is: a clipboard offers a handful of formats, each
    // named by a short type; the one taken, "text/plain", is shorter still.
    static constexpr std::size_t MostFormats = 256;
    static constexpr std::size_t LongestFormatName = 256;

    VnClipboardChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent = nullptr);
    ~VnClipboardChannel() override;

    QString name() const { return Name; }

    // Follows the local clipboard from now on: called once the channel is
    // joined to its connection (the forwarder does it), never from the
    // constructor, whose object cannot send yet.
    void start();

    // Offers transfers both ways.
    void sendCapabilities();

    void gotCapabilities(const Protocol::PackedList<Protocol::Blob>& capabilities) override;
    // The server's settings ask nothing of this client: they are only
    // announced.
    void gotSettings(const Protocol::PackedList<Protocol::Blob>& settings) override;
    void gotFormats(Protocol::Clipboard::ClipboardIds clipboard,
                    const Protocol::PackedList<Protocol::String>& formats) override;
    void gotDataRequest(Protocol::Clipboard::ClipboardIds clipboard, const Protocol::String& format) override;
    void gotDataResponse(Protocol::Clipboard::RequestStatus status, Protocol::Clipboard::ClipboardIds clipboard,
                         const Protocol::String& format, const Protocol::Blob& data) override;

signals:
    // The server's lists, emitted on the connection thread.
    void capabilities(const Protocol::PackedList<Protocol::Blob>& capabilities);
    void settings(const Protocol::PackedList<Protocol::Blob>& settings);

private:
    // Posts `work` to this object's thread, counted in the backlog with the
    // `bytes` it holds.
    template <class Work>
    void post(std::size_t bytes, Work work);

    void followLocalClipboard();
    void handleFormats(Protocol::Clipboard::ClipboardIds clipboard, const std::list<Protocol::String>& formats);
    // A server's request for data, counted in the backlog until its answer
    // is made.
    struct Request {
        Protocol::Clipboard::ClipboardIds clipboard;
        Protocol::String format;
        VnPostedBacklog::Share share;
    };
    void handleDataRequest(Request request);
    void handleDataResponse(Protocol::Clipboard::RequestStatus status, Protocol::Clipboard::ClipboardIds clipboard,
                            const Protocol::String& format, const Protocol::Blob& data);
    void handleClipboardChange(int mode);
    // Answers the waiting requests in their order while no answer waits to
    // be sent.
    void answerWaitingRequests();
    void answer(Protocol::Clipboard::ClipboardIds clipboard, const Protocol::String& format);
    // Answers a request for the text of the clipboard or the selection.
    void sendText(Protocol::Clipboard::ClipboardIds clipboard);
    // Everything the connection was asked to send before `mark` has gone.
    void handleMarkWritten(quint64 mark);

    void sendFormatList(Protocol::Clipboard::ClipboardIds clipboard);
    // The text of the local clipboard that the selector names.
    QString localText(Protocol::Clipboard::ClipboardIds clipboard) const;
    void setClipboardText(Protocol::Clipboard::ClipboardIds clipboard, const QString& text);

    QPointer<RdpMaster> master;
    // Written on the connection thread, read on the GUI thread; `ready` is
    // set last, so whoever sees it also sees the direction flags.
    std::atomic<bool> ready{false};
    // While the channel itself writes the clipboard or the selection: that
    // change is the server's, not to be announced back.
    bool settingClipboard = false;
    bool settingSelection = false;
    // Without a local selection, the server's selection goes to the clipboard.
    bool handlePrimarySelection = false;
    std::atomic<bool> serverToClientEnabled{false};
    std::atomic<bool> clientToServerEnabled{false};

    // The connection's mark behind the last answer while it waits to be sent
    // (0 once it has gone), and the requests that came meanwhile, oldest
    // first.
    std::uint64_t unsentAnswerMark = 0;
    std::deque<Request> waitingRequests;

    // Where the work posted for this thread is counted; none without a
    // connection.
    std::shared_ptr<VnPostedBacklog> backlog;
};
