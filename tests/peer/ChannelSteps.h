#pragma once

// What the steps of the named channels share: sending on the number that
// the session gave the channel, and reading nested members.

#include "tests/peer/FrameBuilder.h"
#include "tests/peer/StepArguments.h"

#include <QJsonArray>
#include <QString>

#include <functional>
#include <list>

namespace Peer {

class ScenarioContext;

// Sends the frame that `encode` builds for the open channel `channel`; the
// scenario fails when no channel of that name is open.
void sendOnChannel(ScenarioContext& c, const QString& channel, const std::function<Frame(Protocol::Byte)>& encode,
                   const QString& message);

// Reads every entry of the array `key` as an object with `read`, and reports
// the entries' problems as the step's own, naming the entry.
void forEachEntry(StepArguments& a, const char* key, const std::function<void(StepArguments&)>& read);

// An array of hex texts, one blob each.
std::list<Protocol::Blob> hexBlobs(StepArguments& a, const char* key);

}  // namespace Peer
