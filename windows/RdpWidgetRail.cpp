#include "windows/RdpWidgetRail.h"

#include "connection/VnMultiWindowChannel.h"
#include "connection/VnServerConnection.h"
#include "session/RdpMaster.h"
#include "session/VnSurface.h"

RdpWidgetRail::RdpWidgetRail(RdpMaster* master, uint id, QRect serverGeometry, int serverShowState,
                             QWidget* parent, Qt::WindowFlags flags)
    : RdpWidget(master, id, parent, flags),
      geometryTimer(new QTimer(this)),
      m_serverGeometry(serverGeometry),
      m_serverShowState(serverShowState),
      holdTimer(new QTimer(this)),
      surfaceOrigin(serverGeometry.topLeft()),
      windowRoot(serverGeometry.topLeft())
{
}

RdpWidgetRail::~RdpWidgetRail() = default;

// Input, painting, surface binding and the exchange with the server are
// still to come: the window only keeps what it is told.
void RdpWidgetRail::setServerGeometry(QRect rect)
{
    m_serverGeometry = rect;
}

void RdpWidgetRail::setServerShowState(int state)
{
    m_serverShowState = state;
}

void RdpWidgetRail::serverActivateWindow() {}

void RdpWidgetRail::setSurface(uint id, QPoint origin)
{
    surfaceId = id;
    surfaceOrigin = origin;
}

void RdpWidgetRail::setWindowRoot(QPoint root)
{
    windowRoot = root;
}

std::shared_ptr<VnMultiWindowChannel> RdpWidgetRail::channel() const
{
    RdpMaster* m = master();
    if (!m || !m->serverConnection())
        return nullptr;
    return m->serverConnection()->getChannel<VnMultiWindowChannel>();
}

void RdpWidgetRail::sendActivate() {}
void RdpWidgetRail::sendDeactivate() {}
void RdpWidgetRail::sendRaise() {}
void RdpWidgetRail::sendStackBelow(unsigned long) {}
void RdpWidgetRail::sendCommand(Protocol::MultiWindow::Syscommands) {}
void RdpWidgetRail::disconnectFromSession() {}
void RdpWidgetRail::showOptionsDialog() {}
void RdpWidgetRail::surfaceContentsChanged(const QRegion&) {}
void RdpWidgetRail::mousePressEvent(QMouseEvent* event) { RdpWidget::mousePressEvent(event); }
void RdpWidgetRail::mouseReleaseEvent(QMouseEvent* event) { RdpWidget::mouseReleaseEvent(event); }
void RdpWidgetRail::mouseMoveEvent(QMouseEvent* event) { RdpWidget::mouseMoveEvent(event); }
void RdpWidgetRail::wheelEvent(QWheelEvent* event) { RdpWidget::wheelEvent(event); }
void RdpWidgetRail::keyPressEvent(QKeyEvent* event) { RdpWidget::keyPressEvent(event); }
void RdpWidgetRail::keyReleaseEvent(QKeyEvent* event) { RdpWidget::keyReleaseEvent(event); }
void RdpWidgetRail::paintEvent(QPaintEvent*) {}
void RdpWidgetRail::moveEvent(QMoveEvent* event) { RdpWidget::moveEvent(event); }
void RdpWidgetRail::resizeEvent(QResizeEvent* event) { RdpWidget::resizeEvent(event); }
void RdpWidgetRail::closeEvent(QCloseEvent* event) { RdpWidget::closeEvent(event); }
void RdpWidgetRail::maybeSendGeometry() {}
void RdpWidgetRail::syncServerState() {}
