#pragma once

#include "protocol/magellan_channel.h"
#include "protocol/types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <string>

class MagellanMonitor;
class RdpMaster;

// The session's end of the "magellan" (3D-mouse) channel. Built on the
// connection thread, it lives on the controller's thread from the end of its
// constructor. Once the server says it is ready, a monitor of the local 3D
// mouse follows the session's focus and every report it makes goes to the
// server.
class VnMagellanChannel : public QObject, public Protocol::Magellan::MagellanClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    VnMagellanChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent = nullptr);
    ~VnMagellanChannel() override;

    QString name() const { return Name; }
    bool isReady() const { return m_ready; }

    void gotReady() override;

signals:
    // Once, when the server's first Ready has been handled.
    void ready();

private:
    void handleReady();
    void handleMoveFromMonitor(short x, short y, short z, short rx, short ry, short rz, ulong period);
    void handleKeysFromMonitor(ulong keys);

    QPointer<RdpMaster> master;
    bool m_ready = false;
    // Set on the connection thread by the first Ready: the later ones change
    // nothing, so they post no work.
    std::atomic<bool> readyPosted{false};
    // Made on the server's Ready, a child of the channel.
    MagellanMonitor* monitor = nullptr;
};
