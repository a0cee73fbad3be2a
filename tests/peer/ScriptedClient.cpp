/*
 * Joins a protocol state machine to a real connection: frames from the transport are fed to the
 * machine, and what the machine sends goes out through the transport. The machine's callbacks are
 * recorded by the base class and then answered here, with capabilities after the server's identity
 * and the password once it is granted.
 */
#include "tests/peer/ScriptedClient.h"

#include "protocol/security_message.h"

namespace PeerTest {

using namespace Protocol;

ScriptedClient::ScriptedClient(std::list<Blob> offer, std::string user, std::string password)
    : offer(std::move(offer)), user(std::move(user)), password(std::move(password))
{
    channelFactory = [this](const std::string& name, Byte number) {
        return std::make_shared<TestSupport::RecordingChannel>(name, number, this);
    };
    connect(&transport, &RawTestClient::frameArrived, this, [this](const QByteArray& frame) {
        handleInput(makeReader(frame.constData(), frame.constData() + frame.size()));
    });
    connect(&transport, &RawTestClient::connected, this, [this] {
        // The identity opens the exchange and is sent only from the initial state. It goes out
        // inside connectTo, since the transport signals the connection before that call returns.
        if (state != Initial)
            return;
        sendMessage(IdentityMessage(0, clientVersion, clientName));
        state = IdentitySent;
    });
}

ScriptedClient::~ScriptedClient()
{
    detachForwarders();
    // The transport is a member and still exists here; cutting its signals keeps late frames out
    // of a machine being torn down.
    transport.disconnect(this);
}

bool ScriptedClient::connectTo(const QUrl& url, const QSslConfiguration& tls)
{
    return transport.connectTo(url, tls);
}

bool ScriptedClient::waitForState(States wanted, int timeoutMs)
{
    return transport.waitUntil([this, wanted] { return state == wanted; }, timeoutMs);
}

bool ScriptedClient::waitForCalls(std::size_t count, int timeoutMs)
{
    return transport.waitUntil([this, count] { return calls().size() >= count; }, timeoutMs);
}

void ScriptedClient::sendBytes(std::vector<char> frame)
{
    // Sent before the base call, because the move there gives the frame away.
    transport.send(frame);
    RecordingMachine::sendBytes(std::move(frame));
}

void ScriptedClient::gotServerIdentity(Byte version, std::string name)
{
    RecordingMachine::gotServerIdentity(version, name);
    sendCapabilities(PackedList<Blob>(offer));
}

void ScriptedClient::gotNegotiatedCapabilities(PackedList<Blob> capabilities)
{
    RecordingMachine::gotNegotiatedCapabilities(capabilities);
    for (const auto& blob : capabilities) {
        // An empty blob has no id byte to read, so that is tested first. The state test keeps the
        // password from being sent at any other point of the exchange.
        if (!blob.empty() && static_cast<Byte>(blob.front()) == PasswordCapabilityId &&
            state == CapabilitiesNegotiated) {
            sendMessage(SecurityMessage(0, user, Blob(password.begin(), password.end())));
            return;
        }
    }
}

}  // namespace PeerTest
