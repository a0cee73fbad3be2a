#include "session/RdpMaster.h"

#include "channels/VnClientCommChannel.h"
#include "channels/VnClipboardChannel.h"
#include "channels/VnDiagnosticsChannel.h"
#include "channels/VnMagellanChannel.h"
#include "channels/VnMultiWindowChannel.h"
#include "connection/VnServerConnection.h"
#include "protocol/key_down_message.h"
#include "protocol/key_up_message.h"
#include "session/LogCategories.h"
#include "session/RdpBasic.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpScaleMethods.h"
#include "session/RdpScreenMethods.h"
#include "session/RdpSettingsMethods.h"
#include "session/SleepMonitor.h"
#include "windows/RdpLogDialog.h"
#include "windows/RdpWidget.h"
#include "windows/RdpWidgetDesktopCaddy.h"
#include "windows/RdpWidgetList.h"
#include "windows/VnDiagnosticsWindow.h"
#include "windows/WidgetHelpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Preferences keys, server scope.
const QString ScalingFactorKey = QStringLiteral("ScalingFactor");
const QString NetworkTypeKey = QStringLiteral("NetworkType");
const QString AdjustsAutomaticallyKey = QStringLiteral("BandwidthThrottleAdjust");
const QString CompressionLevelKey = QStringLiteral("Compression");
const QString DPIKey = QStringLiteral("DPI");
const QString SmallBlockImageFormatKey = QStringLiteral("SmallBlockImageFormat");
const QString BigBlockImageFormatKey = QStringLiteral("BigBlockImageFormat");
const QString BigBlockMinimumSizeKey = QStringLiteral("BigBlockMinimumSize");
const QString FramesPerSecondKey = QStringLiteral("FPSLimit");
const QString FrameWindowSizeKey = QStringLiteral("FrameAcknowledgeWindow");
const QString MouseQuantumKey = QStringLiteral("MouseQuantum");
const QString DrawImmediatelyKey = QStringLiteral("DrawImmediately");
const QString HighQualityUpgradesKey = QStringLiteral("HighQualityUpgrades");
// Global scope.
const QString FullScreensOnCurrentMonitorKey = QStringLiteral("FullScreenToCurrentMonitor");
const QString CapturesKeysKey = QStringLiteral("CaptureKeys");
const QString SendCommandKeyKey = QStringLiteral("SendCommandKey");
const QString CommandSendsAltKey = QStringLiteral("CommandSendsAlt");
const QString HandlePrimarySelectionKey = QStringLiteral("HandlePrimarySelection");
const QString AutoResizeKey = QStringLiteral("AutoResize");

const QString DefaultNetworkType = QStringLiteral("Autodetect");
const QString CustomNetworkTypeName = QStringLiteral("Custom");

constexpr unsigned long DesktopWindowId = 1;
// A runner of the zoomed picture's pieces wakes for about this many pixels:
// drawing them is bound by memory, and a thread woken for fewer costs more
// than it shares.
constexpr qint64 ScaledPixelsPerRunner = qint64(1) << 19;
constexpr double DefaultSizeShareOfScreen = 0.8;

// Booleans are stored as booleans, everything else as an integer.
QVariant storedForm(bool value)
{
    return value;
}
QVariant storedForm(int value)
{
    return value;
}
QVariant storedForm(Protocol::Codecs codec)
{
    return int(codec);
}

// A preset's numbers count only when whole and within int; anything else
// reads as 0 before the setter's own clamp.
int wholeNumber(double value)
{
    if (std::trunc(value) != value || value < double(std::numeric_limits<int>::min()) ||
        value > double(std::numeric_limits<int>::max()))
        return 0;
    return int(value);
}

// Runs `apply` with the member's value when the preset has it with the type
// of the member; a member of another type counts as absent.
template <class Apply>
void applyBool(const QJsonObject& preset, const char* member, Apply&& apply)
{
    const QJsonValue value = preset.value(QLatin1String(member));
    if (value.isBool())
        apply(value.toBool());
}

template <class Apply>
void applyWhole(const QJsonObject& preset, const char* member, Apply&& apply)
{
    const QJsonValue value = preset.value(QLatin1String(member));
    if (value.isDouble())
        apply(wholeNumber(value.toDouble()));
}

}  // namespace

// ---------------------------------------------------------------------------
// construction and teardown

RdpMaster::RdpMaster(QList<QNetworkRequest> requests, QNetworkProxy proxy, QString login, QString password,
                     QString geometry, QString windowTitle, bool startFullScreen, QString sessionId, QString realHost,
                     QObject* parent)
    : QObject(parent), m_sessionId(std::move(sessionId)), m_realHost(std::move(realHost)), m_login(std::move(login))
{
    loadSettings();
    initKeyboardLayout();
    m_startFullScreen = startFullScreen;
    m_basic = new RdpBasic(this, nullptr);
    applyGeometry(geometry);
    m_windowTitle = std::move(windowTitle);
    m_widgetList = new RdpWidgetList(this, nullptr);

    if (RdpLogDialog::sessionLoggingEnabled()) {
        m_log = new RdpLogDialog(nullptr);
        m_log->setWindowTitle(tr("%1 Log").arg(sessionTitleOrApplicationName(m_windowTitle)));
        m_log->show();
        m_log->activateWindow();
    }

    m_diagnosticsWindow = new VnDiagnosticsWindow(nullptr);
    m_diagnosticsWindow->setWindowTitle(sessionWindowTitle(m_windowTitle, tr("Diagnostics")));
    m_diagnosticsWindow->resize(800, 600);
    connect(m_diagnosticsWindow, &VnDiagnosticsWindow::shownChanged, this, &RdpMaster::diagnosticsWindowShownChanged);
    whenHiddenWhileActive(m_diagnosticsWindow, this, [this] { activateDesktopWindow(); });

    m_serverConnection = new VnServerConnection(QStringLiteral("Varno"), m_login, password.toUtf8(), proxy);
    connect(m_serverConnection, &VnServerConnection::connected, this,
            &RdpMaster::handleConnectFinishFromServerConnection);
    connect(m_serverConnection, &VnServerConnection::finished, this, &RdpMaster::handleDisconnect);
    connect(m_serverConnection, &VnServerConnection::gotFrameEnd, this, &RdpMaster::applyCommands,
            Qt::DirectConnection);
    // On the connection thread, under the mutex, as the frame is applied.
    pixelStore.beforeWrite = [this](int surface) {
        surfaceReads.waitFor(surface, [this] { m_serverConnection->serveQueuedWrites(); });
    };
    // A zoomed picture is drawn from what the frame changed as it ends, on
    // that thread.
    pixelStore.readsAtOnce = [this](int surface) {
        const auto kept = scaledPictures.find(surface);
        return kept != scaledPictures.end() && kept->second->followsTheSurface();
    };
    connect(m_serverConnection, &VnServerConnection::supportedCodecsChanged, this, &RdpMaster::applyCodecs);
    connect(this, &RdpMaster::commandsUpdated, this, [this] { handleCommands(); });
    connect(m_serverConnection, &VnServerConnection::enteredMainSequence, this, [this] { handleMainSequence(); });
    connectServerSettings();
    if (auto* const application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::focusObjectChanged, this, &RdpMaster::handleFocusObjectChange);

    startConnectionThread(requests);
    applyNetworkType();
}

void RdpMaster::applyGeometry(const QString& geometry)
{
    if (geometry == QLatin1String("rootless")) {
        m_singleApplication = true;
        return;
    }
    const QSize screen = fitToRdp(getPrimaryScreenGeometry(), false, m_scalingFactor).size();
    if (geometry == QLatin1String("fullscreen")) {
        m_basic->setDefaultSize(screen);
        return;
    }
    const QStringList parts = geometry.split(QLatin1Char('x'), Qt::KeepEmptyParts);
    if (parts.size() == 2) {
        bool widthRead = false;
        bool heightRead = false;
        const int width = parts[0].toInt(&widthRead);
        const int height = parts[1].toInt(&heightRead);
        // A size that is not positive would give the desktop no area.
        if (widthRead && heightRead && width > 0 && height > 0) {
            m_basic->setDefaultSize(QSize(width, height));
            return;
        }
    }
    m_basic->setDefaultSize(
        QSize(int(screen.width() * DefaultSizeShareOfScreen), int(screen.height() * DefaultSizeShareOfScreen)));
}

void RdpMaster::startConnectionThread(const QList<QNetworkRequest>& requests)
{
    m_thread = new QThread;
    VnServerConnection* const connection = m_serverConnection;
    connect(
        m_thread, &QThread::started, m_thread, [connection, requests] { connection->open(requests); },
        Qt::DirectConnection);
    m_serverConnection->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

RdpMaster::~RdpMaster()
{
    // What the server set last is kept, also when its message's end did not
    // reach the controller.
    writeServerSettings();
    m_basic->disableUpdates();
    // The connection goes on its own thread, once that has stopped.
    connect(m_thread, &QThread::finished, m_serverConnection, &QObject::deleteLater);
    delete m_log;
    m_log = nullptr;
    delete m_widgetList;
    m_widgetList = nullptr;
    delete m_basic;
    m_basic = nullptr;
    // The connection thread must be out of applyCommands(), and never enter
    // it again, before the store and its mutex go; a frame it applies stops
    // at its next command.
    m_serverConnection->stopApplying();
    m_thread->quit();
    m_thread->wait();
    // Finished: nothing runs on it any more, so it can go at once rather than
    // through an event loop that may never turn again.
    delete m_thread;
    delete m_diagnosticsWindow;
}

// ---------------------------------------------------------------------------
// actions

void RdpMaster::enableOutput()
{
    if (m_connected)
        m_basic->enableOutput();
}

void RdpMaster::disableOutput()
{
    if (m_connected)
        m_basic->disableOutput();
}

void RdpMaster::resizeDesktop(QSize size)
{
    m_serverConnection->sendGeometrySetting(size);
}

void RdpMaster::resizeDesktop(QSize size, QSize sizeMM)
{
    m_serverConnection->sendGeometrySetting(size, sizeMM);
}

void RdpMaster::restoreWindows()
{
    m_widgetList->restoreAll();
}

void RdpMaster::activateDesktopWindow()
{
    // None once the windows are gone: the diagnostics window, deleted last,
    // may still hide with the keyboard.
    if (!m_widgetList)
        return;
    // A window the user has put away stays so.
    const QPointer<RdpWidget> window = m_widgetList->getWidgetById(DesktopWindowId);
    if (!window || !window->isVisible() || window->isMinimized())
        return;
    activateWidget(window);
    // The window system's word that the window is active comes back later
    // than the keys the X server may hand it meanwhile (those typed as a
    // panel closes go to the window under the pointer), and the view drops
    // the keys of a window that is not active. The widgets take it for
    // active at once; should no window of the program get the keyboard
    // after all, the platform layer ends the activation again.
    QApplication::setActiveWindow(window);
}

void RdpMaster::diagnostics()
{
    m_diagnosticsWindow->setVisible(true);
}

void RdpMaster::showDiagnosticsWindow(bool on)
{
    m_diagnosticsWindow->setVisible(on);
}

void RdpMaster::sendKeyboardEvent(int scancode, bool down)
{
    if (m_serverConnection->state != Protocol::ClientMachine::Established)
        return;
    const auto code = static_cast<std::uint16_t>(scancode);
    if (down)
        m_serverConnection->sendMessage(Protocol::KeyDownMessage(0, code));
    else
        m_serverConnection->sendMessage(Protocol::KeyUpMessage(0, code));
}

// ---------------------------------------------------------------------------
// surfaces

void RdpMaster::applyCommands()
{
    bool post = false;
    {
        m_serverConnection->lockStore(commandsMutex);
        const std::lock_guard<VnYieldingMutex> locker(commandsMutex, std::adopt_lock);
        applyingFrame.store(true);
        Surface::CommandList records;
        m_serverConnection->applyCommands(pixelStore, records, commandsMutex);
        changes.add(records);
        followScaledPictures(records);
        applyingFrame.store(false);
        // One hand-over waits for the GUI at a time, however many frames end
        // before it comes: a GUI thread that cannot keep up finds their
        // changes folded into one, and nothing else queued for it.
        post = !handOverPosted;
        handOverPosted = true;
    }
    if (post)
        emit commandsUpdated();
}

void RdpMaster::handleCommands()
{
    std::vector<VnSurfaceChanges::Change> taken;
    {
        const std::lock_guard<VnYieldingMutex> locker(commandsMutex);
        // The frame's end posts the hand-over again.
        handOverPosted = false;
        // The changes of half a frame would have the windows show it half.
        if (applyingFrame.load())
            return;
        taken = changes.take();
    }
    // Receivers look the store up, which takes the mutex: it is free by now.
    using Kind = VnSurfaceChanges::Change::Kind;
    for (const VnSurfaceChanges::Change& change : taken) {
        switch (change.kind) {
            case Kind::Detached:
                emit surfaceDetached(change.surface);
                break;
            case Kind::Attached:
                emit surfaceAttached(change.surface);
                emit surfaceSizeChanged(change.surface, change.size);
                break;
            case Kind::Resized:
                emit surfaceSizeChanged(change.surface, change.size);
                break;
            case Kind::Contents:
                emit surfaceContentsChanged(change.surface, change.region);
                break;
        }
    }
}

const QImage* RdpMaster::storedImage(int surfaceId) const
{
    static const QImage noPixels;
    const auto found = pixelStore.surfaces.find(surfaceId);
    if (found == pixelStore.surfaces.end())
        return nullptr;
    return found->second ? found->second.get() : &noPixels;
}

SurfaceRead RdpMaster::readSurface(int surfaceId,
                                   const std::function<void(const QImage& image, bool opaque)>& read) const
{
    QImage image;
    bool opaque = false;
    {
        const std::lock_guard<VnYieldingMutex> locker(commandsMutex);
        if (applyingFrame.load())
            return SurfaceRead::FrameInProgress;
        const QImage* const stored = storedImage(surfaceId);
        if (!stored)
            return SurfaceRead::Absent;
        image = *stored;
        // The connection follows the opacity as it applies the commands,
        // under this lock.
        opaque = m_serverConnection->surfaceIsOpaque(surfaceId);
        surfaceReads.begin(surfaceId);
    }
    // A paint of a large surface copies for milliseconds: the connection
    // thread takes the next frame meanwhile.
    read(image, opaque);
    image = QImage();
    surfaceReads.end(surfaceId);
    return SurfaceRead::Done;
}

void RdpMaster::followScaledPictures(const Surface::CommandList& records)
{
    if (scaledPictures.empty())
        return;
    VnSurfaceChanges frame;
    frame.add(records);
    std::map<int, VnSurfaceChanges::Change> contents;
    std::set<int> remade;
    for (VnSurfaceChanges::Change& change : frame.take()) {
        if (change.kind == VnSurfaceChanges::Change::Kind::Contents)
            contents.emplace(change.surface, std::move(change));
        else
            remade.insert(change.surface);
    }
    // The GUI may come in while the pictures are drawn (the mutex is yielded
    // between pieces) and drop or ask for one: the frame keeps its own list.
    std::vector<std::shared_ptr<VnScaledPicture>> pictures;
    for (const auto& kept : scaledPictures)
        pictures.push_back(kept.second);
    for (const std::shared_ptr<VnScaledPicture>& scaled : pictures) {
        const int surfaceId = scaled->surface();
        const auto changed = contents.find(surfaceId);
        const QImage* const stored = storedImage(surfaceId);
        const std::vector<QRect> pieces =
            scaled->update(stored, changed == contents.end() ? QRegion() : changed->second.region,
                           remade.count(surfaceId) > 0, [this] { m_serverConnection->serveQueuedWrites(); });
        if (pieces.empty())
            continue;
        const bool opaque = m_serverConnection->surfaceIsOpaque(surfaceId);
        std::atomic<std::size_t> next{0};
        qint64 pixels = 0;
        for (const QRect& piece : pieces)
            pixels += qint64(piece.width()) * piece.height();
        const auto piecesPerRunner = std::size_t(std::max<qint64>(
            1, (qint64(pieces.size()) * ScaledPixelsPerRunner + pixels - 1) / std::max<qint64>(1, pixels)));
        m_serverConnection->runOnDecodePool(pieces.size(), piecesPerRunner, [&](const std::function<void()>& between) {
            for (std::size_t i = next++; i < pieces.size(); i = next++) {
                scaled->drawPiece(*stored, opaque, pieces[i]);
                if (between) {
                    between();
                    // The GUI waits for the mutex no longer than a piece.
                    commandsMutex.yield();
                }
            }
        });
        scaled->finish(opaque);
        // A view that asked for the picture paints it once it is there.
        if (scaled->madeWhole())
            changes.changeContents(surfaceId, QRect(QPoint(0, 0), stored->size()));
    }
}

void RdpMaster::buildScaledPictures()
{
    scaledBuildPosted.store(false);
    bool post = false;
    {
        m_serverConnection->lockStore(commandsMutex);
        const std::lock_guard<VnYieldingMutex> locker(commandsMutex, std::adopt_lock);
        // The store holds a whole frame here: frames are applied on this
        // thread, in applyCommands. Until a picture is made, a view that
        // asks for it is told so and scales what it paints itself.
        followScaledPictures({});
        post = !changes.isEmpty() && !handOverPosted;
        handOverPosted = handOverPosted || post;
    }
    if (post)
        emit commandsUpdated();
}

SurfaceRead RdpMaster::readScaledSurface(int surfaceId, double scalingFactor, VnScaledPicture::SizeRule pictureSize,
                                         const std::function<void(const QImage& picture, const QRect& opaque)>& read)
{
    std::shared_ptr<VnScaledPicture> scaled;
    QImage picture;
    QRect opaque;
    {
        const std::lock_guard<VnYieldingMutex> locker(commandsMutex);
        if (applyingFrame.load())
            return SurfaceRead::FrameInProgress;
        const QImage* const stored = storedImage(surfaceId);
        if (!stored)
            return SurfaceRead::Absent;
        std::shared_ptr<VnScaledPicture>& kept = scaledPictures[surfaceId];
        if (!kept)
            kept = std::make_shared<VnScaledPicture>(surfaceId, pictureSize);
        if (!kept->shows(scalingFactor, stored->size())) {
            kept->want(scalingFactor);
            scaled.reset();
        } else {
            scaled = kept;
            picture = scaled->image();
            opaque = scaled->opaqueArea();
            scaled->reads().begin(0);
        }
    }
    if (!scaled) {
        // One build on its way at a time, however often the view asks.
        if (!scaledBuildPosted.exchange(true))
            QMetaObject::invokeMethod(
                m_serverConnection, [this] { buildScaledPictures(); }, Qt::QueuedConnection);
        return SurfaceRead::NotScaled;
    }
    read(picture, opaque);
    picture = QImage();
    scaled->reads().end(0);
    return SurfaceRead::Done;
}

void RdpMaster::dropScaledSurface(int surfaceId)
{
    const std::lock_guard<VnYieldingMutex> locker(commandsMutex);
    // A frame being applied holds its own reference until its end.
    scaledPictures.erase(surfaceId);
}

bool RdpMaster::surfaceSize(int surfaceId, QSize& size) const
{
    const std::lock_guard<VnYieldingMutex> locker(commandsMutex);
    const QImage* const image = storedImage(surfaceId);
    if (image)
        size = image->size();
    return image;
}

bool RdpMaster::surfaceImage(int surfaceId, QImage& image, bool* opaque) const
{
    const std::lock_guard<VnYieldingMutex> locker(commandsMutex);
    const QImage* const stored = storedImage(surfaceId);
    if (!stored)
        return false;
    image = *stored;
    if (opaque)
        *opaque = m_serverConnection->surfaceIsOpaque(surfaceId);
    return true;
}

// ---------------------------------------------------------------------------
// reactions to the connection

void RdpMaster::handleConnectFinishFromServerConnection()
{
    handleConnectFinishFromTransportLoop();
}

void RdpMaster::handleConnectFinishFromTransportLoop()
{
    // A connection that falls back to another request may report connected
    // again; the session is up once.
    if (m_connected)
        return;
    SleepMonitor* const sleepMonitor = SleepMonitor::instance();
    connect(sleepMonitor, &SleepMonitor::goingToSleep, m_basic, &VnSurface::disableOutput);
    connect(sleepMonitor, &SleepMonitor::wokeUp, m_basic, &VnSurface::enableOutput);

    if (!m_singleApplication) {
        auto* const window = new RdpWidgetDesktopCaddy(this, DesktopWindowId, m_startFullScreen, nullptr);
        window->setWindowTitle(sessionWindowTitle(m_windowTitle));
        window->show();
        window->activateWindow();
        m_widgetList->addWidget(window);
    }
    m_connected = true;
    emit connectedChanged(true);
}

void RdpMaster::handleDisconnect(QString reason, uchar level)
{
    emit finished(reason, level);
}

void RdpMaster::handleFocusObjectChange(QObject* object)
{
    const auto* const widget = qobject_cast<RdpWidget*>(object);
    const bool focus = widget && widget->master() == this;
    if (focus == m_hasFocus)
        return;
    m_hasFocus = focus;
    emit focusChanged(focus);
}

void RdpMaster::handleMainSequence()
{
    sendAllSettings();
    connect(m_serverConnection, &VnServerConnection::channelOpened, this, &RdpMaster::handleChannelOpened);
    openChannels();
}

// Attached before the connection thread starts, so that no notification is
// missed. The server's first Settings message is let go by, so that the
// server hears this client's own values first.
void RdpMaster::connectServerSettings()
{
    connect(m_serverConnection, &VnServerConnection::serverSettingsWaiting, this, &RdpMaster::applyServerSettings);
}

// What the server set since the last time, each setting's run of values
// applied as VnPendingSettings says; the preferences it changed are written
// in one write, and at most once a second.
void RdpMaster::applyServerSettings()
{
    for (const VnPendingSettings::Batch& batch : m_serverConnection->takeServerSettings()) {
        if (batch.first) {
            m_firstServerSettingsPassed = true;
            continue;
        }
        if (!m_firstServerSettingsPassed)
            continue;
        const QScopedValueRollback<bool> holding(m_holdingServerSettings, true);
        for (const VnPendingSettings::Run& run : batch.runs.runs()) {
            for (const VnPendingSettings::Value& value : run.toApply())
                applyServerSetting(value);
        }
    }
    writeServerSettingsPaced();
}

void RdpMaster::applyServerSetting(const VnPendingSettings::Value& value)
{
    const auto& fields = value.fields;
    switch (value.id) {
        case Protocol::KeyboardSettingId:
            keyboardLayout = fields[0];
            keyboardType = fields[1];
            return;
        case Protocol::AutomaticAdjustSettingId:
            return setAdjustsAutomaticallyHelper(fields[0] != 0, false);
        case Protocol::CompressionSettingId:
            return setCompressionLevelHelper(int(fields[0]), false);
        case Protocol::FrameRateSettingId:
            return setFramesPerSecondHelper(int(fields[0]), false);
        case Protocol::FrameWindowSettingId:
            return setFrameWindowSizeHelper(int(fields[0]), false);
        case Protocol::SmallBlockImageFormatSettingId:
            return setSmallBlockImageFormatHelper(Protocol::Codecs(fields[0]), false);
        case Protocol::BigBlockImageFormatSettingId:
            return setBigBlockImageFormatHelper(Protocol::Codecs(fields[0]), false);
        case Protocol::BigBlockMinimumSizeSettingId:
            return setBigBlockMinimumSizeHelper(int(fields[0]), int(fields[1]), false);
        case Protocol::HighQualityUpgradesSettingId:
            return setHighQualityUpgradesHelper(fields[0] != 0, false);
        default:
            // The geometry the server reports changes nothing here.
            return;
    }
}

// Each write of the preferences waits for the other programs that use them
// and goes to the disk: what the server sets is written in one write, and
// not more often than once a second, however fast it sends.
void RdpMaster::writeServerSettings()
{
    if (m_heldServerSettings.isEmpty())
        return;
    writeServerValues(m_realHost, std::exchange(m_heldServerSettings, {}));
    m_lastServerSettingsWrite.start();
}

void RdpMaster::writeServerSettingsPaced()
{
    if (m_heldServerSettings.isEmpty() || m_serverSettingsWriteDue)
        return;
    const qint64 since =
        m_lastServerSettingsWrite.isValid() ? m_lastServerSettingsWrite.elapsed() : ServerSettingsWriteIntervalMs;
    if (since >= ServerSettingsWriteIntervalMs)
        return writeServerSettings();
    m_serverSettingsWriteDue = true;
    QTimer::singleShot(int(ServerSettingsWriteIntervalMs - since), this, [this] {
        m_serverSettingsWriteDue = false;
        writeServerSettings();
    });
}

void RdpMaster::sendAllSettings()
{
    VnServerConnection* const connection = m_serverConnection;
    connection->sendAutomaticAdjustSetting(m_adjustsAutomatically);
    connection->sendCompressionSetting(m_compressionLevel);
    connection->sendSmallBlockImageFormatSetting(m_smallBlockImageFormat);
    connection->sendBigBlockImageFormatSetting(m_bigBlockImageFormat);
    const auto edge = static_cast<ushort>(m_bigBlockMinimumSize);
    connection->sendBigBlockMinimumSizeSetting(edge, edge);
    connection->sendFrameRateSetting(m_framesPerSecond);
    connection->sendFrameWindowSetting(m_frameWindowSize);
    connection->sendKeyboardSetting(keyboardLayout, keyboardType);
    setConnectionDrawsImmediately(m_drawImmediately);
    connection->sendHighQualityUpgradesSetting(m_highQualityUpgrades);
}

void RdpMaster::openChannels()
{
    VnServerConnection* const connection = m_serverConnection;
    if (m_singleApplication)
        connection->openChannel<VnMultiWindowChannel, RdpMaster>(this);
    connection->openChannel<VnClipboardChannel, RdpMaster>(this);
    connection->openChannel<VnMagellanChannel, RdpMaster>(this);
    connection->openChannel<VnDiagnosticsChannel, RdpMaster>(this);
    connection->openChannel<VnClientCommChannel, RdpMaster>(this);
}

void RdpMaster::handleChannelOpened(const QString& name)
{
    VnServerConnection* const connection = m_serverConnection;
    // The server may have closed the channel again by now: a look-up then
    // finds nothing.
    if (name == VnMultiWindowChannel::Name) {
        if (!m_singleApplication)
            return;
        if (const auto channel = std::dynamic_pointer_cast<VnMultiWindowChannel>(connection->getChannelByName(name)))
            channel->sendCapabilities({});
    } else if (name == VnClipboardChannel::Name) {
        if (const auto channel = std::dynamic_pointer_cast<VnClipboardChannel>(connection->getChannelByName(name)))
            channel->sendCapabilities();
    } else if (name == VnDiagnosticsChannel::Name) {
        if (const auto channel = std::dynamic_pointer_cast<VnDiagnosticsChannel>(connection->getChannelByName(name)))
            // The sender itself, not a reference to it: the channel goes when
            // the server closes it, and the connection with it.
            connect(channel.get(), &VnDiagnosticsChannel::countersFinished, this,
                    [this, sender = channel.get()] { handleDiagnosticsCounters(*sender); });
    } else if (name == VnClientCommChannel::Name) {
        if (const auto channel = connection->getChannel<VnClientCommChannel>()) {
            connect(channel.get(), &VnClientCommChannel::typeEnabled, this, &RdpMaster::handleClientCommTypeEnabled);
            channel->doSettings();
        }
    }
}

void RdpMaster::handleDiagnosticsCounters(const VnDiagnosticsChannel& channel)
{
    qCDebug(diagnosticsLog).noquote() << channel.counters();
    // The window gets a copy of its own: the channel refills its maps on the
    // connection thread.
    const QMap<QString, double> deltas = channel.deltaValues();
    QTimer::singleShot(0, this, [this, deltas] { m_diagnosticsWindow->updateDelta(deltas); });
}

void RdpMaster::setConnectionDrawsImmediately(bool on)
{
    m_serverConnection->setDrawImmediately(on);
}

// ---------------------------------------------------------------------------
// settings

void RdpMaster::loadSettings()
{
    const QString& server = m_realHost;
    m_scalingFactor = scalingFactorForStoredValue(readServerValue(server, ScalingFactorKey, 1.0).toDouble());
    m_networkType = readServerValue(server, NetworkTypeKey, DefaultNetworkType).toString();
    m_drawImmediately = readServerBoolean(server, DrawImmediatelyKey, false);
    m_dpi = readServerInteger(server, DPIKey, 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());

    m_networkTypes = QJsonArray{QJsonObject{{QStringLiteral("name"), CustomNetworkTypeName},
                                            {QStringLiteral("BandwidthThrottleAdjust"), false}}};

    m_adjustsAutomatically = readServerBoolean(server, AdjustsAutomaticallyKey, true);
    m_highQualityUpgrades = readServerBoolean(server, HighQualityUpgradesKey, true);
    m_compressionLevel = readServerInteger(server, CompressionLevelKey, 5, 1, 5);
    m_smallBlockImageFormat = Protocol::Codecs(readServerInteger(server, SmallBlockImageFormatKey, Protocol::JpegCodec,
                                                                 Protocol::Rfx7Codec, Protocol::Rfx7ProgressiveCodec));
    m_bigBlockImageFormat = Protocol::Codecs(readServerInteger(server, BigBlockImageFormatKey, Protocol::JpegCodec,
                                                               Protocol::Rfx7Codec, Protocol::Rfx7ProgressiveCodec));
    m_bigBlockMinimumSize = readServerInteger(server, BigBlockMinimumSizeKey, 64, 64, 1024);
    m_framesPerSecond = readServerInteger(server, FramesPerSecondKey, 30, 1, 60);
    m_frameWindowSize = readServerInteger(server, FrameWindowSizeKey, 2, 1, 60);
    m_mouseQuantum = readServerInteger(server, MouseQuantumKey, 50, 0, 500);

    m_fullScreensOnCurrentMonitor = readGlobalBoolean(FullScreensOnCurrentMonitorKey, true);
    m_capturesKeys = readGlobalBoolean(CapturesKeysKey, true);
    m_handlePrimarySelection = readGlobalBoolean(HandlePrimarySelectionKey, true);
    m_autoResize = readGlobalBoolean(AutoResizeKey, true);
    m_sendCommandKey = readGlobalBoolean(SendCommandKeyKey, false);
    m_commandSendsAlt = readGlobalBoolean(CommandSendsAltKey, false);
}

template <class T>
bool RdpMaster::storeServerValue(T& member, T value, const QString& key)
{
    if (member == value)
        return false;
    member = value;
    if (m_realHost.isEmpty())
        return true;
    if (m_holdingServerSettings) {
        m_heldServerSettings.insert(key, storedForm(value));
    } else if (!m_heldServerSettings.isEmpty()) {
        // After what the server set and is not written yet, never before it.
        m_heldServerSettings.insert(key, storedForm(value));
        writeServerSettings();
    } else {
        writeServerValue(m_realHost, key, storedForm(value));
    }
    return true;
}

template <class T>
bool RdpMaster::storeGlobalValue(T& member, T value, const QString& key)
{
    if (member == value)
        return false;
    member = value;
    writeGlobalValue(key, value);
    return true;
}

void RdpMaster::setAdjustsAutomaticallyHelper(bool on, bool send)
{
    if (!storeServerValue(m_adjustsAutomatically, on, AdjustsAutomaticallyKey))
        return;
    if (send)
        m_serverConnection->sendAutomaticAdjustSetting(on);
    emit adjustsAutomaticallyChanged(on);
}

void RdpMaster::setCompressionLevelHelper(int level, bool send)
{
    if (!storeServerValue(m_compressionLevel, std::clamp(level, 0, 7), CompressionLevelKey))
        return;
    if (send)
        m_serverConnection->sendCompressionSetting(m_compressionLevel);
    emit compressionLevelChanged(m_compressionLevel);
}

void RdpMaster::setSmallBlockImageFormatHelper(Protocol::Codecs codec, bool send)
{
    if (!storeServerValue(m_smallBlockImageFormat, codec, SmallBlockImageFormatKey))
        return;
    if (send)
        m_serverConnection->sendSmallBlockImageFormatSetting(codec);
    emit smallBlockImageFormatChanged(codec);
}

void RdpMaster::setBigBlockImageFormatHelper(Protocol::Codecs codec, bool send)
{
    if (!storeServerValue(m_bigBlockImageFormat, codec, BigBlockImageFormatKey))
        return;
    if (send)
        m_serverConnection->sendBigBlockImageFormatSetting(codec);
    emit bigBlockImageFormatChanged(codec);
}

void RdpMaster::setBigBlockMinimumSizeHelper(int width, int, bool send)
{
    if (!storeServerValue(m_bigBlockMinimumSize, width, BigBlockMinimumSizeKey))
        return;
    if (send) {
        const auto edge = static_cast<ushort>(width);
        m_serverConnection->sendBigBlockMinimumSizeSetting(edge, edge);
    }
    emit bigBlockMinimumSizeChanged(width, width);
}

void RdpMaster::setFramesPerSecondHelper(int fps, bool send)
{
    if (!storeServerValue(m_framesPerSecond, std::clamp(fps, 1, 60), FramesPerSecondKey))
        return;
    if (send)
        m_serverConnection->sendFrameRateSetting(m_framesPerSecond);
    emit framesPerSecondChanged(m_framesPerSecond);
}

void RdpMaster::setFrameWindowSizeHelper(int frames, bool send)
{
    if (!storeServerValue(m_frameWindowSize, std::clamp(frames, 1, 60), FrameWindowSizeKey))
        return;
    if (send)
        m_serverConnection->sendFrameWindowSetting(m_frameWindowSize);
    emit frameWindowSizeChanged(m_frameWindowSize);
}

void RdpMaster::setHighQualityUpgradesHelper(bool on, bool send)
{
    if (!storeServerValue(m_highQualityUpgrades, on, HighQualityUpgradesKey))
        return;
    if (send)
        m_serverConnection->sendHighQualityUpgradesSetting(on);
    emit highQualityUpgradesChanged(on);
}

void RdpMaster::setScalingFactor(double factor)
{
    if (factor == m_scalingFactor)
        return;
    m_scalingFactor = factor;
    if (!m_realHost.isEmpty())
        writeServerValue(m_realHost, ScalingFactorKey, storedValueForScalingFactor(factor));
    emit scalingFactorChanged(factor);
}

void RdpMaster::setMouseQuantum(int msecs)
{
    if (storeServerValue(m_mouseQuantum, std::clamp(msecs, 0, 500), MouseQuantumKey))
        emit mouseQuantumChanged(m_mouseQuantum);
}

void RdpMaster::setDrawImmediately(bool on)
{
    if (on == m_drawImmediately)
        return;
    m_drawImmediately = on;
    setConnectionDrawsImmediately(on);
    if (!m_realHost.isEmpty())
        writeServerValue(m_realHost, DrawImmediatelyKey, on);
}

// There is no such setting on the wire: `send` changes nothing.
void RdpMaster::setDrawImmediatelyHelper(bool on, bool)
{
    if (storeServerValue(m_drawImmediately, on, DrawImmediatelyKey))
        emit drawImmediatelyChanged(on);
}

// The DPI reaches the server only with the desktop geometry: `send` changes
// nothing.
void RdpMaster::setDpiHelper(int dpi, bool)
{
    if (storeServerValue(m_dpi, dpi, DPIKey))
        emit dpiChanged(dpi);
}

void RdpMaster::setFullScreensOnCurrentMonitor(bool on)
{
    if (storeGlobalValue(m_fullScreensOnCurrentMonitor, on, FullScreensOnCurrentMonitorKey))
        emit fullScreensOnCurrentMonitorChanged(on);
}

void RdpMaster::setCapturesKeys(bool on)
{
    if (storeGlobalValue(m_capturesKeys, on, CapturesKeysKey))
        emit capturesKeysChanged(on);
}

void RdpMaster::setSendCommandKey(bool on)
{
    if (storeGlobalValue(m_sendCommandKey, on, SendCommandKeyKey))
        emit sendCommandKeyChanged(on);
}

void RdpMaster::setCommandSendsAlt(bool on)
{
    if (storeGlobalValue(m_commandSendsAlt, on, CommandSendsAltKey))
        emit commandSendsAltChanged(on);
}

void RdpMaster::setHandlePrimarySelection(bool on)
{
    if (storeGlobalValue(m_handlePrimarySelection, on, HandlePrimarySelectionKey))
        emit handlePrimarySelectionChanged(on);
}

void RdpMaster::setAutoResize(bool on)
{
    if (storeGlobalValue(m_autoResize, on, AutoResizeKey))
        emit autoResizeChanged(on);
}

void RdpMaster::applyCodecs(QSet<Protocol::Byte> codecs)
{
    m_supportedCodecs = codecs;
    emit supportedCodecsChanged(m_supportedCodecs);
}

// ---------------------------------------------------------------------------
// network-type presets

void RdpMaster::setNetworkTypes(QJsonArray types)
{
    types.append(QJsonObject{{QStringLiteral("name"), CustomNetworkTypeName}});
    m_networkTypes = types;
    emit networkTypesChanged(m_networkTypes);
    applyNetworkType();
}

void RdpMaster::setNetworkType(QString name)
{
    if (name == m_networkType)
        return;
    m_networkType = name;
    if (!m_realHost.isEmpty())
        writeServerValue(m_realHost, NetworkTypeKey, name);
    applyNetworkType();
    emit networkTypeChanged(m_networkType);
}

void RdpMaster::applyNetworkType()
{
    // Elements that are not objects, or have no "_id" string, read as the
    // empty identifier.
    const auto found =
        std::find_if(m_networkTypes.constBegin(), m_networkTypes.constEnd(), [this](const QJsonValue& element) {
            return element.toObject().value(QLatin1String("_id")).toString() == m_networkType;
        });
    if (found == m_networkTypes.constEnd())
        return;
    const QJsonObject preset = (*found).toObject();

    applyBool(preset, "automaticAdjust", [this](bool on) { setAdjustsAutomaticallyHelper(on, false); });
    applyWhole(preset, "compression", [this](int level) { setCompressionLevelHelper(level, false); });
    applyWhole(preset, "frameRate", [this](int fps) { setFramesPerSecondHelper(fps, false); });
    applyWhole(preset, "frameWindow", [this](int frames) { setFrameWindowSizeHelper(frames, false); });
    applyWhole(preset, "MouseQuantum", [this](int msecs) { setMouseQuantum(msecs); });
    applyWhole(preset, "dpi", [this](int dpi) { setDpiHelper(dpi, true); });
    applyWhole(preset, "bigBlockImageFormat",
               [this](int codec) { setBigBlockImageFormatHelper(Protocol::Codecs(codec & 0xff), true); });
    applyWhole(preset, "smallBlockImageFormat",
               [this](int codec) { setSmallBlockImageFormatHelper(Protocol::Codecs(codec & 0xff), true); });
    const QJsonValue blockSize = preset.value(QLatin1String("bigBlockMinimumSize"));
    if (blockSize.isString()) {
        const QStringList parts = blockSize.toString().split(QLatin1Char('x'), Qt::KeepEmptyParts);
        if (parts.size() == 2)
            setBigBlockMinimumSizeHelper(parts[0].toInt(), parts[1].toInt(), true);
    }
    applyBool(preset, "ignoreFrame", [this](bool on) { setDrawImmediatelyHelper(on, false); });
    applyBool(preset, "highQualityUpgrades", [this](bool on) { setHighQualityUpgradesHelper(on, true); });
    const QJsonValue zoom = preset.value(QLatin1String("scaling"));
    if (zoom.isDouble()) {
        // A zoom of 0 or below has no factor.
        const double factor = 1.0 / zoom.toDouble();
        if (isUsableScalingFactor(factor))
            setScalingFactor(factor);
    }

    // The pacing settings were set without sending: they go out together.
    m_serverConnection->sendAutomaticAdjustSettings(m_adjustsAutomatically, m_compressionLevel, m_framesPerSecond,
                                                    m_frameWindowSize);
}
