#include "windows/RdpWidgetRail.h"

#include <QEvent>

bool RdpWidgetRail::event(QEvent* event)
{
    return RdpWidget::event(event);
}

bool RdpWidgetRail::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    return RdpWidget::nativeEvent(eventType, message, result);
}

void RdpWidgetRail::changeEvent(QEvent* event)
{
    RdpWidget::changeEvent(event);
}
