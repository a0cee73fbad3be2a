#include "connection/VnMultiWindowChannel.h"

#include "session/RdpMaster.h"

#include <QTimer>

const QString VnMultiWindowChannel::Name = QStringLiteral("multiwindow");

VnMultiWindowChannel::VnMultiWindowChannel(std::string name, Protocol::Byte number, RdpMaster* master)
    : QObject(nullptr), MultiWindowClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
}

VnMultiWindowChannel::~VnMultiWindowChannel() = default;

void VnMultiWindowChannel::gotCapabilities(const std::list<Protocol::Blob>&) {}

void VnMultiWindowChannel::gotDeleteWindow(Protocol::Word window)
{
    QTimer::singleShot(0, this, [this, window] { handleDeleteWindow(window); });
}

void VnMultiWindowChannel::gotUpdateWindow(Protocol::Word window, const Protocol::MultiWindow::UpdateWindowData& data)
{
    QTimer::singleShot(0, this, [this, window, data] { handleUpdateWindow(window, data); });
}

void VnMultiWindowChannel::gotActivateWindow(Protocol::Word window)
{
    QTimer::singleShot(0, this, [this, window] { handleActivateWindow(window); });
}

void VnMultiWindowChannel::gotRaiseWindow(Protocol::Word window)
{
    QTimer::singleShot(0, this, [this, window] { handleRaiseWindow(window); });
}

void VnMultiWindowChannel::gotZOrder(const std::vector<Protocol::Word>& windows)
{
    QTimer::singleShot(0, this, [this, windows] { handleZOrder(windows); });
}

void VnMultiWindowChannel::gotDesktopSync(Protocol::Byte active)
{
    QTimer::singleShot(0, this, [this, active] { handleDesktopSync(active); });
}

void VnMultiWindowChannel::handleDeleteWindow(uint) {}

void VnMultiWindowChannel::handleUpdateWindow(uint, const Protocol::MultiWindow::UpdateWindowData&) {}

void VnMultiWindowChannel::handleActivateWindow(uint) {}

void VnMultiWindowChannel::handleRaiseWindow(uint) {}

void VnMultiWindowChannel::handleZOrder(const std::vector<Protocol::Word>&) {}

void VnMultiWindowChannel::handleDesktopSync(Protocol::Byte) {}
