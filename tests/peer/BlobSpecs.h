#pragma once

// Capability and setting blobs as scenarios and the command line write them:
// hex bytes ("02", "04 02 02 07"), or by name:
//   grants:   "password", "rfx7", "jpeg", {"multi-codec": ["rfx7-progressive", "png"]}
//   settings: {"geometry": [1280, 800]}, {"geometry": [1280, 800, 338, 211]},
//             {"keyboard": [layout, type]}, {"automatic-adjust": true},
//             {"compression" | "frame-rate" | "frame-window": [value, min, max]},
//             {"small-block-format" | "big-block-format": "png"},
//             {"big-block-minimum": [width, height]}, {"high-quality-upgrades": false}
// Codecs are named "rfx7", "jpeg", "png", "gif", "webp", "rfx7-progressive"
// or given as their id.

#include "protocol/types.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <list>

namespace Peer {

bool parseCodec(const QJsonValue& value, Protocol::Byte& codec);
bool parseGrant(const QJsonValue& value, Protocol::Blob& blob, QString* error);
bool parseSetting(const QJsonValue& value, Protocol::Blob& blob, QString* error);
// A whole array of either kind; the error names the entry at fault.
bool parseGrants(const QJsonArray& values, std::list<Protocol::Blob>& blobs, QString* error);
bool parseSettings(const QJsonArray& values, std::list<Protocol::Blob>& blobs, QString* error);

}  // namespace Peer
