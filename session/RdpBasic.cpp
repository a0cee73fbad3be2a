#include "session/RdpBasic.h"

RdpBasic::RdpBasic(RdpMaster* master, QObject* parent) : VnSurface(master, DesktopSurfaceId, parent) {}

RdpBasic::~RdpBasic() = default;
