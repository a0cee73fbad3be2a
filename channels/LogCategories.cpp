/*
 * Defines, once for the program, the log category its header declares.
 */
#include "channels/LogCategories.h"

// QtInfoMsg is the lowest level on by default, so info shows too.
Q_LOGGING_CATEGORY(multiWindowLog, "varno.multiwindow", QtInfoMsg)
