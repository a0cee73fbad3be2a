#include "channels/VnMagellanChannel.h"

#include "protocol/magellan_messages.h"
#include "session/MagellanMonitor.h"
#include "session/RdpMaster.h"

#include <QTimer>

#include <cstdint>

const QString VnMagellanChannel::Name = QStringLiteral("magellan");

VnMagellanChannel::VnMagellanChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), MagellanClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
}

VnMagellanChannel::~VnMagellanChannel() = default;

// However many Readys a server sends, the GUI thread has one to handle.
void VnMagellanChannel::gotReady()
{
    if (!readyPosted.exchange(true))
        QTimer::singleShot(0, this, [this] { handleReady(); });
}

// A second Ready changes nothing. The 3D mouse drives the session only while
// one of its windows has the focus, at most once per mouse quantum.
void VnMagellanChannel::handleReady()
{
    if (m_ready || !master)
        return;
    m_ready = true;
    emit ready();

    monitor = new MagellanMonitor(this);
    connect(monitor, &MagellanMonitor::gotMove, this, &VnMagellanChannel::handleMoveFromMonitor);
    connect(monitor, &MagellanMonitor::gotKeys, this, &VnMagellanChannel::handleKeysFromMonitor);
    connect(master, &RdpMaster::mouseQuantumChanged, monitor, &MagellanMonitor::setUpdateMinimum);
    connect(master, &RdpMaster::focusChanged, monitor, &MagellanMonitor::setMonitoring);
    monitor->setUpdateMinimum(master->mouseQuantum());
    monitor->setMonitoring(master->hasFocus());
}

void VnMagellanChannel::handleMoveFromMonitor(short x, short y, short z, short rx, short ry, short rz, ulong period)
{
    if (m_ready)
        sendMessage(Protocol::Magellan::MoveMessage(number, x, y, z, rx, ry, rz, static_cast<std::uint32_t>(period)));
}

// Buttons from 32 on do not reach the server.
void VnMagellanChannel::handleKeysFromMonitor(ulong keys)
{
    if (m_ready)
        sendMessage(Protocol::Magellan::KeysMessage(number, static_cast<std::uint32_t>(keys)));
}
