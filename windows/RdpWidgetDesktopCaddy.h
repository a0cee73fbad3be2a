#pragma once

#include "windows/RdpWidget.h"

class RdpMaster;

// The top-level window that shows a session in desktop mode (any geometry
// but "rootless"). The controller makes it once the transport is up, with
// window id 1, and the window registry disposes of it.
class RdpWidgetDesktopCaddy : public RdpWidget {
    Q_OBJECT

public:
    RdpWidgetDesktopCaddy(RdpMaster* master, unsigned long id, bool fullScreen, QWidget* parent);
    ~RdpWidgetDesktopCaddy() override;

    bool startsFullScreen() const { return fullScreen; }

private:
    const bool fullScreen;
};
