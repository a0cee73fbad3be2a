#include "connection/VnMultiWindowChannel.h"

#include "protocol/multi_window_messages.h"
#include "session/RdpMaster.h"
#include "windows/RdpWidgetList.h"
#include "windows/RdpWidgetRail.h"

#include <QDebug>
#include <QTimer>

using namespace Protocol::MultiWindow;

const QString VnMultiWindowChannel::Name = QStringLiteral("multiwindow");

VnMultiWindowChannel::VnMultiWindowChannel(std::string name, Protocol::Byte number, RdpMaster* master)
    : QObject(nullptr), MultiWindowClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
}

VnMultiWindowChannel::~VnMultiWindowChannel() = default;

void VnMultiWindowChannel::gotCapabilities(const std::list<Protocol::Blob>& list)
{
    QTimer::singleShot(0, this, [this] { sendMonitorLayout(); });
    emit capabilities(list);
}

void VnMultiWindowChannel::gotDeleteWindow(Protocol::Word window)
{
    QTimer::singleShot(0, this, [this, window] { handleDeleteWindow(window); });
    emit deleteWindow(window);
}

void VnMultiWindowChannel::gotUpdateWindow(Protocol::Word window, const UpdateWindowData& data)
{
    QTimer::singleShot(0, this, [this, window, data] { handleUpdateWindow(window, data); });
    emit updateWindow(window, data);
}

void VnMultiWindowChannel::gotActivateWindow(Protocol::Word window)
{
    QTimer::singleShot(0, this, [this, window] { handleActivateWindow(window); });
    emit activateWindow(window);
}

void VnMultiWindowChannel::gotRaiseWindow(Protocol::Word window)
{
    QTimer::singleShot(0, this, [this, window] { handleRaiseWindow(window); });
    emit raiseWindow(window);
}

void VnMultiWindowChannel::gotZOrder(const std::vector<Protocol::Word>& windows)
{
    QTimer::singleShot(0, this, [this, windows] { handleZOrder(windows); });
    emit zOrder(windows);
}

void VnMultiWindowChannel::gotDesktopSync(Protocol::Byte active)
{
    QTimer::singleShot(0, this, [this, active] { handleDesktopSync(active); });
    emit desktopSync(active);
}

VnMultiWindowChannel::WindowInfo VnMultiWindowChannel::getWindowInfoById(uint id) const
{
    return windows.value(id, WindowInfo{});
}

RdpWidgetRail* VnMultiWindowChannel::railWindow(unsigned long id) const
{
    if (!master || !master->widgetList())
        return nullptr;
    return qobject_cast<RdpWidgetRail*>(master->widgetList()->getWidgetById(id).data());
}

QString VnMultiWindowChannel::win(uint id) const
{
    if (RdpWidgetRail* window = railWindow(id); window && !window->windowTitle().isEmpty())
        return window->windowTitle();
    return QString::asprintf("0x%08x", id);
}

void VnMultiWindowChannel::enableZOrderHack()
{
    m_zOrder.clear();
    zOrderHackArmed = true;
}

void VnMultiWindowChannel::trackLastClicked(unsigned long id)
{
    lastClicked = id;
}

void VnMultiWindowChannel::doZOrderHack()
{
    if (!zOrderHackArmed)
        return;
    reorderWindows();
    zOrderHackArmed = false;
}

void VnMultiWindowChannel::sendRaise(uint window)
{
    if (reordering)
        return;
    qDebug() << "Raise window" << win(window);
    sendMessage(RaiseWindowMessage(number, window));
}

void VnMultiWindowChannel::sendStackBelow(uint window, uint sibling)
{
    if (reordering)
        return;
    qDebug() << "Stack window" << win(window) << "below" << win(sibling);
    sendMessage(RestackWindowMessage(number, window, sibling));
}

void VnMultiWindowChannel::sendActivate(uint window, bool on)
{
    if (on) {
        m_activeWindow = window;
        sendMessage(ActivateWindowMessage(number, window));
        return;
    }
    if (m_activeWindow == window)
        m_activeWindow = 0;
    sendMessage(DeactivateWindowMessage(number, window));
}

void VnMultiWindowChannel::sendCommand(uint window, ushort command)
{
    sendMessage(SyscommandMessage(number, window, command));
}

void VnMultiWindowChannel::sendGeometry(uint window, QRect rect)
{
    // Each value is cut to its 16-bit wire field.
    const Protocol::Rect wire{static_cast<std::int16_t>(rect.left()), static_cast<std::int16_t>(rect.top()),
                              static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height())};
    sendMessage(MoveWindowMessage(number, window, wire));
}

// The window table, stacking order and monitor layout are still to come.
void VnMultiWindowChannel::reorderWindows() {}

void VnMultiWindowChannel::sendMonitorLayout() {}

void VnMultiWindowChannel::handleScreenAdd(QScreen*) {}

void VnMultiWindowChannel::handleScreenRemove(QScreen*) {}

void VnMultiWindowChannel::handleUpdateWindow(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleNewWindow(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleGeometry(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleOwner(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleTitle(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleIcons(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleWindowState(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleSurface(uint, const UpdateWindowData&) {}

void VnMultiWindowChannel::handleDeleteWindow(uint) {}

void VnMultiWindowChannel::handleActivateWindow(uint) {}

void VnMultiWindowChannel::handleRaiseWindow(uint) {}

void VnMultiWindowChannel::handleZOrder(const std::vector<Protocol::Word>&) {}

void VnMultiWindowChannel::handleDesktopSync(Protocol::Byte) {}
