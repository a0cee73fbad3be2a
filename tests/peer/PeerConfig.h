#pragma once

#include "protocol/types.h"
#include "tests/peer/Scenario.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <list>
#include <optional>

namespace Peer {

// How the peer answers a ChannelOpenRequest for one channel name.
struct ChannelPolicy {
    enum Action {
        Accept,  // ChannelOpen with result 1 and a number
        Refuse,  // ChannelOpen with result 0
        Ignore,  // no answer at all
    };
    Action action = Accept;
    // The number to assign; -1 takes the lowest free number from 1 up.
    int number = -1;
};

// Level of the Disconnect that the peer sends when it refuses a client.
constexpr Protocol::Byte ProtocolErrorLevel = 4;
constexpr Protocol::Byte AuthenticationFailedLevel = 2;

struct PeerConfig {
    Protocol::Byte serverVersion = 1;
    Protocol::String serverName = "Varno Test Peer";
    // The client's Identity must carry this version, and this name unless empty.
    Protocol::Byte expectedClientVersion = 1;
    Protocol::String expectedClientName;

    // Capabilities granted; unset grants exactly what the client offered.
    std::optional<std::list<Protocol::Blob>> grants;
    // Credentials checked when the password capability is granted; an unset
    // value accepts anything.
    std::optional<QString> user;
    std::optional<QByteArray> password;

    // The server's first Settings message.
    std::list<Protocol::Blob> settings;

    QMap<QString, ChannelPolicy> channels;
    ChannelPolicy defaultChannelPolicy;

    // Whether the connection stays open after the client's Disconnect, with
    // the scenario going on, as a server that keeps sending would.
    bool lingers = false;
    // The system's receive buffer of each accepted connection, fixed from
    // the start; 0 leaves it to the system, which grows it with the traffic
    // (to many MB on the loopback). A small one makes a peer that stops
    // reading fill the client's buffers soon.
    int receiveBufferBytes = 0;

    // Identity, Capabilities and Security must all have arrived in this time.
    int handshakeTimeoutMs = 10000;

    // Runs on every connection once it is established.
    Scenario scenario;
};

}  // namespace Peer
