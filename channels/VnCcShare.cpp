/*
 * Translates between share messages, JSON objects with a "method" and a "params" member, and this
 * class's signals and senders. An incoming payload is parsed, then matched by method to one
 * signal; the senders build their object with shareMessage and leave through sendMessage. Nothing
 * is remembered from one message to the next.
 */
#include "channels/VnCcShare.h"

#include "channels/VnBoundedJson.h"

#include <QJsonDocument>

const QString VnCcShare::Name = QStringLiteral("vn-share");
const QString VnCcShare::Version = QStringLiteral("1.0");

namespace {

// A member that is missing or not a string reads as empty: {"method": 5} gives "", which matches
// no method, so the message is ignored.
QString stringMember(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

void insertUnlessEmpty(QJsonObject& object, const char* key, const QString& value)
{
    if (!value.isEmpty())
        object.insert(QLatin1String(key), value);
}

QJsonObject shareMessage(const char* method, const QJsonObject& params)
{
    return QJsonObject{{QStringLiteral("method"), QLatin1String(method)}, {QStringLiteral("params"), params}};
}

}  // namespace

VnCcShare::VnCcShare(VnClientCommChannel* channel) : VnClientCommType(channel) {}

// The channel calls this on the connection thread before queueing the message, so it must use the
// payload alone and no member.
bool VnCcShare::isParticipantList(const QByteArray& payload)
{
    const QJsonDocument document = VnBoundedJson::read(payload);
    return document.isObject() && stringMember(document.object(), "method") == QLatin1String("client-notify");
}

void VnCcShare::handleMessage(quint16, const QString&, const QByteArray& payload)
{
    const QJsonDocument document = VnBoundedJson::read(payload);
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();
    const QString method = stringMember(message, "method");
    // Missing params become an empty object, so the signal still goes out, with empty values.
    const QJsonObject params = message.value(QLatin1String("params")).toObject();
    if (method == QLatin1String("hello")) {
        emit hello(stringMember(params, "client"), stringMember(params, "role"), stringMember(params, "login"),
                   stringMember(params, "version"));
    } else if (method == QLatin1String("client-notify")) {
        emit client_notify(params.value(QLatin1String("clients")).toArray());
    } else if (method == QLatin1String("me-notify")) {
        emit me_notify(params.value(QLatin1String("me")).toObject());
    } else if (method == QLatin1String("message")) {
        emit message_notify(stringMember(params, "client"), params.value(QLatin1String("message")));
    }
}

void VnCcShare::sendMessage(const QJsonObject& message, VnClientCommCallback* callback)
{
    // Without a channel the callback is never registered and hears no answer.
    if (channel)
        channel->sendMessage(Name, QJsonDocument(message).toJson(QJsonDocument::Compact), callback);
}

void VnCcShare::sendHello(const QString& name)
{
    // With no callback the greeting goes out as number 0.
    sendMessage(shareMessage("hello", {{QStringLiteral("name"), name}, {QStringLiteral("version"), Version}}));
}

void VnCcShare::sendUpdate(const QString& client, const QString& status, const QString& role, const QString& name,
                           VnClientCommCallback* callback)
{
    // The client id goes in even when empty. For client "7" and role "viewer" alone, params is
    // {"client":"7","role":"viewer"}; an empty name is left out, so it cannot ask for a name to be
    // cleared.
    QJsonObject params{{QStringLiteral("client"), client}};
    insertUnlessEmpty(params, "status", status);
    insertUnlessEmpty(params, "role", role);
    insertUnlessEmpty(params, "name", name);
    sendMessage(shareMessage("update-client", params), callback);
}

void VnCcShare::sendDisconnect(const QString& client, const QString& message, VnClientCommCallback* callback)
{
    QJsonObject params{{QStringLiteral("client"), client}};
    insertUnlessEmpty(params, "message", message);
    sendMessage(shareMessage("disconnect", params), callback);
}
