#pragma once

#include <QLoggingCategory>

// The logs of the channel objects. Warnings show; debug lines only when
// QT_LOGGING_RULES turns them on (for instance "varno.multiwindow.debug=true").
//
// varno.multiwindow: the server's windows in rootless mode, their stacking
// order and the requests about them.
Q_DECLARE_LOGGING_CATEGORY(multiWindowLog)
