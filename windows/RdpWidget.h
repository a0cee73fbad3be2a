#pragma once

#include "session/RdpMaster.h"

#include <QPointer>
#include <QWidget>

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

private:
    QPointer<RdpMaster> m_master;
    unsigned int m_id;
};
