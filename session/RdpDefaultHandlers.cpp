/*
 * Ties five request signals of the session facade to slots that end the session or open and close
 * its two panels. Both panels go through one template, which builds a panel when none exists and
 * otherwise only activates the one already there. The panels delete themselves on closing, and the
 * QPointer members turn null with them, so a later request builds a fresh panel.
 */
#include "session/RdpDefaultHandlers.h"

#include "session/RdpInstance.h"
#include "windows/RdpOptionsWidget.h"
#include "windows/RdpSharingWidget.h"
#include "windows/WidgetHelpers.h"

RdpDefaultHandlers::RdpDefaultHandlers(RdpInstance* instance, QObject* parent) : QObject(parent), instance(instance)
{
    connect(instance, &RdpInstance::wantsToQuit, this, &RdpDefaultHandlers::handleWantsToQuitFromInstance);
    connect(instance, &RdpInstance::wantsToShowOptions, this,
            &RdpDefaultHandlers::handleWantsToShowOptionsFromInstance);
    connect(instance, &RdpInstance::wantsToCloseOptions, this,
            &RdpDefaultHandlers::handleWantsToCloseOptionsFromInstance);
    connect(instance, &RdpInstance::wantsToShowSharing, this,
            &RdpDefaultHandlers::handleWantsToShowSharingFromInstance);
    connect(instance, &RdpInstance::wantsToCloseSharing, this,
            &RdpDefaultHandlers::handleWantsToCloseSharingFromInstance);
}

RdpDefaultHandlers::~RdpDefaultHandlers() = default;

void RdpDefaultHandlers::handleWantsToQuitFromInstance()
{
    // The request may come from inside a window of the session, which the
    // quit deletes: it runs after the current event.
    QMetaObject::invokeMethod(instance, &RdpInstance::quit, Qt::QueuedConnection);
}

template <class Panel>
void RdpDefaultHandlers::showPanel(QPointer<Panel>& panel, const QString& name)
{
    if (!panel) {
        // Without a parent the panel is a window of its own that no object owns; WA_DeleteOnClose
        // is what frees it.
        panel = new Panel(instance, nullptr);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // The panel is the receiver, so this connection vanishes with it if the user closes it
        // first.
        connect(this, &QObject::destroyed, panel.data(), &QWidget::close);
        // Closing the panel hands the keys back to the session.
        whenHiddenWhileActive(panel, this, [this] { instance->activateDesktopWindow(); });
        panel->setWindowTitle(sessionWindowTitle(instance->windowTitle(), name));
        panel->show();
    }
    activateWidget(panel);
}

void RdpDefaultHandlers::handleWantsToShowOptionsFromInstance()
{
    showPanel(options, tr("Options"));
}

void RdpDefaultHandlers::handleWantsToCloseOptionsFromInstance()
{
    // Null if the panel was never opened or is already deleted.
    if (options)
        options->close();
}

void RdpDefaultHandlers::handleWantsToShowSharingFromInstance()
{
    showPanel(sharing, tr("Sharing"));
}

void RdpDefaultHandlers::handleWantsToCloseSharingFromInstance()
{
    if (sharing)
        sharing->close();
}
