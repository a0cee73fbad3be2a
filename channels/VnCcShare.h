#pragma once

#include "channels/VnClientCommChannel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The "vn-share" type: who takes part in a shared session. Incoming share
// messages become signals, whose values pass through unchanged (the
// controller gives them their meaning); the senders ask the server for
// changes. Share messages are never answered.
class VnCcShare : public VnClientCommType {
    Q_OBJECT

public:
    static const QString Name;
    // The version of the share messages this client speaks.
    static const QString Version;

    explicit VnCcShare(VnClientCommChannel* channel);

    // Whether the payload is a share message with the whole participant
    // list, which replaces all that an earlier list said. Any thread.
    static bool isParticipantList(const QByteArray& payload);

    void handleMessage(quint16 number, const QString& type, const QByteArray& payload) override;

    // Writes the message as compact JSON; nothing once the channel has gone.
    void sendMessage(const QJsonObject& message, VnClientCommCallback* callback = nullptr);
    void sendHello(const QString& name);
    // Only the members that are not empty go out, besides the client id.
    void sendUpdate(const QString& client, const QString& status, const QString& role, const QString& name,
                    VnClientCommCallback* callback = nullptr);
    void sendDisconnect(const QString& client, const QString& message, VnClientCommCallback* callback = nullptr);

signals:
    void hello(QString client, QString role, QString login, QString version);
    void client_notify(QJsonArray clients);
    void me_notify(QJsonObject me);
    void message_notify(QString client, QJsonValue message);
};
