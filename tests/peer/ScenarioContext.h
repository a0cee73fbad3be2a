#pragma once

#include "tests/peer/FrameBuilder.h"

#include <QString>

#include <functional>

namespace Peer {

class PeerSession;
struct ReceivedFrame;

using FrameMatcher = std::function<bool(const ReceivedFrame&)>;

// What a running step may do. A step runs to its end at once; when it asks
// to wait, the next step starts only after the wait is over.
class ScenarioContext {
public:
    virtual ~ScenarioContext();

    virtual PeerSession& session() = 0;
    // Records and sends a frame; its summary is `message` and the step's
    // arguments.
    virtual void send(const Frame& frame, const QString& message) = 0;
    // Holds the scenario until `condition` holds, checked now and after
    // everything the client does; after `timeoutMs` the scenario fails with
    // "timed out waiting for <what>".
    virtual void waitUntil(std::function<bool()> condition, int timeoutMs, const QString& what) = 0;
    // Takes the first frame that the client has sent so far, matches, and no
    // earlier wait took.
    virtual bool takeFrame(const FrameMatcher& matches) = 0;
    virtual void sleep(int ms) = 0;
    virtual void fail(const QString& error) = 0;
};

}  // namespace Peer
