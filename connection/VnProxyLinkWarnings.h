#pragma once

// Through a SOCKS5 proxy, Qt runs a socket on a link of its own to the
// proxy. Once the proxy has closed that link, Qt's WebSocket still answers
// the server's close, which arrived just before, on its own: the answer goes
// to the closed link, which can take nothing, and Qt warns "QIODevice::write
// (QTcpSocket): device not open" on standard error, ahead of the session's
// one line about its end. Nothing is lost by it (the close was read), and
// the client writes nothing itself from then on.
namespace VnProxyLinkWarnings {

// Puts a message handler in front of the one in place that drops that
// warning when it comes from a thread whose transport has seen its proxy
// link close; every other message goes on to it. At start, on the
// GUI thread.
void install();

// The calling thread's transport has seen its link to the proxy close.
void linkClosedOnThisThread();

}  // namespace VnProxyLinkWarnings
