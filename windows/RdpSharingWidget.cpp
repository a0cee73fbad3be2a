#include "windows/RdpSharingWidget.h"

RdpSharingWidget::RdpSharingWidget(RdpInstance* instance, QWidget* parent) : QWidget(parent), instance(instance) {}

RdpSharingWidget::~RdpSharingWidget() = default;
