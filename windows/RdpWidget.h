#pragma once

#include "session/RdpMaster.h"

#include <QPointer>
#include <QWidget>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class RdpBasic;
struct RdpKeyEvent;
struct RdpMouseEvent;

// Base of every window that shows part of a session. The controller finds
// its own windows among the application's focus objects through this class,
// so it keeps a meta-object of its own.
//
// The controller may go before its windows do; master() is null from then
// on and subclasses check it before they act.
class RdpWidget : public QWidget {
    Q_OBJECT

public:
    // Window ids: 0 the desktop view, 1 the desktop window, otherwise the
    // server's id of a rootless window.
    RdpWidget(RdpMaster* master, unsigned int id, QWidget* parent, Qt::WindowFlags flags);
    ~RdpWidget() override;

    RdpMaster* master() const { return m_master.data(); }
    unsigned int id() const { return m_id; }

    void setVisible(bool visible) override;

public slots:
    // What the toolbar's and the windows' own controls ask of the session.
    void disconnectFromSession();
    void showOptionsDialog();

protected:
    // Where an input event's position lies: in the desktop surface shown in
    // this widget, or on the screen, where the rootless windows sit where
    // the server's do.
    enum class Positions { InWidget, OnScreen };

    // The controller's RdpBasic, or null once the controller is gone.
    RdpBasic* desktop() const;

    // Input goes to the session's input forwarder, at the remote position of
    // the event's; every event is taken, also once the session is gone. The
    // buttons are those held after the mouse event; keys go only while
    // `takesKeys` says the widget is the user's.
    void forwardMouse(QMouseEvent* event, QPointF position, Positions positions,
                      void (RdpBasic::*handle)(const RdpMouseEvent&));
    void forwardWheel(QWheelEvent* event, QPointF position, Positions positions);
    void forwardKey(QKeyEvent* event, bool takesKeys, void (RdpBasic::*handle)(const RdpKeyEvent&));

private:
    QPoint remotePosition(QPointF position, Positions positions) const;

    QPointer<RdpMaster> m_master;
    unsigned int m_id;
};
