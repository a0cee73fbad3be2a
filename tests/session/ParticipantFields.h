#pragma once

#include "session/RdpClient.h"

#include <QList>
#include <QStringList>

namespace SessionTest {

// All six fields of a participant record joined by "|", so that a mismatch
// shows which one differs.
inline QString fields(const RdpClient& client)
{
    return QStringList{client.id, client.role, client.status, client.name, client.login, client.version}.join('|');
}

inline QStringList fields(const QList<RdpClient>& clients)
{
    QStringList out;
    for (const RdpClient& client : clients)
        out.append(fields(client));
    return out;
}

}  // namespace SessionTest
