#pragma once

#include <QMargins>
#include <QSize>
#include <QString>

#include <functional>

class QKeyEvent;
class QObject;
class QWidget;
struct RdpKeyEvent;

// Brings the top-level window of `widget` to the user: shows a hidden one,
// restores a minimized one and marks it active (without raising it), raises
// and activates any other.
void activateWidget(QWidget* widget);
// Each time `panel` hides (or closes) while it has the window system's
// keyboard focus, `giveBack` runs as it hides, while `context` lives, before
// any further input is dispatched: the keyboard goes back to where the
// session wants it rather than wherever the window manager (or, without
// one, the X server) sends it.
void whenHiddenWhileActive(QWidget* panel, QObject* context, std::function<void()> giveBack);
// Clears the widget's under-mouse state, for a widget the pointer left
// without a leave event.
void unsetHover(QWidget* widget);
// The native fields of a key event, as the session's input forwarder takes
// them.
RdpKeyEvent rdpKeyEvent(const QKeyEvent* event);

// The title of a session's window: the session's title, or the
// application's name when the session has none, followed by " - " and what
// the window shows, when given. It never starts with the separator.
QString sessionWindowTitle(const QString& sessionTitle, const QString& what = QString());
// What the session's title stands for in the titles of its windows.
QString sessionTitleOrApplicationName(const QString& sessionTitle);
// `size`, cut so that `window` with a frame of `frame` fits into the
// available area of the screen it is on: a new window never opens larger
// than that.
QSize boundedByAvailableArea(QSize size, const QWidget* window, QMargins frame = QMargins());
