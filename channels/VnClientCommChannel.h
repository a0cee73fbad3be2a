#pragma once

#include "channels/VnPostedWork.h"
#include "protocol/client_comm_channel.h"
#include "protocol/types.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <list>
#include <string>

class RdpMaster;
class VnClientCommChannel;

// The handler of one client-comm message type. Handlers are made by the
// channel when the server enables their type and reach the channel only
// through a guarded pointer: once it has gone they send nothing.
class VnClientCommType : public QObject {
    Q_OBJECT

public:
    explicit VnClientCommType(VnClientCommChannel* channel);

    // GUI thread. `number` 0: the server wants no answer.
    virtual void handleMessage(quint16 number, const QString& type, const QByteArray& payload) = 0;

protected:
    QPointer<VnClientCommChannel> channel;
};

// Hears the answer to one request sent with it.
class VnClientCommCallback : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void gotResponse(ushort number, QByteArray data);
    void gotNack(ushort number, QString status);
};

// The session's end of the "clientcomm" channel: small typed messages
// beside the display traffic. Built on the connection thread, it lives on
// the controller's thread from the end of its constructor; the protocol
// callbacks queue their work for it, in the order the messages arrived, and
// everything else runs there too, so only that queue takes a lock.
class VnClientCommChannel : public QObject, public Protocol::ClientComm::ClientCommClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    VnClientCommChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent = nullptr);
    ~VnClientCommChannel() override;

    QString name() const { return Name; }
    // The session's controller while it is there: what a handler leaves on
    // screen goes when it does.
    QObject* session() const;

    // Lists the message types this client knows.
    void doSettings();

    // With a callback the message gets a number of its own and the callback
    // hears the answer; without one it goes out as number 0.
    void sendMessage(const QString& type, const QByteArray& payload, VnClientCommCallback* callback = nullptr);
    void sendResponse(quint16 number, const QByteArray& data);
    void sendNack(quint16 number, const QString& reason);

    // The live handler the server enabled under the name, or null.
    VnClientCommType* getTypeByName(const QString& name) const;
    template <class T>
    T* getType() const
    {
        return dynamic_cast<T*>(getTypeByName(T::Name));
    }

    void gotCapabilities(const Protocol::PackedList<Protocol::Blob>& capabilities) override;
    void gotSettings(const Protocol::PackedList<Protocol::String>& types) override;
    void gotMessage(unsigned short number, Protocol::BytesView type, Protocol::BytesView payload) override;
    void gotResponse(unsigned short number, Protocol::BytesView payload) override;
    void gotNack(unsigned short number, const Protocol::String& reason) override;

signals:
    // Once for every type name the server enables, in its order, known to
    // this client or not.
    void typeEnabled(QString type);

private:
    void handleSettings(const QStringList& types);
    void handleMessage(quint16 number, const QString& type, const QByteArray& payload);
    // The callback waiting under the number, taken off the list.
    QPointer<VnClientCommCallback> takeCallback(quint16 number);
    quint16 numberFor(VnClientCommCallback* callback);

    QPointer<RdpMaster> master;
    quint16 messageNumber = 0;
    QMap<quint16, QPointer<VnClientCommCallback>> pendingCallbacks;
    // The channel owns its handlers: a handler replaced by a later Settings
    // message, and all of them when the channel goes, are deleted.
    QMap<QString, QPointer<VnClientCommType>> types;

    // The protocol callbacks' work; a participant list is replaced by a
    // newer one while it waits.
    VnPostedWork incoming{this};
};
