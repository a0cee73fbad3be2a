#pragma once

#include "session/VnSurface.h"

class RdpMaster;

// The session's desktop surface (surface id 0, the whole remote desktop),
// which the desktop view draws. It is also where the views' keyboard and
// mouse input will be forwarded to the server from.
class RdpBasic : public VnSurface {
    Q_OBJECT

public:
    static constexpr unsigned int DesktopSurfaceId = 0;

    RdpBasic(RdpMaster* master, QObject* parent);
    ~RdpBasic() override;
};
