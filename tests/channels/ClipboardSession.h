#pragma once

// Clipboard sessions: the server's side of the "clipboard" channel step by
// step, and what the client sent on it as one line a frame.

#include "tests/channels/ChannelSession.h"

#include <QString>
#include <QStringList>

namespace ChannelTest {

class ClipboardSessionTest : public ChannelSessionTest {
protected:
    // Starts a session (the peer configured by `peerJson`, as its scenario
    // files have it, on the transport "ws" or "tcp") and, once the client has offered its capabilities,
    // grants these (hex texts such as "01"); returns once the client has
    // answered with its empty settings and formats.
    void startClipboardSession(const QStringList& capabilities, const char* peerJson = "{}",
                               const QString& transport = QStringLiteral("ws"));
    void grant(const QStringList& capabilities);

    void serverSendsFormats(int clipboard, const QStringList& formats);
    void serverSendsDataRequest(int clipboard, const QString& format = QStringLiteral("text/plain"));
    void serverSendsData(int clipboard, const QByteArray& data, const QString& format = QStringLiteral("text/plain"),
                         int status = 1);

    // What the client sent on the channel, a line a frame:
    //   Capabilities 01 02 | Settings | Formats 0 [text/plain] |
    //   DataRequest 1 text/plain | DataResponse 1 0 text/plain "the text"
    QStringList clipboardLog() const;
    // The lines from `from` on, once the client has settled.
    QStringList settledLogFrom(int from);

private:
    int grants = 0;
};

}  // namespace ChannelTest
