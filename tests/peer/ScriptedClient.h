#pragma once

// A small client on the protocol library's own machine, for the peer's
// tests: over a RawTestClient's socket it runs the client side of the
// handshake as the program does (Identity on connect, the offer, Security
// when the password is granted) and records every callback of the machine
// (TestSupport::RecordingMachine) with its arguments.

#include "tests/peer/RawTestClient.h"
#include "tests/support/recording_machine.h"

#include <QObject>

#include <list>
#include <string>
#include <vector>

namespace PeerTest {

class ScriptedClient : public QObject, public TestSupport::RecordingMachine {
    Q_OBJECT
public:
    ScriptedClient(std::list<Protocol::Blob> offer, std::string user, std::string password);
    ~ScriptedClient() override;

    bool connectTo(const QUrl& url, const QSslConfiguration& tls = QSslConfiguration());
    RawTestClient& socket() { return transport; }

    bool waitForState(States wanted, int timeoutMs = WaitMs);
    // Until the machine has recorded `count` callbacks.
    bool waitForCalls(std::size_t count, int timeoutMs = WaitMs);

    void sendBytes(std::vector<char> frame) override;
    void gotServerIdentity(Protocol::Byte version, std::string name) override;
    void gotNegotiatedCapabilities(Protocol::PackedList<Protocol::Blob> capabilities) override;

private:
    RawTestClient transport;
    const std::list<Protocol::Blob> offer;
    const std::string user;
    const std::string password;
};

}  // namespace PeerTest
