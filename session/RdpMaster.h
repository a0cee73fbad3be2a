#pragma once

#include "connection/VnPendingSettings.h"
#include "connection/VnYieldingMutex.h"
#include "protocol/ids.h"
#include "protocol/types.h"
#include "session/RdpClient.h"
#include "session/SurfaceRead.h"
#include "session/VnScaledPicture.h"
#include "session/VnSurfaceChanges.h"
#include "session/VnSurfaceReads.h"
#include "surface/command_base.h"
#include "surface/pixel_data_store.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QThread;
class RdpBasic;
class RdpLogDialog;
class RdpWidgetList;
class VnDiagnosticsChannel;
class VnDiagnosticsWindow;
class VnServerConnection;

Q_DECLARE_METATYPE(Protocol::Codecs)

// The session controller: one per session, made and deleted by the session
// facade. It builds what the session needs (settings, keyboard map, desktop
// surface, window registry, log and diagnostics windows, the connection on a
// thread of its own), shows the desktop window once the transport is up,
// sends its settings and opens the channels when the main sequence begins,
// hands each frame's surface changes from the connection thread to the GUI
// thread, tracks the keyboard focus and passes the end of the session on.
//
// Threads: it lives on the GUI thread. Only applyCommands() runs on the
// connection thread; the surface store and the changes waiting for the GUI
// are guarded by a mutex that is not recursive and is never held while a
// signal goes out.
class RdpMaster : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sessionId READ sessionId CONSTANT)
    Q_PROPERTY(bool isSingleApplication READ isSingleApplication CONSTANT)
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool focus READ hasFocus NOTIFY focusChanged)
    Q_PROPERTY(QPoint cursorPos READ cursorPos NOTIFY cursorPosChanged)
    Q_PROPERTY(bool cursorDown READ isCursorDown NOTIFY cursorDownChanged)

    Q_PROPERTY(bool adjustsAutomatically READ adjustsAutomatically WRITE setAdjustsAutomatically NOTIFY
                   adjustsAutomaticallyChanged)
    Q_PROPERTY(int compressionLevel READ compressionLevel WRITE setCompressionLevel NOTIFY compressionLevelChanged)
    Q_PROPERTY(Protocol::Codecs smallBlockImageFormat READ smallBlockImageFormat WRITE setSmallBlockImageFormat NOTIFY
                   smallBlockImageFormatChanged)
    Q_PROPERTY(Protocol::Codecs bigBlockImageFormat READ bigBlockImageFormat WRITE setBigBlockImageFormat NOTIFY
                   bigBlockImageFormatChanged)
    Q_PROPERTY(
        int bigBlockMinimumSize READ bigBlockMinimumSize WRITE setBigBlockMinimumSize NOTIFY bigBlockMinimumSizeChanged)
    Q_PROPERTY(int framePerSecond READ framesPerSecond WRITE setFramesPerSecond NOTIFY framesPerSecondChanged)
    Q_PROPERTY(int frameWindowSize READ frameWindowSize WRITE setFrameWindowSize NOTIFY frameWindowSizeChanged)
    Q_PROPERTY(double scalingFactor READ scalingFactor WRITE setScalingFactor NOTIFY scalingFactorChanged)
    Q_PROPERTY(QString networkType READ networkType WRITE setNetworkType NOTIFY networkTypeChanged)
    Q_PROPERTY(QJsonArray networkTypes READ networkTypes WRITE setNetworkTypes NOTIFY networkTypesChanged)
    Q_PROPERTY(int mouseQuantum READ mouseQuantum WRITE setMouseQuantum NOTIFY mouseQuantumChanged)
    Q_PROPERTY(bool fullScreensOnCurrentMonitor READ fullScreensOnCurrentMonitor WRITE setFullScreensOnCurrentMonitor
                   NOTIFY fullScreensOnCurrentMonitorChanged)
    Q_PROPERTY(bool capturesKeys READ capturesKeys WRITE setCapturesKeys NOTIFY capturesKeysChanged)
    Q_PROPERTY(bool sendCommandKey READ sendCommandKey WRITE setSendCommandKey NOTIFY sendCommandKeyChanged)
    Q_PROPERTY(bool commandSendsAlt READ commandSendsAlt WRITE setCommandSendsAlt NOTIFY commandSendsAltChanged)
    Q_PROPERTY(bool handlePrimarySelection READ handlePrimarySelection WRITE setHandlePrimarySelection NOTIFY
                   handlePrimarySelectionChanged)
    Q_PROPERTY(bool autoResize READ autoResize WRITE setAutoResize NOTIFY autoResizeChanged)

    Q_PROPERTY(RdpClient clientMe READ clientMe NOTIFY clientMeChanged)
    Q_PROPERTY(QList<RdpClient> clients READ clients NOTIFY clientsChanged)

public:
    // The password goes to the connection only; the controller keeps none.
    RdpMaster(QList<QNetworkRequest> requests, QNetworkProxy proxy, QString login, QString password, QString geometry,
              QString windowTitle, bool startFullScreen, QString sessionId, QString realHost, QObject* parent);
    ~RdpMaster() override;

    // ----- the session

    QString sessionId() const { return m_sessionId; }
    QString login() const { return m_login; }
    bool isSingleApplication() const { return m_singleApplication; }
    QString windowTitle() const { return m_windowTitle; }
    bool startFullScreen() const { return m_startFullScreen; }
    bool connected() const { return m_connected; }
    bool hasFocus() const { return m_hasFocus; }
    QPoint cursorPos() const { return m_cursorPos; }
    bool isCursorDown() const { return m_cursorDown; }

    RdpBasic* basic() const { return m_basic; }
    RdpWidgetList* widgetList() const { return m_widgetList; }
    // Null unless session logging is enabled.
    RdpLogDialog* log() const { return m_log; }
    VnServerConnection* serverConnection() const { return m_serverConnection; }

    // ----- actions (only while connected, where said)

    Q_INVOKABLE void enableOutput();
    Q_INVOKABLE void disableOutput();
    Q_INVOKABLE void resizeDesktop(QSize size);
    Q_INVOKABLE void resizeDesktop(QSize size, QSize sizeMM);
    Q_INVOKABLE void restoreWindows();
    // The desktop window takes the keyboard, when there is one shown (not
    // in rootless mode, whose windows the window manager hands it between).
    Q_INVOKABLE void activateDesktopWindow();
    Q_INVOKABLE void diagnostics();
    void showDiagnosticsWindow(bool on);

    // ----- keyboard

    // 0 for a keycode without a scancode.
    uint getScancodeFromX11Keycode(uchar keycode) const;
    // Sent only once the protocol is established.
    void sendKeyboardEvent(int scancode, bool down);

    // ----- surfaces

    // Connection thread, at every frame end: applies the queued commands to
    // the store under the mutex, then signals commandsUpdated(), unless a
    // hand-over is already on its way to the GUI: the changes of frames
    // that end before the GUI takes them are folded together.
    void applyCommands();
    // GUI thread: turns what the frame ends applied into surface signals.
    // Between the slices of a frame it hands nothing over: the frame's end
    // calls it again.
    void handleCommands();
    // Any thread, cheap: whether the store holds part of a frame, which the
    // connection thread is applying slice by slice. commandsUpdated() follows
    // once the frame is whole.
    bool isApplyingFrame() const { return applyingFrame.load(); }
    // GUI thread. Calls `read` with the stored image of the surface and
    // whether all of its pixels are known to be opaque, unless the store
    // holds part of a frame (or no such surface): then it reads nothing and
    // says so. Never waits for a frame's end. `read` runs without the mutex,
    // on pixels shared with the store: the connection thread applies the
    // next frame meanwhile, and what would write into those pixels waits for
    // the read's end, while an update that replaces the whole surface does
    // not. `read` must not take the mutex, and nothing it keeps of the image
    // may outlive the call: while a copy is kept, the next update copies the
    // whole surface.
    SurfaceRead readSurface(int surfaceId, const std::function<void(const QImage& image, bool opaque)>& read) const;
    // GUI thread. Calls `read` with the surface's picture at the zoom
    // `scalingFactor` as the store keeps it (VnScaledPicture: the picture of
    // the whole surface, one whole frame, `pictureSize` large) and the part
    // of it whose pixels are all opaque, and then as readSurface. When no
    // such picture is kept yet, it reads nothing, says NotScaled and has one
    // made, and the surface's contents change once it is there. The picture
    // is kept until dropScaledSurface.
    SurfaceRead readScaledSurface(int surfaceId, double scalingFactor, VnScaledPicture::SizeRule pictureSize,
                                  const std::function<void(const QImage& picture, const QRect& opaque)>& read);
    // GUI thread: no picture of the surface is kept any more.
    void dropScaledSurface(int surfaceId);
    // Locked look-ups, whatever the frame: whether the store holds the
    // surface and, if so, its size; or a copy of its image (which shares the
    // pixels: see above) and, when asked, whether all of its pixels are known
    // to be opaque.
    bool surfaceSize(int surfaceId, QSize& size) const;
    bool surfaceImage(int surfaceId, QImage& image, bool* opaque = nullptr) const;

    // ----- settings the server also knows

    bool adjustsAutomatically() const { return m_adjustsAutomatically; }
    void setAdjustsAutomatically(bool on) { setAdjustsAutomaticallyHelper(on, true); }
    void setAdjustsAutomaticallyHelper(bool on, bool send);

    int compressionLevel() const { return m_compressionLevel; }
    void setCompressionLevel(int level) { setCompressionLevelHelper(level, true); }
    void setCompressionLevelHelper(int level, bool send);

    Protocol::Codecs smallBlockImageFormat() const { return m_smallBlockImageFormat; }
    void setSmallBlockImageFormat(Protocol::Codecs codec) { setSmallBlockImageFormatHelper(codec, true); }
    void setSmallBlockImageFormatHelper(Protocol::Codecs codec, bool send);

    Protocol::Codecs bigBlockImageFormat() const { return m_bigBlockImageFormat; }
    void setBigBlockImageFormat(Protocol::Codecs codec) { setBigBlockImageFormatHelper(codec, true); }
    void setBigBlockImageFormatHelper(Protocol::Codecs codec, bool send);

    // The blocks are square: only the width counts.
    int bigBlockMinimumSize() const { return m_bigBlockMinimumSize; }
    void setBigBlockMinimumSize(int edge) { setBigBlockMinimumSizeHelper(edge, edge, true); }
    void setBigBlockMinimumSizeHelper(int width, int height, bool send);

    int framesPerSecond() const { return m_framesPerSecond; }
    void setFramesPerSecond(int fps) { setFramesPerSecondHelper(fps, true); }
    void setFramesPerSecondHelper(int fps, bool send);

    int frameWindowSize() const { return m_frameWindowSize; }
    void setFrameWindowSize(int frames) { setFrameWindowSizeHelper(frames, true); }
    void setFrameWindowSizeHelper(int frames, bool send);

    bool highQualityUpgrades() const { return m_highQualityUpgrades; }
    void setHighQualityUpgrades(bool on) { setHighQualityUpgradesHelper(on, true); }
    void setHighQualityUpgradesHelper(bool on, bool send);

    // ----- settings of the client alone, kept per server

    double scalingFactor() const { return m_scalingFactor; }
    void setScalingFactor(double factor);

    int mouseQuantum() const { return m_mouseQuantum; }
    void setMouseQuantum(int msecs);

    // The user's setter hands the flag to the connection at once; the helper
    // (used by the presets) leaves that to the main sequence.
    bool drawImmediately() const { return m_drawImmediately; }
    void setDrawImmediately(bool on);
    void setDrawImmediatelyHelper(bool on, bool send);

    // 0 automatic, negative: the server decides. Never sent on its own.
    int dpi() const { return m_dpi; }
    void setDpi(int dpi) { setDpiHelper(dpi, true); }
    void setDpiHelper(int dpi, bool send);

    // ----- settings of the client alone, the same for every server

    bool fullScreensOnCurrentMonitor() const { return m_fullScreensOnCurrentMonitor; }
    void setFullScreensOnCurrentMonitor(bool on);
    bool capturesKeys() const { return m_capturesKeys; }
    void setCapturesKeys(bool on);
    bool sendCommandKey() const { return m_sendCommandKey; }
    void setSendCommandKey(bool on);
    bool commandSendsAlt() const { return m_commandSendsAlt; }
    void setCommandSendsAlt(bool on);
    bool handlePrimarySelection() const { return m_handlePrimarySelection; }
    void setHandlePrimarySelection(bool on);
    bool autoResize() const { return m_autoResize; }
    void setAutoResize(bool on);

    // ----- network-type presets

    // Always ends with the entry "Custom".
    QJsonArray networkTypes() const { return m_networkTypes; }
    void setNetworkTypes(QJsonArray types);
    // The chosen preset's "_id"; empty after a hand-made change.
    QString networkType() const { return m_networkType; }
    void setNetworkType(QString name);
    // Applies the chosen preset, then sends the four pacing settings.
    void applyNetworkType();

    // The codec ids the server granted; empty until the handshake's grants.
    QSet<Protocol::Byte> supportedCodecs() const { return m_supportedCodecs; }

    // ----- session sharing
    //
    // The participants as the server last described them; only the server's
    // notifications change them, never the requests below. The requests go
    // out only once the server has enabled sharing, and wait for no answer.

    RdpClient clientMe() const { return m_clientMe; }
    QList<RdpClient> clients() const { return m_clients; }

    Q_INVOKABLE void sendHello(const QString& name);
    Q_INVOKABLE void kickClient(const QString& id, const QString& message = QString());
    Q_INVOKABLE void renameClient(const QString& id, const QString& name);
    // Empty texts are left out of the request.
    Q_INVOKABLE void updateClient(const QString& id, const QString& status, const QString& role, const QString& name);
    Q_INVOKABLE void giveInputToClient(const QString& id);
    Q_INVOKABLE void sendClientToLobby(const QString& id);
    Q_INVOKABLE void admitClientFromLobby(const QString& id);

public slots:
    // The server's share notifications.
    void shareHello(QString client, QString role, QString login, QString version);
    void shareClient(QJsonArray clients);
    void shareMe(QJsonObject me);
    void shareMessage(QString client, QJsonValue message);

public slots:
    void applyCodecs(QSet<Protocol::Byte> codecs);
    void handleConnectFinishFromServerConnection();
    void handleConnectFinishFromTransportLoop();
    void handleDisconnect(QString reason, uchar level);
    void handleFocusObjectChange(QObject* object);

signals:
    void connectedChanged(bool connected);
    void focusChanged(bool hasFocus);
    void finished(QString errorMessage, uchar level);
    void cursorPosChanged(QPoint pos);
    void cursorDownChanged(bool down);
    // The diagnostics window was shown or hidden, by the session or by the
    // window manager.
    void diagnosticsWindowShownChanged(bool shown);

    // Requests of the session's windows, passed on by the facade.
    void wantsToShowOptions();
    void wantsToCloseOptions();
    void wantsToShowSharing();
    void wantsToCloseSharing();
    void wantsToQuit();

    // GUI thread, once what the frames that ended since the last time
    // applied has been handed on.
    void commandsUpdated();
    void surfaceAttached(int surfaceId);
    void surfaceDetached(int surfaceId);
    void surfaceSizeChanged(int surfaceId, QSize size);
    void surfaceContentsChanged(int surfaceId, QRegion region);

    void adjustsAutomaticallyChanged(bool on);
    void compressionLevelChanged(int cl);
    void smallBlockImageFormatChanged(uchar codec);
    void bigBlockImageFormatChanged(uchar codec);
    void bigBlockMinimumSizeChanged(int width, int height);
    void framesPerSecondChanged(int fps);
    void frameWindowSizeChanged(int frames);
    void highQualityUpgradesChanged(bool on);
    void scalingFactorChanged(double sf);
    void networkTypeChanged(QString name);
    void networkTypesChanged(QJsonArray types);
    void mouseQuantumChanged(int msecs);
    void drawImmediatelyChanged(bool on);
    void dpiChanged(int size);
    void fullScreensOnCurrentMonitorChanged(bool on);
    void capturesKeysChanged(bool on);
    void sendCommandKeyChanged(bool on);
    void commandSendsAltChanged(bool on);
    void handlePrimarySelectionChanged(bool on);
    void autoResizeChanged(bool on);
    void supportedCodecsChanged(QSet<Protocol::Byte> codecIds);
    void clientMeChanged(RdpClient me);
    void clientsChanged(QList<RdpClient> clients);
    // Only ever true: once the server has enabled sharing.
    void shareEnabledChanged(bool on);

private:
    void loadSettings();
    void initKeyboardLayout();
    void applyGeometry(const QString& geometry);
    void startConnectionThread(const QList<QNetworkRequest>& requests);

    void handleMainSequence();
    void connectServerSettings();
    void sendAllSettings();
    void openChannels();
    void handleChannelOpened(const QString& name);
    void handleDiagnosticsCounters(const VnDiagnosticsChannel& channel);
    void handleClientCommTypeEnabled(const QString& type);
    // Runs `request` on the share type while the server has it enabled.
    template <class Request>
    void withShare(Request&& request);
    void setConnectionDrawsImmediately(bool on);
    // Under the mutex: the stored image of the surface, or null when the
    // store does not hold it.
    const QImage* storedImage(int surfaceId) const;
    // Connection thread, under the mutex while a frame is applied: brings
    // the scaled pictures up to date with what `records` changed.
    void followScaledPictures(const Surface::CommandList& records);
    // Connection thread: makes the scaled pictures a view asked for.
    void buildScaledPictures();

    // Steps of the setter rule: false when the value is unchanged.
    template <class T>
    bool storeServerValue(T& member, T value, const QString& key);
    // Takes the server's settings that wait and applies them, from the
    // second Settings message on, their preferences held back for one write.
    void applyServerSettings();
    void applyServerSetting(const VnPendingSettings::Value& value);
    // Writes what the server set, at once.
    void writeServerSettings();
    // The same once a second has gone since the last write.
    void writeServerSettingsPaced();
    template <class T>
    bool storeGlobalValue(T& member, T value, const QString& key);

    QString m_sessionId;
    QString m_realHost;
    QString m_login;
    bool m_singleApplication = false;
    QString m_windowTitle;

    bool m_adjustsAutomatically = true;
    int m_compressionLevel = 5;
    Protocol::Codecs m_smallBlockImageFormat = Protocol::JpegCodec;
    Protocol::Codecs m_bigBlockImageFormat = Protocol::JpegCodec;
    int m_bigBlockMinimumSize = 64;
    int m_framesPerSecond = 30;
    int m_frameWindowSize = 2;
    bool m_highQualityUpgrades = true;
    double m_scalingFactor = 1.0;
    QString m_networkType;
    int m_mouseQuantum = 50;
    bool m_drawImmediately = false;
    int m_dpi = 0;
    bool m_fullScreensOnCurrentMonitor = true;
    bool m_capturesKeys = true;
    bool m_sendCommandKey = false;
    bool m_commandSendsAlt = false;
    bool m_handlePrimarySelection = true;
    bool m_autoResize = true;
    QJsonArray m_networkTypes;
    QSet<Protocol::Byte> m_supportedCodecs;
    bool m_startFullScreen = false;

    bool m_connected = false;
    bool m_hasFocus = false;
    QPoint m_cursorPos;
    bool m_cursorDown = false;

    RdpClient m_clientMe;
    QList<RdpClient> m_clients;

    RdpBasic* m_basic = nullptr;
    RdpWidgetList* m_widgetList = nullptr;
    RdpLogDialog* m_log = nullptr;
    VnServerConnection* m_serverConnection = nullptr;
    QThread* m_thread = nullptr;

    Surface::PixelDataStore pixelStore;
    // What the frames applied since the GUI's last hand-over changed.
    VnSurfaceChanges changes;
    // Whether a hand-over (commandsUpdated) is on its way to the GUI.
    bool handOverPosted = false;
    // Applying a frame yields it to the GUI between slices of its work.
    mutable VnYieldingMutex commandsMutex;
    // Set under the mutex while a frame is applied: a reader that gets the
    // mutex between two slices finds half a frame.
    std::atomic<bool> applyingFrame{false};
    // What a paint reads of the store after it has let the mutex go.
    mutable VnSurfaceReads surfaceReads;
    // The scaled pictures the views read, by surface; under the mutex.
    std::map<int, std::shared_ptr<VnScaledPicture>> scaledPictures;
    // Whether a build of scaled pictures is on its way to the connection
    // thread.
    std::atomic<bool> scaledBuildPosted{false};

    // Set once the server's first Settings message has gone by; the values
    // of the later ones reach the setters.
    bool m_firstServerSettingsPassed = false;
    // While the server's settings are applied: their values go to the
    // preferences in one write, however many they hold.
    bool m_holdingServerSettings = false;
    QVariantMap m_heldServerSettings;
    static constexpr qint64 ServerSettingsWriteIntervalMs = 1000;
    QElapsedTimer m_lastServerSettingsWrite;
    bool m_serverSettingsWriteDue = false;

    std::uint32_t keyboardLayout = 0x409;
    std::uint32_t keyboardType = 4;

    VnDiagnosticsWindow* m_diagnosticsWindow = nullptr;
};
