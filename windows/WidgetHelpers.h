#pragma once

class QKeyEvent;
class QWidget;
struct RdpKeyEvent;

// Brings the top-level window of `widget` to the user: shows a hidden one,
// restores a minimized one and marks it active (without raising it), raises
// and activates any other.
void activateWidget(QWidget* widget);
// Clears the widget's under-mouse state, for a widget the pointer left
// without a leave event.
void unsetHover(QWidget* widget);
// The native fields of a key event, as the session's input forwarder takes
// them.
RdpKeyEvent rdpKeyEvent(const QKeyEvent* event);
