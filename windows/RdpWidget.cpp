#include "windows/RdpWidget.h"

RdpWidget::RdpWidget(RdpMaster* master, unsigned int id, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_master(master), m_id(id)
{
}

RdpWidget::~RdpWidget() = default;

void RdpWidget::setVisible(bool visible)
{
    QWidget::setVisible(visible);
}
