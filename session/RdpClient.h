#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One participant of a shared session, as the server describes it.
class RdpClient {
public:
    QString id;      // the participant's client id
    QString role;    // "master", "controller", "viewer" or whatever the server sends
    QString status;  // empty, "lobby", "viewing", "input" or whatever the server sends
    QString name;
    QString login;
    QString version;

    // The server's words for the roles and statuses the client acts on.
    static const QString OwnerRole;      // "master"
    static const QString ModeratorRole;  // "controller"
    static const QString ViewerRole;     // "viewer"
    static const QString LobbyStatus;    // "lobby"
    static const QString ViewingStatus;  // "viewing"
    static const QString InputStatus;    // "input"

    // Reads the six members the server uses for a participant; a member that
    // is absent or not a string gives an empty field. What is shown is cut
    // to MaximumShownLength; a client id longer than that names nobody.
    static RdpClient fromJson(const QJsonObject& object);
    // The same of the fields of a greeting.
    static RdpClient fromFields(const QString& id, const QString& role, const QString& login,
                                const QString& version = QString());

    // Far more than a list's row or a notification shows.
    static constexpr int MaximumShownLength = 256;

    // A record without a client id describes nobody.
    explicit operator bool() const;

    // Login and version do not take part: they never change what is shown.
    bool operator==(const RdpClient& other) const;
    bool operator!=(const RdpClient& other) const;
};

Q_DECLARE_METATYPE(RdpClient)
