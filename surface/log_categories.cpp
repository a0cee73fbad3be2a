/*
 * Defines the surface log category, enabled from info level up by default.
 */
#include "surface/log_categories.h"

Q_LOGGING_CATEGORY(surfaceLog, "varno.surface", QtInfoMsg)
