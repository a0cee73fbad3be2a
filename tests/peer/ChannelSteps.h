#pragma once

// What the steps of the named channels share: sending on the number that
// the session gave the channel, and reading nested members.

#include "tests/peer/FrameBuilder.h"
#include "tests/peer/Scenario.h"
#include "tests/peer/StepArguments.h"

#include <QJsonArray>
#include <QString>

#include <functional>
#include <list>

namespace Peer {

// The action that sends the frame `encode` builds for the number of the open
// channel `channel`, recorded as `message`; the scenario fails when no
// channel of that name is open.
StepAction onChannel(const QString& channel, const QString& message, std::function<Frame(Protocol::Byte)> encode);

// Reads every entry of the array `key` as an object with `read`, and reports
// the entries' problems as the step's own, naming the entry.
void forEachEntry(StepArguments& a, const char* key, const std::function<void(StepArguments&)>& read);

// An array of hex texts, one blob each.
std::list<Protocol::Blob> hexBlobs(StepArguments& a, const char* key);

}  // namespace Peer
