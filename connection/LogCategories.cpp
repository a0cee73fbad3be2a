#include "connection/LogCategories.h"

Q_LOGGING_CATEGORY(connectionLog, "varno.connection", QtInfoMsg)
Q_LOGGING_CATEGORY(multiWindowLog, "varno.multiwindow", QtInfoMsg)
