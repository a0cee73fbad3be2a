#pragma once

#include <QLoggingCategory>

// The log of the server connection. Warnings show;
// debug lines only when QT_LOGGING_RULES turns them on (for instance
// "varno.connection.debug=true").
//
// varno.connection: the transport, the handshake, the session's end, surface
// messages and tile decoding.
Q_DECLARE_LOGGING_CATEGORY(connectionLog)
