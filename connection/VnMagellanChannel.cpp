#include "connection/VnMagellanChannel.h"

#include "session/RdpMaster.h"

#include <QTimer>

const QString VnMagellanChannel::Name = QStringLiteral("magellan");

VnMagellanChannel::VnMagellanChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent)
    : QObject(parent), MagellanClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
}

VnMagellanChannel::~VnMagellanChannel() = default;

void VnMagellanChannel::gotReady()
{
    QTimer::singleShot(0, this, [this] { handleReady(); });
}

// A second Ready changes nothing.
void VnMagellanChannel::handleReady()
{
    if (m_ready || !master)
        return;
    m_ready = true;
    emit ready();
}
