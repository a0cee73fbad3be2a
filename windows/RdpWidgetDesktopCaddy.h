#pragma once

#include "windows/RdpWidget.h"

class RdpMaster;

// The top-level window that shows a session in desktop mode (any geometry
// but "rootless"). The controller makes it once the transport is up, with
// window id 1, and the window registry disposes of it. It shows the remote
// desktop at its own size; closing it asks to end the session.
class RdpWidgetDesktopCaddy : public RdpWidget {
    Q_OBJECT

public:
    RdpWidgetDesktopCaddy(RdpMaster* master, unsigned long id, bool fullScreen, QWidget* parent);
    ~RdpWidgetDesktopCaddy() override;

    bool startsFullScreen() const { return fullScreen; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    const bool fullScreen;
};
