#pragma once

#include <QLoggingCategory>

// The surface store's log. Warnings show; debug lines only when
// QT_LOGGING_RULES turns them on ("varno.surface.debug=true").
Q_DECLARE_LOGGING_CATEGORY(surfaceLog)
