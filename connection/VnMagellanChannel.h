#pragma once

#include "protocol/magellan_channel.h"
#include "protocol/types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

class RdpMaster;

// The session's end of the "magellan" (3D-mouse) channel. Built on the
// connection thread, it lives on the controller's thread from the end of its
// constructor; the server's Ready is handled there.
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
    void ready();

private:
    void handleReady();

    QPointer<RdpMaster> master;
    bool m_ready = false;
};
