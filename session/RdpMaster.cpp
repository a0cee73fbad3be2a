#include "session/RdpMaster.h"
