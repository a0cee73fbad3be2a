#pragma once

// The "multiwindow" channel (rootless mode) as the server speaks it: its
// messages to the client, and what the client's frames say.

#include "protocol/multi_window_messages.h"
#include "tests/peer/FrameBuilder.h"

#include <QByteArray>
#include <QJsonObject>

#include <list>
#include <vector>

namespace Peer {

// `channel` is the number the server gave the channel.
Frame encodeMultiWindowCapabilities(Protocol::Byte channel, const std::list<Protocol::Blob>& capabilities);
Frame encodeUpdateWindow(Protocol::Byte channel, Protocol::Word window,
                         const Protocol::MultiWindow::UpdateWindowData& data);
Frame encodeDeleteWindow(Protocol::Byte channel, Protocol::Word window);
Frame encodeActivateWindow(Protocol::Byte channel, Protocol::Word window);
Frame encodeRaiseWindow(Protocol::Byte channel, Protocol::Word window);
// Window ids from the bottom of the stack to the top.
Frame encodeZOrder(Protocol::Byte channel, const std::vector<Protocol::Word>& windows);
// Not 0 begins a resend of every window, 0 ends it.
Frame encodeDesktopSync(Protocol::Byte channel, Protocol::Byte phase);

// {"message":"Activate","window":7}, "Deactivate" and "Raise" alike;
// {"message":"Restack","window":7,"sibling":8}; {"message":"Syscommand",
// "window":7,"command":4}; {"message":"MoveWindow","window":7,"x":0,"y":0,
// "width":640,"height":480}; {"message":"MonitorLayout","monitors":
// [[0,0,1920,1080]]}; {"message":"Capabilities","capabilities":["01"]}.
QJsonObject summariseMultiWindowFrame(const QByteArray& frame);

}  // namespace Peer
