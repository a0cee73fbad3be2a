#pragma once

// The one object per session that talks to the session server: it runs the
// transport (a WebSocket, or a TCP socket carrying length-prefixed frames,
// either one optionally through a proxy: see VnClientTransport) and, as its
// second base, the client protocol machine whose hooks it implements.
//
// Threads: the connection lives on a thread of its own (the connection
// thread). Its transport, the machine's decoding and every got... hook run
// there. sendBytes, close, closeChannel, handleError, the send...Setting
// operations and the channel look-ups may be called from any thread; what
// they do to the transport is queued or posted to the connection thread. Every
// signal is emitted on the connection thread.
//
// The end of the session is reported once, with finished(); from then on the
// connection decodes nothing more and reports nothing more. No message is
// handled inside the handling of another, and nothing ends the session in the
// middle of one: a socket's end seen while a message is handled, or while
// frames are written, is handled once that is over.
//
// What the client holds unsent is bounded (UnsentBound), and so is the time
// it may wait with no write making progress: past either the session ends.
// The client's Disconnect is its last frame.

#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "connection/VnClientTransport.h"
#include "connection/VnPendingPointers.h"
#include "connection/VnPendingSettings.h"
#include "connection/VnPostedBacklog.h"
#include "connection/VnSurfaceDecoder.h"
#include "connection/VnTransportLimits.h"
#include "connection/VnWriteQueue.h"
#include "protocol/client_machine.h"
#include "protocol/frame_stream.h"
#include "protocol/ids.h"
#include "protocol/types.h"
#include "surface/command_base.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSet>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;
class VnYieldingMutex;

namespace Surface {
class PixelDataStore;
}

class VnServerConnection : public QObject, public Protocol::ClientMachine, private VnSurfaceDecoder::Host {
    Q_OBJECT
public:
    // Builds the channel object once the server has opened a requested
    // channel: (name in UTF-8, number the server gave it).
    using ChannelFactory = std::function<std::shared_ptr<Protocol::Channel>(const std::string&, Protocol::Byte)>;

    // The password is the UTF-8 bytes sent in the Security message; it is
    // never logged.
    VnServerConnection(const QString& clientName, const QString& user, const QByteArray& password,
                       const QNetworkProxy& proxy);
    ~VnServerConnection() override;

    // ----- transport (connection thread unless said otherwise)

    // Tries the first request; a WebSocket attempt that fails before it has
    // connected falls back to the next one. A "varno" URL is TCP.
    Q_INVOKABLE void open(QList<QNetworkRequest> requests);
    // Any thread. Sends the Disconnect, then closes the socket once it is
    // written, and reports the end as the client's own ("client closed
    // connection", level 255).
    void close();

    // What a transport received, past its socket: one WebSocket message
    // (one frame), or TCP bytes in any pieces (length-prefixed frames).
    // Nothing is decoded once the session has ended.
    void receiveMessage(const QByteArray& message);
    void receiveStream(const QByteArray& bytes);

    // From the first open to the server's first Settings; past it the
    // session ends as a socket error does. Set before open.
    void setHandshakeTimeLimit(std::chrono::milliseconds limit) { limits.setHandshakeTime(limit); }
    // How long bytes may wait to be sent with no write taking any of them;
    // past it the session ends as a socket error does. Any thread; takes
    // effect from the next look at what waits.
    void setWriteTimeLimit(std::chrono::milliseconds limit) { limits.setWriteTime(limit); }

    // The most the client holds unsent, its own queue and the socket's
    // buffer together: past it the session ends as a socket error does.
    static constexpr std::size_t UnsentBound = VnTransportLimits::DefaultUnsentBound;
    // Another bound than UnsentBound, for tests. Set before open.
    void setUnsentBound(std::size_t bytes);

    // Any thread; never blocks. Queues the frame for the connection thread,
    // which writes the queue in order on a posted call, or sooner while it
    // waits for a message's tiles to decode. A Disconnect is the last frame:
    // whatever is sent after it is dropped.
    void sendBytes(std::vector<char> frame) override;
    // Any thread. A mark behind the frames this thread has sent so far:
    // markWritten(mark) follows once none of them waits in the client any
    // more. 0 (and no signal) once the client has sent its last frame.
    std::uint64_t queueMark();
    // Any thread. Closes the socket and reports the end of the session.
    void handleError(std::string text, Protocol::Byte level) override;
    void gotDisconnect(std::string reason, Protocol::Byte code) override;

    // Any thread. How many of the server's frames the connection has handled
    // so far: it grows while the connection works through what the server
    // sent, however slowly, and stands still while it waits or is stuck.
    std::uint64_t framesHandled() const { return handledFrames.load(std::memory_order_relaxed); }
    // Any thread. The decode pool's tasks finished so far (a cell's tiles, a
    // picture): it grows while a message of many tiles decodes, which counts
    // as a frame handled only once all are done.
    std::uint64_t decodeTasksDone() const;

    // Any thread. The work that the server's messages have posted to other
    // threads and that waits there: channels count theirs in it, and while
    // it is full the connection reads nothing more.
    const std::shared_ptr<VnPostedBacklog>& postedBacklog() const { return backlog; }

    // ----- handshake and server settings (connection thread)

    void gotServerIdentity(Protocol::Byte version, std::string name) override;
    void gotNegotiatedCapabilities(Protocol::PackedList<Protocol::Blob> capabilities) override;
    // Adds the message's settings to those waiting for the GUI (see
    // VnPendingSettings); serverSettingsWaiting() says when they start to
    // wait.
    void gotSettings(Protocol::PackedList<Protocol::Blob> settings) override;
    // Any thread. The server's settings that wait, oldest first; nothing
    // waits any more.
    std::vector<VnPendingSettings::Batch> takeServerSettings();
    void gotNetworkDetectBegin() override;
    void gotNetworkDetectEnd(std::uint64_t value) override;

    // ----- settings for the server (any thread; sent only once established)

    void sendKeyboardSetting(uint layout, uint type);
    void sendGeometrySetting(QSize size);
    // The millimetres go out only when both are non-zero.
    void sendGeometrySetting(QSize size, QSize sizeMM);
    void sendAutomaticAdjustSetting(bool on);
    void sendCompressionSetting(int level);
    void sendFrameRateSetting(int framesPerSecond);
    void sendFrameWindowSetting(int frames);
    void sendSmallBlockImageFormatSetting(Protocol::Codecs codec);
    void sendBigBlockImageFormatSetting(Protocol::Codecs codec);
    void sendBigBlockMinimumSizeSetting(ushort width, ushort height);
    void sendHighQualityUpgradesSetting(bool on);
    // One Settings message of four: automatic adjust, compression, frame rate
    // and frame window.
    void sendAutomaticAdjustSettings(bool on, int compression, int frameRate, int frameWindow);

    // ----- channels

    // Any thread. Requests the channel once; a second request of the same
    // name while the first is pending is dropped with its factory.
    void openChannel(const QString& name, ChannelFactory factory);
    // The factory for channel class T (a QObject and a Protocol::Channel with
    // a static QString Name), built from (name, number, master) and joined to
    // this connection's machine. The object is deleted on its own thread when
    // the last reference goes.
    template <class T, class Master>
    void openChannel(Master* master);
    // Any thread. Asks the server to close the channel; it stays open until
    // the server's answer.
    void closeChannel(const QString& name);
    // Any thread. A reference to the open channel, or null.
    std::shared_ptr<Protocol::Channel> getChannelByName(const QString& name) const;
    template <class T>
    std::shared_ptr<T> getChannel() const
    {
        return std::dynamic_pointer_cast<T>(getChannelByName(T::Name));
    }

    std::shared_ptr<Protocol::Channel> gotChannelOpen(std::string name, Protocol::Byte number) override;
    void gotChannelClose(std::string name, Protocol::Byte number) override;

    // ----- surfaces (connection thread): handed to the surface decoder

    void gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override;
    void gotSurfaceDestroy(Protocol::Word surface) override;
    void gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override;
    void gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                        Protocol::Point point) override;
    // Decodes every tile on the decode pool, waits for all of them, and
    // queues one update of the composed picture.
    void gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCr, std::vector<Protocol::Rect> rects,
                            Protocol::PackedList<Protocol::Tile> tiles, bool progressive) override;
    void gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface, std::vector<Protocol::Rect> rects,
                                  Protocol::PackedList<Protocol::Tile> tiles) override;
    void gotSurfaceFrameBegin(std::uint16_t frame) override;
    // Emits gotFrameEnd (whose receiver applies the queue, directly, on this
    // thread), then acknowledges the frame once established.
    void gotSurfaceFrameEnd(std::uint16_t frame) override;
    void gotPointerCreate(Protocol::Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY,
                          std::vector<char> image) override;
    void gotPointerHide() override;
    void gotPointerPositionUpdate(std::uint16_t x, std::uint16_t y) override;
    void gotPointerSetCachedPointer(Protocol::Byte id) override;
    void gotPointerSetSystemPointer() override;
    // Any thread. What the pointer messages changed since the last take
    // (see VnPendingPointers), or nothing.
    std::optional<VnPendingPointers::Changes> takePointerChanges();

    // Connection thread, from the receiver of gotFrameEnd while it holds the
    // lock that guards the store and the applied list. Applies the queued
    // commands oldest first and empties the queue; false when it was empty.
    bool applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied);
    // The same, from a receiver that holds `storeLock` (the lock that guards
    // the store and the applied list): between slices of the work, it lets
    // those who wait for the lock in, so a reader waits for one slice, never
    // for a whole frame.
    bool applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied, VnYieldingMutex& storeLock);
    // Connection thread: takes `storeLock` for applyCommands. While a reader
    // holds it (the GUI, painting a large surface), what other threads queue
    // to send (a key typed meanwhile) goes out rather than waiting with it.
    void lockStore(VnYieldingMutex& storeLock);
    // Connection thread, holding that lock while it waits for something else
    // (a read of a surface it is about to write): what other threads queued
    // to send goes out meanwhile.
    void serveQueuedWrites();
    // Any thread. The session is over: from the next command on, nothing
    // queued is applied any more, also in the middle of a frame.
    void stopApplying();
    // Connection thread: runs `work` here and on the decode pool's runners,
    // as a frame's tiles are run (VnSurfaceDecoder::runBesideThisThread),
    // writing what others queued between this thread's tasks.
    void runOnDecodePool(std::size_t tasks, std::size_t tasksPerRunner, const VnSurfaceDecoder::RunnerWork& work);

    // Whether the surface holds opaque pixels only, as far as the applied
    // commands tell (false when unsure). Under the same lock as
    // applyCommands.
    bool surfaceIsOpaque(int surface) const;

    // Any thread. When set, every update and copy is handed on for applying
    // as soon as it is queued.
    void setDrawImmediately(bool on);
    bool drawsImmediately() const;

    // How many pool threads decode tiles beside the connection thread;
    // VnSurfaceDecoder::DefaultDecodeThreads, or
    // VnSurfaceDecoder::CoresLeftBesidePool less than the ideal thread count
    // when lower (at least one), unless set.
    void setDecodeThreadCount(int count);

signals:
    void connected();
    void finished(QString message, uchar level);
    void channelClosed(QString channelName);
    void channelOpened(QString channelName);
    void enteredMainSequence();
    // The server's settings have started to wait, after a Settings message
    // (also one that carried none) while nothing waited: takeServerSettings()
    // has them. Once for as long as they wait.
    void serverSettingsWaiting();
    void supportedCodecsChanged(QSet<Protocol::Byte> codecIds);
    void gotFrameEnd();
    // Every frame queued before `mark` (and before every lower mark) has left
    // the client.
    void markWritten(quint64 mark);
    // The pointer's shapes or the pointer shown have changed while nothing
    // of them waited: takePointerChanges() has them. Once for as long as
    // they wait.
    void pointerChanged();
    void movePointer(QPoint pos);

protected:
    // The transport of one attempt, a child of this connection working within
    // transportLimits(): for a "varno" URL TCP, for any other a WebSocket.
    // What the connection hears from it comes through its signals alone.
    virtual VnClientTransport* makeTransport(const QUrl& url);
    const VnTransportLimits& transportLimits() const { return limits; }

private slots:
    void onTransportConnected();
    void onTransportReceived(const QByteArray& bytes);
    void onTransportEnded(const VnClientTransport::End& end);
    void onHandshakeTimeout();

private:
    // Runs `work` on the connection thread after what is already posted.
    template <class Work>
    void post(Work&& work)
    {
        QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
    }

    // The fallback step: the next request in place of an attempt that never
    // connected (one that had connected ends the session); false when there
    // is none to try.
    bool tryNextRequest(const VnClientTransport::End& end);
    // Has the connection thread take the queue when a push asks for it.
    void serveQueue(VnWriteQueue::Pushed pushed);
    void writeFrame(const std::vector<char>& frame);
    // Connection thread: writes what is queued, oldest first, and flushes.
    void writeQueuedFrames();
    void writeFrames(const VnWriteQueue::Writes& frames);
    // What the transport holds unsent.
    qint64 transportBytesToWrite() const;

    // Past the bound, ends the session; with nothing unsent, reports the
    // marks written so far.
    void checkUnsent();
    // Closes the transport without hearing of it again.
    void closeTransport();
    // The client's own close, after its Disconnect: ends the session
    // without hearing of it again.
    void closeByClient();
    // Runs `work` as one handling: what arrives meanwhile, and a socket's
    // end seen meanwhile, wait until the outermost handling has returned.
    template <class Work>
    void handle(Work&& work);
    // Unless a handling runs: decodes what has arrived, frame by frame, then
    // ends the session if a socket's end was kept for it.
    void settle();
    void decodeArrived();
    // Whether a socket's end may be handled now; if not, it is kept for when
    // the handling in progress is over (the first one only).
    bool mayEndNow(std::function<void()> end);
    // Ends the session as a failed connection (level 11 unless given).
    void failConnection(const QString& message, uchar level);
    // Emits finished() the first time; later calls do nothing.
    void reportEnd(const QString& message, uchar level);
    // Ends the session from this side: closes the transport without hearing
    // of it again, then reports the end.
    void closeAndReportEnd(const QString& message, uchar level);
    void decodeFrame(const char* data, std::size_t size);
    // Whether the posted work waiting elsewhere lets the connection go on
    // decoding; if not, it stops reading until the work has drained.
    bool mayDecodeMore();
    void resumeReading();
    static std::optional<VnPendingSettings::Value> readSetting(Protocol::BytesView blob);
    void sendSetting(Protocol::Blob blob);
    // The decoder's host, on the connection thread but finishRunner.
    void failDecoding(const std::string& text, Protocol::Byte level) override;
    void applyNow() override;
    void waitForRunners(VnWriteQueue::Runners& runners) override;
    void serveWaiting() override;
    void finishRunner(VnWriteQueue::Runners& runners) override;

    // The limits every transport of the session works within.
    VnTransportLimits limits;
    // The current attempt's transport; null once the server has said
    // goodbye. Those before it stay children until the connection goes.
    VnClientTransport* transport = nullptr;
    // The requests to fall back on while no attempt has connected.
    QList<QNetworkRequest> remainingRequests;
    Protocol::FrameStreamReader tcpFrames;
    const QString user;
    const QByteArray password;
    std::map<std::string, ChannelFactory> pendingChannelFactories;
    mutable QMutex channelLock;
    QMap<QString, std::shared_ptr<Protocol::Channel>> openChannels;
    QMap<Protocol::Codecs, QByteArray> imageFormatNames;
    QSet<Protocol::Byte> negotiatedCodecs;
    const QNetworkProxy proxy;
    // Frames for the socket, and the decode runners of the message in hand
    // as they finish.
    VnWriteQueue writes;
    QTimer* handshakeTimer;
    bool passwordCapability = false;
    bool mainSequenceEntered = false;
    QElapsedTimer networkDetectTimer;
    std::uint64_t networkDetectBytes = 0;
    VnPendingPointers pendingPointers;
    VnPendingSettings pendingSettings;

    bool sessionEnded = false;

    // Messages being handled and frames being written, nested; a socket's
    // end seen meanwhile, kept for when they are over.
    int handlingDepth = 0;
    std::function<void()> deferredEnd;
    // What arrived and is not decoded yet: whole WebSocket messages, or TCP
    // bytes in any pieces (the frame reader takes them between frames only,
    // as a frame in hand points into its buffer).
    std::deque<QByteArray> arrivedMessages;
    std::deque<QByteArray> arrivedStream;
    std::size_t arrivedMessageBytes = 0;
    std::atomic<std::uint64_t> handledFrames{0};
    const std::shared_ptr<VnPostedBacklog> backlog = std::make_shared<VnPostedBacklog>();
    bool readingPaused = false;

    // The last mark handed to the socket, and the last one reported written.
    std::uint64_t markHanded = 0;
    std::uint64_t markReported = 0;
    std::atomic<bool> overflowPosted{false};
    std::atomic<bool> writePosted{false};
    // After the write queue, which its runners touch last.
    std::unique_ptr<VnSurfaceDecoder> decoder;
};

template <class Work>
void VnServerConnection::handle(Work&& work)
{
    ++handlingDepth;
    work();
    --handlingDepth;
    settle();
}

template <class T, class Master>
void VnServerConnection::openChannel(Master* master)
{
    openChannel(T::Name, [this, master](const std::string& name, Protocol::Byte number) {
        using Object = Protocol::ClientMachine::ChannelForwarder<T>;
        // Channel objects live on the controller's thread and may still have
        // work posted there: they are deleted there too.
        return std::shared_ptr<Protocol::Channel>(std::shared_ptr<Object>(
            new Object(*this, name, number, master), [](Object* channel) { channel->deleteLater(); }));
    });
}
