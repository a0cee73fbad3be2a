#pragma once

#include "tests/peer/FrameBuilder.h"
#include "tests/peer/PeerConfig.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <list>
#include <optional>
#include <vector>

namespace Peer {

class FrameRecorder;
class ScenarioRunner;
class Transport;

// A frame that the client sent, as steps see it.
struct ReceivedFrame {
    int channel = 0;
    int id = -1;          // -1 for a frame of only a channel byte
    QString channelName;  // empty on the control channel
    QJsonObject summary;  // as recorded
};

// The server side of one client connection: the handshake, the channel
// table, and the scenario once the connection is established.
class PeerSession : public QObject {
    Q_OBJECT
public:
    enum class State {
        AwaitingIdentity,
        AwaitingCapabilities,
        AwaitingSecurity,
        Established,
        Closed,
    };

    // Takes ownership of the transport.
    PeerSession(Transport* transport, const PeerConfig& config, FrameRecorder& recorder, QObject* parent = nullptr);
    ~PeerSession() override;

    State state() const { return currentState; }
    // Whether frames can still be sent.
    bool isOpen() const;
    // Whether the connection has gone: no frame comes from the client any more.
    bool isClosed() const { return currentState == State::Closed; }
    // Whether the handshake completed, even if the connection has closed since.
    bool wasEstablished() const { return reachedEstablished; }
    Transport& transport() { return *link; }
    const PeerConfig& config() const { return settings; }
    FrameRecorder& recorder() { return log; }

    // What the handshake settled.
    const std::list<Protocol::Blob>& grantedCapabilities() const { return grants; }
    std::vector<Protocol::Byte> grantedCodecs() const;
    QString clientName() const { return client; }

    // Records and sends one frame; nothing once the connection has gone.
    void send(const Frame& frame, const QJsonObject& summary);
    // The same without a record of the frame (a repeated step's).
    void sendUnrecorded(const Frame& frame);
    // Disconnect with the text and level, then close the connection.
    void disconnectClient(const QString& text, Protocol::Byte level);

    std::optional<Protocol::Byte> channelNumber(const QString& name) const;
    // A ChannelOpen that the client did not ask for (or asked for earlier).
    void sendChannelOpen(const QString& name, Protocol::Byte result, Protocol::Byte number);
    // A ChannelClose; false when no channel has that number.
    bool closeChannel(Protocol::Byte number);

    // Null until the connection is established and when there is no scenario.
    ScenarioRunner* scenario() const { return runner; }

signals:
    void established();
    void frameReceived(const Peer::ReceivedFrame& frame);
    void channelOpened(const QString& name, int number);
    void scenarioFinished(bool ok, const QString& error);
    // The connection has closed; the session does nothing more.
    void finished();

private:
    void handleFrame(const QByteArray& frame);
    void handleControlFrame(const QByteArray& frame, const QJsonObject& summary);
    void handleIdentity(const QByteArray& frame);
    void handleCapabilities(const QByteArray& frame);
    void handleSecurity(const QByteArray& frame);
    void handleChannelOpenRequest(const QByteArray& frame);
    void handleChannelCloseRequest(const QByteArray& frame);
    void establish();
    void refuse(const QString& text);
    void handleClosed();
    int freeChannelNumber() const;

    Transport* link;
    const PeerConfig settings;
    FrameRecorder& log;
    State currentState = State::AwaitingIdentity;
    bool reachedEstablished = false;
    QTimer handshakeTimer;
    QString client;
    std::list<Protocol::Blob> grants;
    QMap<QString, Protocol::Byte> openChannels;
    ScenarioRunner* runner = nullptr;  // a child, made when the connection is established
};

}  // namespace Peer

Q_DECLARE_METATYPE(Peer::ReceivedFrame)
