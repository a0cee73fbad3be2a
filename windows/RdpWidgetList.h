#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class RdpMaster;
class RdpWidget;

// The windows of one session by window id. The registry disposes of its
// windows (deferred, so that a window may remove itself from inside one of
// its own event handlers) when they are removed and when it goes.
//
// A window deleted elsewhere leaves its entry behind: the entry reads as
// null and keeps the id taken until removeWidget() erases it.
class RdpWidgetList : public QObject {
    Q_OBJECT

public:
    RdpWidgetList(RdpMaster* master, QObject* parent);
    ~RdpWidgetList() override;

    // The window registered first under an id keeps it; a null pointer is
    // ignored.
    void addWidget(QPointer<RdpWidget> widget);
    void removeWidget(unsigned long id);
    QPointer<RdpWidget> getWidgetById(unsigned long id) const;
    // Brings every registered window forward (see activateWidget).
    void restoreAll();

private:
    void connectToContext();

    [[maybe_unused]] RdpMaster* m_master;
    QHash<unsigned long, QPointer<RdpWidget>> m_widgets;
};
