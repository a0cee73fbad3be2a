/*
 * Drives one client connection through a handshake and then serves its channel requests. The
 * transport's frames enter at handleFrame, which records them, lets handleControlFrame act on
 * those of channel 0 according to the current state, and finally emits frameReceived. The states
 * go from Identity to Capabilities, then to Security only if a password capability was granted,
 * and then to Established, where a configured scenario starts. Refusals send a Disconnect and
 * close the link, yet the state turns to Closed only when the transport reports it through
 * handleClosed.
 */
#include "tests/peer/PeerSession.h"

#include "protocol/capabilities_message.h"
#include "protocol/channel_close_request_message.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/identity_message.h"
#include "protocol/ids.h"
#include "protocol/security_message.h"
#include "tests/peer/ClientFrameSummary.h"
#include "tests/peer/ControlFrames.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/HandshakeBlobs.h"
#include "tests/peer/ScenarioRunner.h"
#include "tests/peer/Transport.h"

#include <QJsonArray>

namespace Peer {

using namespace Protocol;

namespace {

QByteArray toBytes(const Frame& frame)
{
    return QByteArray(frame.data(), static_cast<int>(frame.size()));
}

String utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Reads the message body after the channel and id bytes, so the frame must hold at least those
// two. The handlers ignore the result because handleControlFrame has already turned malformed
// frames away.
template <class Message>
bool readControl(const QByteArray& frame, Message& message)
{
    auto reader = makeReader(frame.constData() + 2, frame.constData() + frame.size());
    return message.read(reader);
}

QJsonArray hexList(const PackedList<Blob>& blobs)
{
    QJsonArray out;
    for (const auto& blob : blobs)
        out.append(FrameRecorder::hex(QByteArray(blob.data(), static_cast<int>(blob.size()))));
    return out;
}

// Equal lengths and bytes, without stopping at the first difference.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // A length mismatch is noted up front, since the loop covers just the shared part: "abc"
    // against "abcd" finds no differing byte but still fails.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < a.size() && i < b.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

// The configuration is copied, but the recorder is held by reference and must outlive the session.
// The handshake clock starts here, so a client that connects and stays silent is refused after
// handshakeTimeoutMs.
PeerSession::PeerSession(Transport* transport, const PeerConfig& config, FrameRecorder& recorder, QObject* parent)
    : QObject(parent), link(transport), settings(config), log(recorder)
{
    link->setParent(this);
    connect(link, &Transport::frameReceived, this, &PeerSession::handleFrame);
    connect(link, &Transport::closed, this, &PeerSession::handleClosed);
    connect(link, &Transport::inputBroken, this, [this](const QString& reason) {
        log.recordEvent(QStringLiteral("input-broken"), {{QStringLiteral("reason"), reason}});
        refuse(reason);
    });
    handshakeTimer.setSingleShot(true);
    connect(&handshakeTimer, &QTimer::timeout, this, [this] {
        log.recordEvent(QStringLiteral("handshake-timeout"));
        refuse(QStringLiteral("handshake timed out"));
    });
    handshakeTimer.start(settings.handshakeTimeoutMs);
    log.recordEvent(QStringLiteral("connected"), {{QStringLiteral("transport"), link->kind()}});
}

PeerSession::~PeerSession() = default;

// Both parts are needed: the state follows the link only when its closed signal arrives, so in
// between the link itself has to be asked.
bool PeerSession::isOpen() const
{
    return currentState != State::Closed && link->isOpen();
}

std::vector<Byte> PeerSession::grantedCodecs() const
{
    // The qualification picks the free function; the member of the same name would otherwise hide
    // it.
    return Peer::grantedCodecs(grants);
}

void PeerSession::send(const Frame& frame, const QJsonObject& summary)
{
    if (!isOpen())
        return;
    const QByteArray bytes = toBytes(frame);
    // Recorded before it is sent, so whatever the sending sets off comes later in the record.
    log.recordOutgoing(bytes, summary);
    link->sendFrame(bytes);
}

void PeerSession::sendUnrecorded(const Frame& frame)
{
    if (isOpen())
        link->sendFrame(toBytes(frame));
}

// The order matters: send drops frames once the link is no longer open, so the Disconnect has to
// go before the close.
void PeerSession::disconnectClient(const QString& text, Byte level)
{
    send(encodeDisconnect(utf8(text), level), {{QStringLiteral("message"), QStringLiteral("Disconnect")},
                                               {QStringLiteral("reason"), text},
                                               {QStringLiteral("code"), level}});
    link->close();
}

std::optional<Byte> PeerSession::channelNumber(const QString& name) const
{
    const auto it = openChannels.constFind(name);
    if (it == openChannels.constEnd())
        return std::nullopt;
    return it.value();
}

// Only result 1 counts as opened and enters the table; other results are just sent. Opening a name
// again replaces its number and emits channelOpened once more. The signal follows the frame, so
// anything a slot sends on the channel arrives after its ChannelOpen.
void PeerSession::sendChannelOpen(const QString& name, Byte result, Byte number)
{
    send(encodeChannelOpen(utf8(name), result, number), {{QStringLiteral("message"), QStringLiteral("ChannelOpen")},
                                                         {QStringLiteral("name"), name},
                                                         {QStringLiteral("result"), result},
                                                         {QStringLiteral("number"), number}});
    if (result != 1)
        return;
    openChannels.insert(name, number);
    emit channelOpened(name, number);
}

bool PeerSession::closeChannel(Byte number)
{
    // The table is keyed by name, so this is a linear reverse search. It gives a null string when
    // no channel has the number, and the first in name order if several do.
    const QString name = openChannels.key(number);
    if (name.isNull())
        return false;
    openChannels.remove(name);
    send(encodeChannelClose(number),
         {{QStringLiteral("message"), QStringLiteral("ChannelClose")}, {QStringLiteral("number"), number}});
    return true;
}

void PeerSession::handleFrame(const QByteArray& frame)
{
    if (currentState == State::Closed)
        return;
    if (frame.isEmpty()) {
        log.recordEvent(QStringLiteral("empty-frame"));
        return;
    }
    ReceivedFrame received;
    // char may be signed, so the cast keeps high numbers positive: byte 0xC8 is channel 200, not
    // -56.
    received.channel = static_cast<unsigned char>(frame[0]);
    received.id = frame.size() > 1 ? static_cast<unsigned char>(frame[1]) : -1;
    ClientFrameSummary described;
    if (received.channel == 0) {
        described = summariseControlFrame(frame);
    } else {
        received.channelName = openChannels.key(static_cast<Byte>(received.channel));
        described = summariseChannelFrame(frame, received.channelName);
        if (received.channelName.isNull())
            described.summary.insert(QStringLiteral("unopened"), true);
    }
    received.summary = described.summary;
    // The frame is recorded before it is handled, so a request precedes its reply in the record.
    // frameReceived comes last, when the state and the channel table already show the frame's
    // effect.
    log.recordIncoming(frame, described.summary, described.redactFrom);
    if (received.channel == 0)
        handleControlFrame(frame, described.summary);
    emit frameReceived(received);
}

void PeerSession::handleControlFrame(const QByteArray& frame, const QJsonObject& summary)
{
    const Byte id = frame.size() > 1 ? static_cast<Byte>(frame[1]) : 0;
    // Tested before the state and the malformed flag, so a Disconnect counts during the handshake
    // as well. With lingers set, the session leaves the link open and waits for the transport to
    // report the close.
    if (id == ControlId::Disconnect) {
        // The client ends the session; it closes its side itself.
        if (!settings.lingers)
            link->close();
        return;
    }
    // A member that is absent reads as false, so a frame is malformed only when its summary says
    // so.
    const bool malformed = summary.value(QStringLiteral("malformed")).toBool();
    const QString message = summary.value(QStringLiteral("message")).toString();
    switch (currentState) {
        case State::AwaitingIdentity:
            if (id != ControlId::Identity || malformed)
                return refuse(QStringLiteral("expected the client's Identity, got %1").arg(message));
            return handleIdentity(frame);
        case State::AwaitingCapabilities:
            if (id != ControlId::Capabilities || malformed)
                return refuse(QStringLiteral("expected the client's Capabilities, got %1").arg(message));
            return handleCapabilities(frame);
        case State::AwaitingSecurity:
            if (id != ControlId::Security || malformed)
                return refuse(QStringLiteral("expected the client's Security, got %1").arg(message));
            return handleSecurity(frame);
        case State::Established:
            // After the handshake a malformed control frame no longer ends the session: it stays
            // in the record and still reaches the frameReceived listeners, but gets no answer.
            if (malformed)
                return;
            if (id == ControlId::ChannelOpenRequest)
                return handleChannelOpenRequest(frame);
            if (id == ControlId::ChannelCloseRequest)
                return handleChannelCloseRequest(frame);
            return;
        case State::Closed:
            return;
    }
}

void PeerSession::handleIdentity(const QByteArray& frame)
{
    IdentityMessage identity;
    readControl(frame, identity);
    // Stored before the checks, so clientName() also tells who was refused.
    client = QString::fromStdString(identity.name);
    // The version must match exactly; a newer client is refused like an older one. The name is
    // checked only when an expected one is configured.
    if (identity.version != settings.expectedClientVersion)
        return refuse(QStringLiteral("unsupported protocol version %1").arg(identity.version));
    if (!settings.expectedClientName.empty() && identity.name != settings.expectedClientName)
        return refuse(QStringLiteral("unexpected client %1").arg(client));
    currentState = State::AwaitingCapabilities;
    send(encodeIdentity(settings.serverVersion, settings.serverName),
         {{QStringLiteral("message"), QStringLiteral("Identity")},
          {QStringLiteral("version"), settings.serverVersion},
          {QStringLiteral("name"), QString::fromStdString(settings.serverName)}});
}

void PeerSession::handleCapabilities(const QByteArray& frame)
{
    CapabilitiesMessage offered;
    readControl(frame, offered);
    // Configured grants replace the client's offer altogether, even with capabilities it never
    // offered. Without them the whole offer is granted back.
    grants = settings.grants ? *settings.grants : offered.capabilities.items<std::list<Blob>>();
    send(encodeCapabilities(grants), {{QStringLiteral("message"), QStringLiteral("Capabilities")},
                                      {QStringLiteral("capabilities"), hexList(grants)}});
    // The grants decide, not the offer: if the client offers a password capability but the
    // configured grants leave it out, Security is skipped and the session is established at once.
    if (grantsPassword(grants)) {
        currentState = State::AwaitingSecurity;
        return;
    }
    establish();
}

void PeerSession::handleSecurity(const QByteArray& frame)
{
    SecurityMessage security;
    readControl(frame, security);
    // A user or password that is not configured matches anything, so with neither set every
    // well-formed Security message passes.
    const bool userMatches = !settings.user || QString::fromStdString(security.user) == *settings.user;
    const QByteArray password(security.password.data(), static_cast<int>(security.password.size()));
    const bool passwordMatches = !settings.password || sameSecret(password, *settings.password);
    // Both failures give the same event and the same text, so the client does not learn which of
    // the two was wrong.
    if (!userMatches || !passwordMatches) {
        log.recordEvent(QStringLiteral("authentication-failed"));
        disconnectClient(QStringLiteral("Authentication failed"), AuthenticationFailedLevel);
        return;
    }
    establish();
}

// Ends the handshake, reached from Capabilities or from Security. The timer stops first, as it
// would otherwise refuse a working session later. Settings is sent before the established signal,
// so it precedes any frame that a slot or the scenario sends.
void PeerSession::establish()
{
    handshakeTimer.stop();
    currentState = State::Established;
    reachedEstablished = true;
    send(encodeSettings(settings.settings), {{QStringLiteral("message"), QStringLiteral("Settings")},
                                             {QStringLiteral("settings"), hexList(settings.settings)}});
    log.recordEvent(QStringLiteral("established"));
    emit established();
    // The link is asked again because a slot of established() may have disconnected the client; in
    // that case no runner is made and scenario() stays null.
    if (!settings.scenario.isEmpty() && isOpen()) {
        runner = new ScenarioRunner(settings.scenario, *this, this);
        // Connected before start(), so a scenario that finishes within that call is still
        // reported. A failed one disconnects the client first; after a successful one the
        // connection stays open.
        connect(runner, &ScenarioRunner::finished, this, [this](bool ok, const QString& error) {
            if (!ok)
                disconnectClient(QStringLiteral("Scenario failed: %1").arg(error), ProtocolErrorLevel);
            emit scenarioFinished(ok, error);
        });
        runner->start();
    }
}

void PeerSession::handleChannelOpenRequest(const QByteArray& frame)
{
    ChannelOpenRequestMessage request;
    readControl(frame, request);
    const QString name = QString::fromStdString(request.name);
    // A channel without a policy of its own falls back to the default policy.
    const ChannelPolicy policy = settings.channels.value(name, settings.defaultChannelPolicy);
    switch (policy.action) {
        case ChannelPolicy::Ignore:
            log.recordEvent(QStringLiteral("channel-request-ignored"), {{QStringLiteral("name"), name}});
            return;
        case ChannelPolicy::Refuse:
            return sendChannelOpen(name, 0, 0);
        case ChannelPolicy::Accept: {
            // A repeated request for an open channel is answered with the number it already has,
            // so the client never sees the number change.
            if (const auto open = channelNumber(name))
                return sendChannelOpen(name, 1, *open);
            // A negative policy number means "choose one". A fixed number is taken without a look
            // at the table and has to fit a Byte. If no number is free, the request is refused
            // with result 0.
            const int number = policy.number >= 0 ? policy.number : freeChannelNumber();
            if (number < 0)
                return sendChannelOpen(name, 0, 0);
            return sendChannelOpen(name, 1, static_cast<Byte>(number));
        }
    }
}

void PeerSession::handleChannelCloseRequest(const QByteArray& frame)
{
    ChannelCloseRequestMessage request;
    readControl(frame, request);
    // closeChannel sends the ChannelClose that answers the request; for an unknown number nothing
    // is sent, only an event recorded.
    if (!closeChannel(request.number))
        log.recordEvent(QStringLiteral("close-request-for-unopened-channel"),
                        {{QStringLiteral("number"), request.number}});
}

// Finds the lowest unused number. Counting starts at 1 because 0 is the control channel: with 1
// and 3 taken the result is 2, and with 1 to 255 all taken it is -1.
int PeerSession::freeChannelNumber() const
{
    for (int number = 1; number < 256; ++number)
        if (openChannels.key(static_cast<Byte>(number)).isNull())
            return number;
    return -1;
}

// Common end for protocol errors, broken input and the handshake time-out.
void PeerSession::refuse(const QString& text)
{
    log.recordEvent(QStringLiteral("refused"), {{QStringLiteral("reason"), text}});
    disconnectClient(text, ProtocolErrorLevel);
}

void PeerSession::handleClosed()
{
    // Keeps finished() to a single emission even if the transport reports the close twice. The
    // state changes before the signal, so slots already see isClosed() as true.
    if (currentState == State::Closed)
        return;
    currentState = State::Closed;
    handshakeTimer.stop();
    log.recordEvent(QStringLiteral("closed"));
    emit finished();
}

}  // namespace Peer
