#pragma once

#include <QLoggingCategory>

// The logs of the session itself. Warnings show; debug lines only when
// QT_LOGGING_RULES turns them on.
//
// varno.session: the program and the session's control.
Q_DECLARE_LOGGING_CATEGORY(sessionLog)
// varno.diagnostics: each set of the server's performance counters, as debug
// lines ("varno.diagnostics.debug=true").
Q_DECLARE_LOGGING_CATEGORY(diagnosticsLog)
