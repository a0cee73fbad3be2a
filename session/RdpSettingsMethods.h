#pragma once

#include <QString>
#include <QVariant>

// The user's preferences (QSettings of the application's organisation and
// application names). Every call opens and closes its own settings object.
//
// Global values hold for every server. Per-server values live in one group
// per server, stamped with the time of its last use; when a new server needs
// a group while more than 50 exist, the least recently used group goes;
// programs that use the preferences at once take their turns at the server
// groups through a lock file beside them, so the bound holds for all. A
// server is named by its URL, of which only the scheme, host and port name
// the group: the path, query and user info are never written, so a token in
// the URL stays out of the file. A name without a host keeps no values.
//
// The session pair works like the server pair, with the session id naming
// the group.

QVariant readGlobalValue(const QString& key, const QVariant& defaultValue);
void writeGlobalValue(const QString& key, const QVariant& value);

QVariant readServerValue(const QString& server, const QString& key, const QVariant& defaultValue);
void writeServerValue(const QString& server, const QString& key, const QVariant& value);

QVariant readSessionValue(const QString& session, const QString& key, const QVariant& defaultValue);
void writeSessionValue(const QString& session, const QString& key, const QVariant& value);
