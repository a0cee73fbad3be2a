/*
 * Defines the connection's log category, enabled from info level upwards.
 */
#include "connection/LogCategories.h"

Q_LOGGING_CATEGORY(connectionLog, "varno.connection", QtInfoMsg)
