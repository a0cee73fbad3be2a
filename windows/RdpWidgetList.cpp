/*
 * Maps window ids to guarded pointers, which turn null by themselves when a window is deleted, so
 * each stored pointer is tested before use.
 */
#include "windows/RdpWidgetList.h"

#include "windows/RdpWidget.h"
#include "windows/WidgetHelpers.h"

RdpWidgetList::RdpWidgetList(RdpMaster* master, QObject* parent) : QObject(parent), m_master(master)
{
    connectToContext();
}

RdpWidgetList::~RdpWidgetList()
{
    for (const QPointer<RdpWidget>& widget : qAsConst(m_widgets)) {
        if (widget)
            widget->deleteLater();
    }
}

void RdpWidgetList::addWidget(QPointer<RdpWidget> widget)
{
    if (!widget)
        return;
    const unsigned long id = widget->id();
    // Only the key counts: while 7 maps to a null pointer, a new window 7 is turned away and stays
    // the caller's to dispose of.
    if (m_widgets.contains(id))
        return;
    m_widgets.insert(id, widget);
}

void RdpWidgetList::removeWidget(unsigned long id)
{
    const auto entry = m_widgets.find(id);
    if (entry == m_widgets.end())
        return;
    // The deletion is only posted, so the id is free again before the window is gone.
    if (*entry)
        (*entry)->deleteLater();
    m_widgets.erase(entry);
}

QPointer<RdpWidget> RdpWidgetList::getWidgetById(unsigned long id) const
{
    // An unknown id gives a null pointer, just as a deleted window does.
    return m_widgets.value(id);
}

void RdpWidgetList::restoreAll()
{
    // activateWidget may run event handlers that change the registry.
    const auto widgets = m_widgets;
    // QHash has no defined order, so neither has the activation.
    for (const QPointer<RdpWidget>& widget : widgets) {
        if (widget)
            activateWidget(widget);
    }
}

// Where the registry will follow its session's context; nothing to follow yet.
void RdpWidgetList::connectToContext() {}
