#pragma once

// The connection under test as the session controller runs it (on a thread
// of its own, opened from the thread's start), the test peer it talks to on
// 127.0.0.1, and what the connection reported, received on the test's thread.

#include "connection/VnServerConnection.h"
#include "surface/command_base.h"
#include "surface/pixel_data_store.h"
#include "tests/peer/PeerConfig.h"
#include "tests/peer/PeerServer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/test_certificates.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVector>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTimer;

namespace ConnectionTest {

// ThreadSanitizer runs the connection's decoding and copying many times slower.
constexpr int WaitMs = TestSupport::UnderThreadSanitizer ? 40000 : 10000;

// Runs the test thread's event loop until `done` holds or the time is up.
// The time is that of waiting: what the test peer does on this thread
// meanwhile, however long it takes, is not counted
// (tests/support/event_loop_wait.h).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = WaitMs);

// Runs the test thread's event loop until `done` holds, or until `progress`
// (a count of work done) has stood still for `stillMs` of waiting. Work that
// goes on is waited for however slowly a loaded machine or a sanitizer runs
// it; work that has stopped, a hang, fails after `stillMs` as a fixed wait
// would. A count that can grow only so far (what a peer sends is finite)
// bounds the whole wait too.
bool waitWhileProgressing(const std::function<bool()>& done, const std::function<std::uint64_t()>& progress,
                          int stillMs = WaitMs);

struct Finish {
    QString message;
    int level = -1;
};

// Everything the connection signalled, in order, as one line each:
// "connected", "main sequence", "codecs 2 7 4", "keyboard 1033 4",
// "geometry 1280 800 0 0", "finished 12 Connection Closed", ...
class ConnectionProbe : public QObject {
    Q_OBJECT
public:
    explicit ConnectionProbe(VnServerConnection& connection);

    QStringList events;
    QVector<Finish> finishes;
    QVector<QImage> pointers;  // the pointer pictures taken, in order

    // Lines of one kind (the first word), in order.
    QStringList eventsOf(const QString& kind) const;

private:
    void add(const QString& line) { events.append(line); }
};

// Stands in for the controller's frame hand-over: connected directly to
// gotFrameEnd, it applies the connection's queue to a store of its own under
// a mutex, on the connection thread.
// Attach it before the connection opens, and let it outlive the connection.
class SurfaceHandOver {
public:
    void attach(VnServerConnection& connection);

    // A copy of the surface's image, null when the store does not hold it.
    QImage image(int surface);
    // How often gotFrameEnd came, and how often it found commands to apply.
    int frameEnds();
    int applications();

private:
    QMutex mutex;
    Surface::PixelDataStore store;
    Surface::CommandList applied;
    int ends = 0;
    int applies = 0;
};

// A listener on 127.0.0.1 that accepts connections, never says a word, and
// keeps what it receives.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    quint16 port() const;
    QByteArray received() const;

private:
    std::unique_ptr<QTcpServer> server;
    QByteArray bytes;
};

// A listener on 127.0.0.1 that closes every connection once the client has
// spoken first, without a word of its own: no TLS, no WebSocket, no
// Identity.
class ClosingServer {
public:
    ClosingServer();
    ~ClosingServer();
    quint16 port() const;

private:
    std::unique_ptr<QTcpServer> server;
};

// Keys, one a millisecond, sent to the connection from the test's thread
// (not the connection's) while this lives and the test's event loop runs.
class TypedKeys {
public:
    explicit TypedKeys(VnServerConnection& connection);
    ~TypedKeys();
    TypedKeys(const TypedKeys&) = delete;
    TypedKeys& operator=(const TypedKeys&) = delete;

private:
    std::unique_ptr<QTimer> timer;
};

// The longest time the test thread's event loop went without turning while
// this lived: how long, at most, the test peer (which runs there) left
// what came to it unread, whether the thread ran something else meanwhile
// or was not scheduled at all.
class EventLoopGaps {
public:
    EventLoopGaps();
    ~EventLoopGaps();
    EventLoopGaps(const EventLoopGaps&) = delete;
    EventLoopGaps& operator=(const EventLoopGaps&) = delete;

    std::chrono::milliseconds longest() const;

private:
    std::unique_ptr<QTimer> timer;
    QElapsedTimer sinceLast;
    qint64 longestNs = 0;
};

// A connection on its own thread. Deleted on that thread, which then stops.
class ConnectionThread {
public:
    explicit ConnectionThread(const QString& user = QStringLiteral("alice"),
                              const QByteArray& password = QByteArrayLiteral("secret"),
                              const QNetworkProxy& proxy = QNetworkProxy(QNetworkProxy::NoProxy));
    ~ConnectionThread();
    ConnectionThread(const ConnectionThread&) = delete;
    ConnectionThread& operator=(const ConnectionThread&) = delete;

    // Opens on the connection thread, as the controller does from the
    // thread's start.
    void open(const QList<QNetworkRequest>& requests);
    void open(const QUrl& url) { open(QList<QNetworkRequest>{QNetworkRequest(url)}); }
    // Runs `work` on the connection thread and waits for it.
    void run(const std::function<void()>& work);
    // Waits until what was posted to the connection thread so far has run,
    // then delivers what it signalled meanwhile to the probe.
    void sync();

    // Runs the test thread's event loop until `done` holds, for as long as
    // the connection goes on handling the server's frames: false once it has
    // handled none, nor decoded a tile of one, while the test waited
    // `stillMs`. Heavy frames take the time they take, and so does the peer,
    // on the test's thread, to build and send them.
    bool waitWhileHandling(const std::function<bool()>& done, int stillMs = WaitMs);
    // From here on the waits above take `count` growing for the
    // connection's progress too: a server's message of many frames moves
    // for long before it is handled as one.
    void countAsProgress(std::function<std::uint64_t()> count);
    bool waitFinished(int stillMs = WaitMs);
    // Until the server's first settings have arrived.
    bool waitForMainSequence();
    // Opens the URL and waits for the main sequence.
    bool enterMainSequence(const QUrl& url);
    // The one end-of-session report; fails the test unless there is exactly
    // one. It may come after any number of frames, but not after `stillMs`
    // of waiting with none handled.
    Finish finish(int stillMs = WaitMs);

    VnServerConnection* connection;
    std::unique_ptr<ConnectionProbe> probe;

private:
    std::vector<std::function<std::uint64_t()>> progressCounts;
    QThread thread;
};

// The test peer listening on one transport of 127.0.0.1.
class TestPeer {
public:
    explicit TestPeer(const ::Peer::PeerConfig& config = {});

    // "ws", "wss" or "tcp"; false (with a test failure) when it cannot listen.
    bool listen(const QString& kind);
    QUrl url() const { return server.url(kind); }

    // The frames the client sent, in order: their hex, or their message names.
    QStringList clientHex();
    QStringList clientMessages();
    // The client's frames with this message name.
    QVector<QJsonObject> clientFrames(const QString& message);
    bool waitForClientMessage(const QString& message, int count = 1);
    // What the system has taken of what the peer wrote, in bytes, over all
    // its sessions.
    std::uint64_t bytesTaken() const;
    bool waitEstablished();
    bool wasEstablished() const;
    // The scenario's outcome: empty while it runs, "ok" or the failure.
    QString scenarioOutcome() const { return outcome; }

    ::Peer::PeerServer server;
    TestSupport::TestCertificates certificates;

private:
    QString kind;
    QString outcome;
};

// How the client reads the server's close and its reset.
inline constexpr char ClosedByServer[] = "The server closed the connection without ending the session";
inline constexpr char ResetByServer[] = "The server reset the connection";

// One of the peer's transports, directly or through a SOCKS5 proxy on
// 127.0.0.1, and how the peer's reset ends a session there: through a proxy,
// as the proxy's close.
struct TransportRoute {
    const char* name;
    const char* kind;  // the peer's: "tcp", "ws" or "wss"
    bool proxied;
    const char* resetMessage;
    int resetLevel;
};

void PrintTo(const TransportRoute& route, std::ostream* out);
std::string routeName(const testing::TestParamInfo<TransportRoute>& info);

// A peer configuration that runs the steps (a JSON array) once established.
::Peer::PeerConfig scenarioConfig(const char* stepsJson);

// The steps (a JSON array) of a server that sends `frames` frames of
// `messages` full-HD Rfx7 updates each (photographic tiles, the slowest to
// decode) as fast as it can, then resets the connection: the reset arrives
// while the client still decodes. Before the frames, and again before the
// reset (the peer has written some of the frames meanwhile), it waits for
// the client's next message of those names; an empty name: no wait.
std::string heavyFramesThenReset(int frames, int messages, const QString& firstWait, const QString& resetWait);

// The Capabilities frame the client offers, following the image formats the
// image reader supports.
QString expectedCapabilitiesHex();

QString hexOf(const std::vector<char>& bytes);

}  // namespace ConnectionTest
