#include "windows/RdpWidgetDesktopCaddy.h"

#include "session/RdpBasic.h"
#include "session/RdpMaster.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>

RdpWidgetDesktopCaddy::RdpWidgetDesktopCaddy(RdpMaster* master, unsigned long id, bool fullScreen, QWidget* parent)
    : RdpWidget(master, static_cast<unsigned int>(id), parent, Qt::WindowFlags()), fullScreen(fullScreen)
{
    if (!master || !master->basic())
        return;
    RdpBasic* const desktop = master->basic();
    resize(desktop->surfaceSize());
    connect(desktop, &VnSurface::surfaceContentsChanged, this, [this](const QRegion& region) { update(region); });
    connect(desktop, &VnSurface::surfaceSizeChanged, this, [this](QSize size) { resize(size); });
}

RdpWidgetDesktopCaddy::~RdpWidgetDesktopCaddy() = default;

void RdpWidgetDesktopCaddy::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    if (RdpMaster* const session = master(); session && session->basic())
        painter.drawImage(event->rect(), session->basic()->surfaceContents(), event->rect());
}

void RdpWidgetDesktopCaddy::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (RdpMaster* const session = master())
        emit session->wantsToQuit();
}
