#include "windows/RdpWidgetDesktopCaddy.h"

RdpWidgetDesktopCaddy::RdpWidgetDesktopCaddy(RdpMaster* master, unsigned long id, bool fullScreen, QWidget* parent)
    : RdpWidget(master, static_cast<unsigned int>(id), parent, Qt::WindowFlags()), fullScreen(fullScreen)
{
}

RdpWidgetDesktopCaddy::~RdpWidgetDesktopCaddy() = default;
