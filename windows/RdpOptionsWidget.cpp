#include "windows/RdpOptionsWidget.h"

RdpOptionsWidget::RdpOptionsWidget(RdpInstance* instance, QWidget* parent) : QWidget(parent), instance(instance) {}

RdpOptionsWidget::~RdpOptionsWidget() = default;
