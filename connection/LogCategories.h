#pragma once

#include <QLoggingCategory>

// The logs of the server connection and of its channels. Warnings show;
// debug lines only when QT_LOGGING_RULES turns them on (for instance
// "varno.connection.debug=true").
//
// varno.connection: the transport, the handshake, the session's end, surface
// messages and tile decoding.
Q_DECLARE_LOGGING_CATEGORY(connectionLog)
// varno.multiwindow: the server's windows in rootless mode, their stacking
// order and the requests about them.
Q_DECLARE_LOGGING_CATEGORY(multiWindowLog)
