#pragma once

#include <QLoggingCategory>

// The log of the session windows. Warnings show; debug lines only when
// QT_LOGGING_RULES turns them on ("varno.windows.debug=true").
Q_DECLARE_LOGGING_CATEGORY(windowsLog)
