/*
 * Defines the category with info as its lowest level enabled by default.
 */
#include "windows/LogCategories.h"

Q_LOGGING_CATEGORY(windowsLog, "varno.windows", QtInfoMsg)
