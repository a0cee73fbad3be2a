/*
 * Runs a VnServerConnection on a thread of its own against small local servers and lets a test
 * wait for and inspect what it did. Calls enter through the connection's event loop, and its
 * signals come back queued to ConnectionProbe, which writes them down as lines of text while the
 * test's own event loop runs. SurfaceHandOver instead works inside the signal and guards its state
 * with a mutex. The other helpers play the server, load or time the event loop, and build
 * scenarios.
 */
#include "tests/connection/ConnectionHarness.h"

#include "protocol/key_down_message.h"

#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/Scenario.h"
#include "tests/peer/Transport.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace ConnectionTest {

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return TestSupport::waitUntil(done, timeoutMs);
}

bool waitWhileProgressing(const std::function<bool()>& done, const std::function<std::uint64_t()>& progress,
                          int stillMs)
{
    return TestSupport::waitWhileProgressing(done, progress, stillMs);
}

// ---------------------------------------------------------------------------

namespace {

// A server setting as the probe notes it: its name, then its fields.
QString settingText(const VnPendingSettings::Value& value)
{
    const auto& f = value.fields;
    const auto line = [&f](const char* name, int count) {
        QString text = QLatin1String(name);
        for (int i = 0; i < count; ++i)
            text += QLatin1Char(' ') + QString::number(f[std::size_t(i)]);
        return text;
    };
    switch (value.id) {
        case Protocol::KeyboardSettingId:
            return line("keyboard", 2);
        case Protocol::GeometrySettingId:
            return line("geometry", 4);
        case Protocol::AutomaticAdjustSettingId:
            return line("automatic-adjust", 1);
        case Protocol::CompressionSettingId:
            return line("compression", 3);
        case Protocol::FrameRateSettingId:
            return line("frame-rate", 3);
        case Protocol::FrameWindowSettingId:
            return line("frame-window", 3);
        case Protocol::SmallBlockImageFormatSettingId:
            return line("small-block", 1);
        case Protocol::BigBlockImageFormatSettingId:
            return line("big-block", 1);
        case Protocol::BigBlockMinimumSizeSettingId:
            return line("big-block-minimum", 2);
        case Protocol::HighQualityUpgradesSettingId:
            return line("high-quality-upgrades", 1);
        default:
            return line("setting", 4);
    }
}

}  // namespace

// The queued type makes the slots run in the probe's thread, also after the connection has moved
// to another one. Two slots call back into c, so the connection must still exist when they run.
ConnectionProbe::ConnectionProbe(VnServerConnection& c)
{
    using C = VnServerConnection;
    const auto queued = Qt::QueuedConnection;
    connect(
        &c, &C::connected, this, [this] { add("connected"); }, queued);
    connect(
        &c, &C::finished, this,
        [this](const QString& message, uchar level) {
            finishes.append({message, level});
            add(QStringLiteral("finished %1 %2").arg(level).arg(message));
        },
        queued);
    connect(
        &c, &C::enteredMainSequence, this, [this] { add("main sequence"); }, queued);
    connect(
        &c, &C::supportedCodecsChanged, this,
        [this](const QSet<Protocol::Byte>& codecs) {
            // A QSet has no fixed order, so the numbers are sorted to give tests a stable line. An
            // empty set ends up as "codecs", its trailing space trimmed.
            QList<int> sorted;
            for (Protocol::Byte codec : codecs)
                sorted.append(codec);
            std::sort(sorted.begin(), sorted.end());
            QStringList text;
            for (int codec : sorted)
                text.append(QString::number(codec));
            add(QStringLiteral("codecs %1").arg(text.join(' ')).trimmed());
        },
        queued);
    connect(
        &c, &C::channelOpened, this, [this](const QString& name) { add("channel-opened " + name); }, queued);
    connect(
        &c, &C::channelClosed, this, [this](const QString& name) { add("channel-closed " + name); }, queued);
    connect(
        &c, &C::serverSettingsWaiting, this,
        [this, &c] {
            for (const VnPendingSettings::Batch& batch : c.takeServerSettings()) {
                for (const VnPendingSettings::Run& run : batch.runs.runs())
                    add(settingText(run.newest));
            }
        },
        queued);
    connect(
        &c, &C::pointerChanged, this,
        [this, &c] {
            const std::optional<VnPendingPointers::Changes> changes = c.takePointerChanges();
            // When there is nothing to take, no line is written. Otherwise the shapes come first
            // and the shown pointer last, for example "pointer-create 3 5 7 32x32" and then
            // "pointer-shown 3".
            if (!changes)
                return;
            for (const auto& [id, shape] : changes->shapes) {
                const QImage& picture = shape.image;
                // The pictures keep step with the lines: the nth one belongs to the nth
                // pointer-create line.
                pointers.append(picture);
                const QString size = picture.isNull()
                                         ? QStringLiteral("null")
                                         : QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height());
                add(QStringLiteral("pointer-create %1 %2 %3 %4")
                        .arg(id)
                        .arg(shape.hotspot.x())
                        .arg(shape.hotspot.y())
                        .arg(size));
            }
            add(changes->shown.system ? QStringLiteral("pointer-shown system")
                                      : QStringLiteral("pointer-shown %1").arg(changes->shown.id));
        },
        queued);
    connect(
        &c, &C::movePointer, this,
        [this](QPoint pos) { add(QStringLiteral("pointer-move %1 %2").arg(pos.x()).arg(pos.y())); }, queued);
}

// Compares the whole first word of a line, so the line "main sequence" is found under "main" and
// not under its full text.
QStringList ConnectionProbe::eventsOf(const QString& kind) const
{
    QStringList out;
    for (const QString& line : events)
        if (line.section(' ', 0, 0) == kind)
            out.append(line);
    return out;
}

// ---------------------------------------------------------------------------

void SurfaceHandOver::attach(VnServerConnection& connection)
{
    // The direct connection runs the slot in the thread that emits the signal, before the emitter
    // goes on. The context object is the connection, not this object, so this object must outlive
    // the connection's signals.
    QObject::connect(
        &connection, &VnServerConnection::gotFrameEnd, &connection,
        [this, &connection] {
            QMutexLocker lock(&mutex);
            ++ends;
            // Each frame end counts in ends, while applies grows just when applyCommands returns
            // true. The applied list is emptied either way, so that the next frame end starts
            // afresh.
            if (connection.applyCommands(store, applied))
                ++applies;
            applied.clear();
        },
        Qt::DirectConnection);
}

// The lock keeps a frame end from changing the store while the picture is looked up and copied. An
// unknown surface gives a null image.
QImage SurfaceHandOver::image(int surface)
{
    QMutexLocker lock(&mutex);
    const auto found = store.surfaces.find(surface);
    return found == store.surfaces.end() ? QImage() : *found->second;
}

int SurfaceHandOver::frameEnds()
{
    QMutexLocker lock(&mutex);
    return ends;
}

int SurfaceHandOver::applications()
{
    QMutexLocker lock(&mutex);
    return applies;
}

SilentServer::SilentServer() : server(std::make_unique<QTcpServer>())
{
    // Port 0 lets the system pick a free port, which port() then reports, so no fixed number can
    // clash with another program.
    EXPECT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] {
        // One signal may stand for several waiting clients, so the queue is emptied. What they
        // send is gathered in one array, and nothing is sent back.
        while (QTcpSocket* socket = server->nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { bytes += socket->readAll(); });
    });
}

SilentServer::~SilentServer() = default;

quint16 SilentServer::port() const
{
    return server->serverPort();
}

QByteArray SilentServer::received() const
{
    return bytes;
}

ClosingServer::ClosingServer() : server(std::make_unique<QTcpServer>())
{
    EXPECT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            // What the client said is read first: a close with it unread
            // would be a reset.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

ClosingServer::~ClosingServer() = default;

quint16 ClosingServer::port() const
{
    return server->serverPort();
}

// ---------------------------------------------------------------------------

ConnectionThread::ConnectionThread(const QString& user, const QByteArray& password, const QNetworkProxy& proxy)
    : connection(new VnServerConnection(QStringLiteral("Varno"), user, password, proxy))
    , probe(std::make_unique<ConnectionProbe>(*connection))
{
    // An object has to be moved from the thread it lives in, so this happens here and not in the
    // new thread. The probe, already built, stays behind in the test's thread.
    connection->moveToThread(&thread);
    thread.start();
}

ConnectionThread::~ConnectionThread()
{
    // The connection is deleted in its own thread, and the call waits for that. It must come
    // before quit(): with the event loop gone, the blocking call would have nobody to serve it.
    run([this] { delete connection; });
    thread.quit();
    thread.wait();
}

void ConnectionThread::open(const QList<QNetworkRequest>& requests)
{
    QMetaObject::invokeMethod(
        connection, [c = connection, requests] { c->open(requests); }, Qt::QueuedConnection);
}

// Returns when work has finished, so work may refer to the caller's locals. Called from the
// connection's own thread it would deadlock, waiting for itself.
void ConnectionThread::run(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(connection, work, Qt::BlockingQueuedConnection);
}

// The empty call lines up behind work already queued for the connection. When it returns, the
// signals of that work are queued for the probe, and processEvents() delivers them in the calling
// thread, which must be the test's.
void ConnectionThread::sync()
{
    run([] {});
    QCoreApplication::processEvents();
}

bool ConnectionThread::waitWhileHandling(const std::function<bool()>& done, int stillMs)
{
    return waitWhileProgressing(
        done,
        [this] {
            // Progress is a sum, so movement in one counter is enough to change it. A slow session
            // is thus told apart from one where nothing happens any more.
            std::uint64_t sum = connection->framesHandled() + connection->decodeTasksDone();
            for (const auto& count : progressCounts)
                sum += count();
            return sum;
        },
        stillMs);
}

// The function is called during later waits, so whatever it refers to has to live as long as they
// do.
void ConnectionThread::countAsProgress(std::function<std::uint64_t()> count)
{
    progressCounts.push_back(std::move(count));
}

bool ConnectionThread::waitFinished(int stillMs)
{
    return waitWhileHandling([this] { return !probe->finishes.isEmpty(); }, stillMs);
}

bool ConnectionThread::waitForMainSequence()
{
    // Looks for this exact line. A session that finishes without reaching it does not satisfy the
    // condition, so the wait then runs to its limit.
    return waitWhileHandling([this] { return probe->events.contains("main sequence"); });
}

bool ConnectionThread::enterMainSequence(const QUrl& url)
{
    open(url);
    return waitForMainSequence();
}

Finish ConnectionThread::finish(int stillMs)
{
    EXPECT_TRUE(waitFinished(stillMs)) << "the session never ended: " << connection->framesHandled()
                                       << " frames handled and " << connection->decodeTasksDone()
                                       << " decode tasks done, none while the test waited " << stillMs << " ms";
    // Whatever else the connection had to say has arrived by now.
    sync();
    // Checked after sync(), so that a second finish signal would be counted too. If there was none
    // at all, value(0) returns a default Finish and the test goes on, marked as failed.
    EXPECT_EQ(probe->finishes.size(), 1) << probe->events.join("\n").toStdString();
    return probe->finishes.value(0);
}

// ---------------------------------------------------------------------------

TypedKeys::TypedKeys(VnServerConnection& connection) : timer(std::make_unique<QTimer>())
{
    // Without a context object the slot runs in the timer's thread, so keys are sent from the
    // thread that made this object, while its event loop runs. The connection must outlive this
    // object.
    QObject::connect(timer.get(), &QTimer::timeout,
                     [&connection] { connection.sendMessage(Protocol::KeyDownMessage(0, 0x1C)); });
    timer->start(1);
}

TypedKeys::~TypedKeys() = default;

// ---------------------------------------------------------------------------

EventLoopGaps::EventLoopGaps() : timer(std::make_unique<QTimer>())
{
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this] {
        // A tick comes late by as long as something holds up the event loop, so the longest time
        // between two ticks shows the longest hold-up.
        longestNs = std::max(longestNs, sinceLast.nsecsElapsed());
        sinceLast.start();
    });
    sinceLast.start();
    timer->start(1);
}

EventLoopGaps::~EventLoopGaps() = default;

std::chrono::milliseconds EventLoopGaps::longest() const
{
    // Includes the time since the last tick, so a hold-up that no tick has followed yet counts as
    // well. The division drops fractions: 1,999,999 ns give 1 ms.
    return std::chrono::milliseconds(std::max(longestNs, sinceLast.nsecsElapsed()) / 1000000);
}

// ---------------------------------------------------------------------------

TestPeer::TestPeer(const ::Peer::PeerConfig& config) : server(config)
{
    QObject::connect(&server, &::Peer::PeerServer::sessionStarted, &server, [this](::Peer::PeerSession* session) {
        QObject::connect(session, &::Peer::PeerSession::scenarioFinished, &server,
                         [this](bool ok, const QString& error) { outcome = ok ? QStringLiteral("ok") : error; });
    });
}

bool TestPeer::listen(const QString& transport)
{
    kind = transport;
    QString error;
    bool ok = false;
    // A name other than "ws" and "tcp" selects the secure WebSocket. There the certificates are
    // made first, and if that fails, && skips the listening.
    if (kind == "ws")
        ok = server.listenWebSocket(0, &error);
    else if (kind == "tcp")
        ok = server.listenTcp(0, &error);
    else
        ok = certificates.create(&error) && server.listenSecureWebSocket(0, certificates.serverConfiguration(), &error);
    EXPECT_TRUE(ok) << error.toStdString();
    return ok;
}

QStringList TestPeer::clientHex()
{
    QStringList out;
    for (const QJsonObject& record : server.recorder().records("in"))
        out.append(record.value("hex").toString());
    return out;
}

// A record without a message adds an empty string, so that the entries match those of clientHex()
// by index.
QStringList TestPeer::clientMessages()
{
    QStringList out;
    for (const QJsonObject& record : server.recorder().records("in"))
        out.append(record.value("summary").toObject().value("message").toString());
    return out;
}

QVector<QJsonObject> TestPeer::clientFrames(const QString& message)
{
    QVector<QJsonObject> out;
    for (const QJsonObject& record : server.recorder().records("in"))
        if (record.value("summary").toObject().value("message").toString() == message)
            out.append(record);
    return out;
}

bool TestPeer::waitForClientMessage(const QString& message, int count)
{
    return waitUntil([&] { return clientFrames(message).size() >= count; });
}

std::uint64_t TestPeer::bytesTaken() const
{
    std::uint64_t sum = 0;
    for (::Peer::PeerSession* session : server.sessions())
        if (session)
            sum += std::uint64_t(session->transport().bytesTaken());
    return sum;
}

bool TestPeer::waitEstablished()
{
    return waitUntil([this] { return wasEstablished(); });
}

bool TestPeer::wasEstablished() const
{
    const auto sessions = server.sessions();
    return std::any_of(sessions.begin(), sessions.end(),
                       [](::Peer::PeerSession* s) { return s && s->wasEstablished(); });
}

// ---------------------------------------------------------------------------

::Peer::PeerConfig scenarioConfig(const char* stepsJson)
{
    ::Peer::PeerConfig config;
    QJsonParseError parseError{};
    const QJsonDocument steps = QJsonDocument::fromJson(QByteArray(stepsJson), &parseError);
    // EXPECT does not leave the function: text that cannot be parsed marks the test as failed and
    // goes on as an empty list of steps.
    EXPECT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
    QString error;
    EXPECT_TRUE(::Peer::Scenario::fromJson(steps.array(), config.scenario, &error)) << error.toStdString();
    return config;
}

void PrintTo(const TransportRoute& route, std::ostream* out)
{
    *out << route.name;
}

std::string routeName(const testing::TestParamInfo<TransportRoute>& info)
{
    return info.param.name;
}

std::string heavyFramesThenReset(int frames, int messages, const QString& firstWait, const QString& resetWait)
{
    const Rfx7Decoder::QuantValues values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7TileBuilder builder({values, values, values});
    // Eight pictures, each coded once, over and over.
    QStringList coded;
    for (const QImage& picture : TestSupport::contentTiles(TestSupport::Rfx7Content::PhotoNoise, 8)) {
        const std::vector<char> data = builder.build(picture).data;
        coded.append(QString(QByteArray(data.data(), int(data.size())).toHex()));
    }
    QJsonArray tiles;
    // 17 rows, the last at y = 1024, of 30 tiles give 510 tiles a message, the last row reaching 8
    // lines below the surface. 10 frames of 4 messages would make 20,400 tiles.
    for (int y = 0, i = 0; y < 1080; y += 64)
        for (int x = 0; x < 1920; x += 64, ++i)
            tiles.append(QJsonObject{{"x", x}, {"y", y}, {"hex", coded[i % coded.size()]}});
    // Must repeat the values given to the builder above, since the tiles were quantised with them.
    const QJsonObject quant{{"y", QJsonArray{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}},
                            {"cb", QJsonArray{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}},
                            {"cr", QJsonArray{6, 6, 6, 6, 7, 7, 8, 8, 8, 9}}};
    const QJsonObject update{
        {"step", "surface-bits"}, {"surface", 0}, {"codec", "rfx7"}, {"tiles", tiles}, {"quant", quant}};
    QJsonArray frame;
    for (int i = 0; i < messages; ++i)
        frame.append(update);
    frame.append(QJsonObject{{"step", "frame-end"}, {"frame", 1}});
    QJsonArray steps{QJsonObject{{"step", "surface-create"}, {"surface", 0}, {"width", 1920}, {"height", 1080}}};
    if (!firstWait.isEmpty())
        steps.append(QJsonObject{{"step", "wait-for"}, {"message", firstWait}});
    // The steps of a frame are written once with a count, so the text does not grow with the
    // number of frames.
    steps.append(QJsonObject{{"step", "repeat"}, {"count", frames}, {"steps", frame}});
    if (!resetWait.isEmpty())
        steps.append(QJsonObject{{"step", "wait-for"}, {"message", resetWait}});
    steps.append(QJsonObject{{"step", "reset"}});
    return QJsonDocument(steps).toJson(QJsonDocument::Compact).toStdString();
}

// Codecs 2 and 7 are fixed; the others depend on the image formats that the Qt installation can
// read. With jpeg and png alone the list is 2, 7, 3, 4.
QString expectedCapabilitiesHex()
{
    std::vector<char> codecs{2, 7};
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    const std::pair<char, const char*> images[] = {{3, "jpeg"}, {4, "png"}, {5, "gif"}, {6, "webp"}};
    for (const auto& [codec, format] : images)
        if (readable.contains(format))
            codecs.push_back(codec);
    std::vector<char> frame{0, 3, 1, 2, 1, 3};
    // For a list of four codecs this byte is 6: the byte after it, the count and the four codecs.
    frame.push_back(char(codecs.size() + 2));
    frame.push_back(4);
    frame.push_back(char(codecs.size()));
    frame.insert(frame.end(), codecs.begin(), codecs.end());
    frame.insert(frame.end(), {1, 1});
    return hexOf(frame);
}

// Uses the recorder's own formatting, so that a test can compare the text with recorded frames.
QString hexOf(const std::vector<char>& bytes)
{
    return ::Peer::FrameRecorder::hex(QByteArray(bytes.data(), int(bytes.size())));
}

}  // namespace ConnectionTest
