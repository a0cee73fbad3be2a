#pragma once

#include "protocol/channel.h"
#include "protocol/multi_window_messages.h"
#include "protocol/types.h"

#include <string>
#include <vector>

namespace Protocol::MultiWindow {

// Client end of the "multiwindow" channel, opened in rootless mode. Decodes
// the server's window descriptions into one callback each; the client's
// messages are sent with the two senders below or, for the per-window
// requests, by handing the message classes to sendMessage.
//
// Callback arguments refer to the decoded message, which is gone when the
// callback returns: a subclass copies what it keeps (an update's record it
// is given whole).
class MultiWindowClientChannel : public Channel {
public:
    MultiWindowClientChannel(std::string name, Byte number);

    void handleBytes(std::vector<char> bytes) override;

    virtual void gotCapabilities(const PackedList<Blob>& capabilities) = 0;
    virtual void gotDeleteWindow(Word window) = 0;
    // The record is the subclass's to keep.
    virtual void gotUpdateWindow(Word window, UpdateWindowData data) = 0;
    virtual void gotActivateWindow(Word window) = 0;
    virtual void gotRaiseWindow(Word window) = 0;
    // Window ids from the bottom of the stack to the top; the subclass's to
    // keep.
    virtual void gotZOrder(std::vector<Word> windows) = 0;
    // Non-zero opens a resynchronisation of the whole window set, 0 closes it.
    virtual void gotDesktopSync(Byte phase) = 0;

    void sendCapabilities(PackedList<Blob> capabilities);
    void sendMonitorLayout(std::vector<Rect> monitors);

private:
    template <class Reader>
    void handleCapabilitiesMessage(Reader& reader);
    template <class Reader>
    void handleUpdateWindowMessage(Reader& reader);
    template <class Reader>
    void handleDeleteWindowMessage(Reader& reader);
    template <class Reader>
    void handleActivateWindowMessage(Reader& reader);
    template <class Reader>
    void handleRaiseWindowMessage(Reader& reader);
    template <class Reader>
    void handleZOrderMessage(Reader& reader);
    template <class Reader>
    void handleDesktopSyncMessage(Reader& reader);
};

}  // namespace Protocol::MultiWindow
