#pragma once

#include "protocol/client_comm_channel.h"
#include "protocol/types.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <list>
#include <string>

class RdpMaster;

// The session's end of the "clientcomm" channel: small typed messages
// beside the display traffic. Built on the connection thread, it lives on
// the controller's thread from the end of its constructor; the protocol
// callbacks post their work there, in the order the messages arrived.
class VnClientCommChannel : public QObject, public Protocol::ClientComm::ClientCommClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    VnClientCommChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent = nullptr);
    ~VnClientCommChannel() override;

    QString name() const { return Name; }

    // Lists the message types this client knows.
    void doSettings();

    void gotCapabilities(const std::list<Protocol::Blob>& capabilities) override;
    void gotSettings(const std::list<Protocol::String>& types) override;
    void gotMessage(unsigned short number, const Protocol::String& type, const Protocol::Blob& payload) override;
    void gotResponse(unsigned short number, const Protocol::Blob& payload) override;
    void gotNack(unsigned short number, const Protocol::String& reason) override;

signals:
    // Once for every type name the server enables, in its order.
    void typeEnabled(QString type);

private:
    void handleSettings(const QStringList& types);
    void handleMessage(unsigned short number, const QString& type, const QByteArray& payload);
    void handleResponse(unsigned short number, const QByteArray& payload);
    void handleNack(unsigned short number, const QString& reason);

    QPointer<RdpMaster> master;
};
