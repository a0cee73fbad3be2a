#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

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
// Several values of one server in one write, as the single writes would
// leave them.
void writeServerValues(const QString& server, const QVariantMap& values);

QVariant readSessionValue(const QString& session, const QString& key, const QVariant& defaultValue);
void writeSessionValue(const QString& session, const QString& key, const QVariant& value);

// Stored values as the preferences file may hold them: written by this
// program, by an older one, or by hand.
//
// A number as the variant's integer conversion reads it, but without
// wrapping: a number beyond what an int holds keeps its side of the bounds.
// What is no number (text that is none, NaN) is 0.
double storedNumber(const QVariant& stored);
// True for a stored true, the text "true" in any case, or a number other
// than 0; whatever cannot be read as a boolean is false.
bool storedBoolean(const QVariant& stored);
// The server's value clamped to [lowest, highest], or the default.
int readServerInteger(const QString& server, const QString& key, int defaultValue, int lowest, int highest);
bool readServerBoolean(const QString& server, const QString& key, bool defaultValue);
bool readGlobalBoolean(const QString& key, bool defaultValue);
