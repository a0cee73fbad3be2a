/*
 * Defines two logging categories whose debug messages are off by default.
 */
#include "session/LogCategories.h"

Q_LOGGING_CATEGORY(sessionLog, "varno.session", QtInfoMsg)
Q_LOGGING_CATEGORY(diagnosticsLog, "varno.diagnostics", QtInfoMsg)
