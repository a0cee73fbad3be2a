#pragma once

#include "tests/peer/PeerConfig.h"

#include <QByteArray>
#include <QString>

namespace Peer {

// Reads a scenario file into `config`: either a JSON array of steps, or an
// object with any of
//   "steps":    [ ...steps... ]
//   "grants":   [ ...capability blobs (BlobSpecs.h)... ]   default: what the client offers
//   "settings": [ ...setting blobs (BlobSpecs.h)... ]      the first Settings message
//   "user", "password": the credentials to check
//   "serverName", "clientName": the server's name, the name the client must give
//   "handshakeTimeout": milliseconds
//   "channels": {"clipboard": "accept" | "refuse" | "ignore" | <number to assign>, ...}
//   "defaultChannel": the same for channels not listed
// Members not given leave `config` as it was.
//
// Long streams are written compactly: in any array, an element
//   {"$repeat": n, "from": i, "each": x}
// stands for n copies of x (of the elements of x, when x is an array), with
// "$i" in their strings replaced by i, i + 1, ... ("from" defaults to 0; a
// string that is "$i" alone becomes the number). A repeat inside x has an
// "$i" of its own; its "from" may be the outer one's "$i".
bool loadScenarioFile(const QByteArray& json, PeerConfig& config, QString* error);

bool parseChannelPolicy(const QJsonValue& value, ChannelPolicy& policy);

}  // namespace Peer
