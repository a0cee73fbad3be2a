#include "windows/VnDiagnosticsWindow.h"

VnDiagnosticsWindow::VnDiagnosticsWindow(QWidget* parent) : QWidget(parent) {}

VnDiagnosticsWindow::~VnDiagnosticsWindow() = default;

void VnDiagnosticsWindow::updateDelta(const QMap<QString, double>&) {}
