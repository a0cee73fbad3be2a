/*
 * Opens one connection, WebSocket or plain TCP by the URL's scheme, and gathers what arrives into
 * a single list of frames. A WebSocket message counts as one whole frame, while TCP bytes go
 * through a stream reader that cuts them up by their length prefix. Waiting runs the event loop,
 * so frames are added while nextFrame waits, and taking one only moves an index over the list. The
 * sending calls use the socket that connectTo makes, so connectTo comes first. The handshake at
 * the end answers the peer's frames one at a time through the same calls.
 */
#include "tests/peer/RawTestClient.h"

#include "protocol/capabilities_message.h"
#include "protocol/frame.h"
#include "protocol/identity_message.h"
#include "protocol/ids.h"
#include "protocol/security_message.h"
#include "tests/support/event_loop_wait.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

namespace PeerTest {

RawTestClient::RawTestClient(QObject* parent) : QObject(parent) {}

// The sockets are children, deleted only by the QObject base after this class's own members are
// gone. Cutting their signals first makes sure no lambda touches those members.
RawTestClient::~RawTestClient()
{
    if (webSocket)
        webSocket->disconnect(this);
    if (tcpSocket)
        tcpSocket->disconnect(this);
}

bool RawTestClient::connectTo(const QUrl& url, const QSslConfiguration& tls)
{
    if (url.scheme() == QLatin1String("varno")) {
        tcpSocket = new QTcpSocket(this);
        connect(tcpSocket, &QTcpSocket::readyRead, this, [this] { handleBytes(tcpSocket->readAll()); });
        connect(tcpSocket, &QTcpSocket::disconnected, this, [this] { closed = true; });
        tcpSocket->connectToHost(url.host(), static_cast<quint16>(url.port()));
        if (!tcpSocket->waitForConnected(WaitMs))
            return false;
        // No signal of the socket is wired to this one, so it is emitted by hand; listeners then
        // see the same event for both transports.
        emit connected();
        return true;
    }
    webSocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    if (!tls.isNull())
        webSocket->setSslConfiguration(tls);
    bool connected = false;
    connect(webSocket, &QWebSocket::connected, this, [this, &connected] {
        connected = true;
        // The local flag hides the signal of the same name, hence the explicit this.
        emit this->connected();
    });
    connect(webSocket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& m) {
        frames.append(m);
        emit frameArrived(m);
    });
    connect(webSocket, &QWebSocket::disconnected, this, [this] { closed = true; });
    webSocket->open(url);
    // A disconnect ends the wait early instead of using up the whole time.
    return waitUntil([&] { return connected || closed; }) && connected;
}

bool RawTestClient::isConnected() const
{
    return !closed &&
           (webSocket ? webSocket->isValid() : tcpSocket && tcpSocket->state() == QAbstractSocket::ConnectedState);
}

void RawTestClient::send(const std::vector<char>& frame)
{
    const QByteArray bytes(frame.data(), static_cast<int>(frame.size()));
    if (webSocket) {
        webSocket->sendBinaryMessage(bytes);
        return;
    }
    // A WebSocket message keeps its own boundaries; a TCP stream has none, so the length goes
    // ahead of the frame.
    const auto prefix = Protocol::lengthPrefix(static_cast<std::uint32_t>(frame.size()));
    tcpSocket->write(prefix.data(), static_cast<qint64>(prefix.size()));
    tcpSocket->write(bytes);
}

void RawTestClient::sendRaw(const QByteArray& bytes)
{
    tcpSocket->write(bytes);
}

void RawTestClient::close()
{
    if (webSocket)
        webSocket->close();
    else if (tcpSocket)
        tcpSocket->disconnectFromHost();
}

QByteArray RawTestClient::nextFrame(int timeoutMs)
{
    // Frames that came before the close are still handed out: with three frames and two taken, a
    // closed client returns the third, and only then an empty array, without waiting.
    if (!waitUntil([this] { return frames.size() > taken || closed; }, timeoutMs) || frames.size() <= taken)
        return QByteArray();
    return frames[taken++];
}

bool RawTestClient::waitForClosed(int timeoutMs)
{
    return waitUntil([this] { return closed; }, timeoutMs);
}

bool RawTestClient::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return TestSupport::waitUntil(done, timeoutMs);
}

void RawTestClient::handleBytes(const QByteArray& bytes)
{
    rawBytes += bytes;
    reader.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    Protocol::FrameStreamReader::FrameView frame;
    // One read may hold several frames or only part of one, so the loop runs until the reader
    // wants more bytes.
    for (;;) {
        const auto result = reader.next(frame);
        if (result == Protocol::FrameStreamReader::Result::NeedMore)
            return;
        if (result == Protocol::FrameStreamReader::Result::Broken) {
            streamBroken = true;
            return;
        }
        // This constructor copies the bytes, so the kept frame does not depend on the view.
        frames.append(QByteArray(frame.data, static_cast<int>(frame.size)));
        emit frameArrived(frames.last());
    }
}

QVector<QByteArray> handshake(RawTestClient& client, const std::list<std::vector<char>>& offer, const std::string& user,
                              const std::string& password)
{
    using namespace Protocol;
    QVector<QByteArray> received;
    // A frame that did not come is not one of the handshake's: the count
    // tells a handshake cut short.
    const auto next = [&]() -> bool {
        const QByteArray frame = client.nextFrame();
        if (frame.isEmpty())
            return false;
        received.append(frame);
        // The second byte is the message id. A Disconnect or a frame too short to have an id ends
        // the handshake, but has already been added to the result.
        return frame.size() >= 2 && static_cast<Byte>(frame[1]) != ControlId::Disconnect;
    };
    client.send(encodeFrame(IdentityMessage(0, 1, "Varno")));
    if (!next())
        return received;
    client.send(encodeFrame(CapabilitiesMessage(0, offer)));
    if (!next())
        return received;
    CapabilitiesMessage granted;
    // The message body starts after the two header bytes.
    auto reader = makeReader(received.last().constData() + 2, received.last().constData() + received.last().size());
    granted.read(reader);
    for (const auto& blob : granted.capabilities) {
        if (!blob.empty() && static_cast<Byte>(blob.front()) == PasswordCapabilityId) {
            client.send(encodeFrame(SecurityMessage(0, user, Blob(password.begin(), password.end()))));
            break;
        }
    }
    // The answer is not needed: the frame, if it came, is already in the list.
    next();
    return received;
}

std::list<std::vector<char>> programOffer()
{
    return {{2}, {3}, {4, 6, 2, 7, 3, 4, 5, 6}, {1}};
}

}  // namespace PeerTest
