/*
 * Keeps the session controller behind one pointer that is null while no session runs. startRunning
 * creates the controller, wires its signals to the facade's own and announces the run; stopRunning
 * deletes it, records the result and announces the end. The user's quit, the controller's finished
 * signal and the timeout of closeSession all lead to stopRunning. Getters and setters reach the
 * controller through the read and write templates, which test the pointer. Settings therefore end
 * with the controller, while the last result, the connected and closing marks and the share flag
 * are members here.
 */
#include "session/RdpInstance.h"

#include "connection/VnServerConnection.h"

#include <QJsonValue>
#include <QTimer>

namespace {
// A user's quit, and a server that gives no level of its own.
constexpr uchar UnspecifiedLevel = 255;
// How long a closing session waits for the connection to close.
constexpr int GoodbyeLimitMs = 5000;
// What dpi() and bigBlockMinimumSize() answer without a session; neither value is handed to a new
// controller.
constexpr int DefaultDpi = 96;
constexpr int DefaultBigBlockMinimumSize = 256;
}  // namespace

RdpInstance::RdpInstance(QObject* parent) : QObject(parent) {}

RdpInstance::~RdpInstance()
{
    // The controller was created for this object alone, so it must be deleted here; null is
    // harmless. Going through stopRunning instead would emit signals from an object that is being
    // destroyed.
    delete master;
}

void RdpInstance::startRunning(QList<QNetworkRequest> requests, QNetworkProxy proxy, QString login, QString password,
                               QString geometry, QString windowTitle, bool fullScreen, QMap<QString, QVariant> extras)
{
    // A start during a running session is dropped with all its arguments; the caller has to end
    // the old session first.
    if (master)
        return;
    // A missing key yields an invalid QVariant, which turns into an empty string here and an empty
    // array for the network types.
    const QString sessionId = extras.value(QStringLiteral("SessionId")).toString();
    const QString realHost = extras.value(QStringLiteral("RealHost")).toString();
    master = new RdpMaster(std::move(requests), std::move(proxy), std::move(login), std::move(password),
                           std::move(geometry), std::move(windowTitle), fullScreen, sessionId, realHost, nullptr);
    // Before the signals are passed on: nobody here hears of this change.
    master->setNetworkTypes(extras.value(QStringLiteral("NetworkTypes")).toJsonArray());
    // Must come before runningChanged: a listener may change settings in reaction, and what the
    // controller emits then is already passed on.
    connectController();
    m_closing = false;
    m_errorMessage.clear();
    m_errorLevel = 0;
    // Emitted last, so that listeners find isRunning() true and the previous message and level
    // cleared.
    emit runningChanged(true);
}

void RdpInstance::startRunning(QNetworkRequest request, QNetworkProxy proxy, QString login, QString password,
                               QString geometry, QString windowTitle, bool fullScreen, QMap<QString, QVariant> extras)
{
    startRunning(QList<QNetworkRequest>{std::move(request)}, std::move(proxy), std::move(login), std::move(password),
                 std::move(geometry), std::move(windowTitle), fullScreen, std::move(extras));
}

// Needs a fresh controller in `master` and must run once for each, since a second run would
// deliver every signal twice. Nothing is ever disconnected by hand: Qt drops the connections when
// the controller is deleted.
void RdpInstance::connectController()
{
    RdpMaster* const m = master;
    connect(m, &RdpMaster::scalingFactorChanged, this, &RdpInstance::scalingFactorChanged);
    connect(m, &RdpMaster::networkTypesChanged, this, &RdpInstance::networkTypesChanged);
    connect(m, &RdpMaster::networkTypeChanged, this, &RdpInstance::networkTypeChanged);
    connect(m, &RdpMaster::adjustsAutomaticallyChanged, this, &RdpInstance::adjustsAutomaticallyChanged);
    connect(m, &RdpMaster::smallBlockImageFormatChanged, this, &RdpInstance::smallBlockImageFormatChanged);
    connect(m, &RdpMaster::bigBlockImageFormatChanged, this, &RdpInstance::bigBlockImageFormatChanged);
    connect(m, &RdpMaster::bigBlockMinimumSizeChanged, this, &RdpInstance::bigBlockMinimumSizeChanged);
    connect(m, &RdpMaster::compressionLevelChanged, this, &RdpInstance::compressionLevelChanged);
    connect(m, &RdpMaster::framesPerSecondChanged, this, &RdpInstance::framesPerSecondChanged);
    connect(m, &RdpMaster::frameWindowSizeChanged, this, &RdpInstance::frameWindowSizeChanged);
    connect(m, &RdpMaster::mouseQuantumChanged, this, &RdpInstance::mouseQuantumChanged);
    connect(m, &RdpMaster::fullScreensOnCurrentMonitorChanged, this, &RdpInstance::fullScreensOnCurrentMonitorChanged);
    connect(m, &RdpMaster::capturesKeysChanged, this, &RdpInstance::capturesKeysChanged);
    connect(m, &RdpMaster::highQualityUpgradesChanged, this, &RdpInstance::highQualityUpgradesChanged);
    connect(m, &RdpMaster::dpiChanged, this, &RdpInstance::dpiChanged);
    connect(m, &RdpMaster::connectedChanged, this, &RdpInstance::connectedChanged);
    connect(m, &RdpMaster::drawImmediatelyChanged, this, &RdpInstance::drawImmediatelyChanged);
    // Only ever sets the mark, so a later connectedChanged(false) leaves it standing. connected()
    // cannot serve after the end, because it answers false once the controller is gone.
    connect(m, &RdpMaster::connectedChanged, this, [this](bool connected) {
        if (connected)
            m_wasConnected = true;
    });
    connect(m, &RdpMaster::focusChanged, this, &RdpInstance::focusChanged);
    connect(m, &RdpMaster::cursorPosChanged, this, &RdpInstance::cursorPosChanged);
    connect(m, &RdpMaster::cursorDownChanged, this, &RdpInstance::cursorDownChanged);
    connect(m, &RdpMaster::wantsToShowOptions, this, &RdpInstance::wantsToShowOptions);
    connect(m, &RdpMaster::wantsToCloseOptions, this, &RdpInstance::wantsToCloseOptions);
    connect(m, &RdpMaster::wantsToShowSharing, this, &RdpInstance::wantsToShowSharing);
    connect(m, &RdpMaster::wantsToCloseSharing, this, &RdpInstance::wantsToCloseSharing);
    connect(m, &RdpMaster::wantsToQuit, this, &RdpInstance::wantsToQuit);
    connect(m, &RdpMaster::sendCommandKeyChanged, this, &RdpInstance::sendCommandKeyChanged);
    connect(m, &RdpMaster::commandSendsAltChanged, this, &RdpInstance::commandSendsAltChanged);
    connect(m, &RdpMaster::handlePrimarySelectionChanged, this, &RdpInstance::handlePrimarySelectionChanged);
    connect(m, &RdpMaster::autoResizeChanged, this, &RdpInstance::autoResizeChanged);
    connect(m, &RdpMaster::supportedCodecsChanged, this, &RdpInstance::supportedCodecsChanged);
    connectSharing();
    // Queued, so that the controller is never deleted inside its own signal.
    // The connection's end that a closing session waits for is the client's
    // own quit.
    connect(
        m, &RdpMaster::finished, this,
        [this](const QString& message, uchar level) {
            // While closing, the connection's message and level are discarded: whatever the
            // server's end looked like, the session is recorded with an empty message and level
            // 255.
            if (m_closing)
                quit();
            else
                stopRunning(message, level);
        },
        Qt::QueuedConnection);
}

void RdpInstance::stopRunning(QString message, uchar level)
{
    // A queued finished can still arrive after quit() has deleted the controller. Returning here
    // keeps it from replacing the recorded result or announcing the end twice.
    if (!master)
        return;
    // Has to be read before the delete, as windowTitle() gives an empty string without a
    // controller.
    m_errorTitle = master->windowTitle();
    delete master;
    master = nullptr;
    m_errorMessage = std::move(message);
    m_errorLevel = level;
    // Both signals follow the full change of state: listeners see isRunning() false and can
    // already read the title, message and level of the ended session.
    emit runningChanged(false);
    emit finished();
}

void RdpInstance::quit()
{
    // Without a session this changes nothing, so a quit after a failure keeps the failure's
    // message and level.
    stopRunning(QString(), UnspecifiedLevel);
}

void RdpInstance::closeSession()
{
    // A repeated call must neither send a second goodbye nor start another timer.
    if (!master || m_closing)
        return;
    // Read by the finished handler, which then treats the connection's end as a quit; the next
    // start clears it.
    m_closing = true;
    // The server closes the connection once it has read the goodbye. Closing
    // it from here instead could reset it before then, with the server's
    // last frames still unread, and the goodbye would be lost.
    master->serverConnection()->sendDisconnect("client closed connection");
    // What the server sent before the goodbye is not drawn any more: a long
    // frame must not keep the connection from hearing the server close.
    master->serverConnection()->stopApplying();
    // Gone with the controller, should the connection close first.
    QTimer::singleShot(GoodbyeLimitMs, master, [this] { quit(); });
}

// ---------------------------------------------------------------------------

QString RdpInstance::sessionId() const
{
    // The second argument of read() is the answer without a session, and its type also becomes the
    // result type, so it has to match what the controller's getter returns.
    return read(&RdpMaster::sessionId, QString());
}

bool RdpInstance::isSingleApplication() const
{
    return read(&RdpMaster::isSingleApplication, false);
}

QString RdpInstance::windowTitle() const
{
    return read(&RdpMaster::windowTitle, QString());
}

QString RdpInstance::login() const
{
    return read(&RdpMaster::login, QString());
}

QSet<Protocol::Byte> RdpInstance::supportedCodecs() const
{
    return read(&RdpMaster::supportedCodecs, QSet<Protocol::Byte>());
}

bool RdpInstance::connected() const
{
    // False also while a running session is not connected; isRunning() tells the two cases apart.
    return read(&RdpMaster::connected, false);
}

bool RdpInstance::hasFocus() const
{
    return read(&RdpMaster::hasFocus, false);
}

QPoint RdpInstance::cursorPos() const
{
    // A default QPoint is (0, 0), which is a possible position too, so this answer alone does not
    // show that no session runs.
    return read(&RdpMaster::cursorPos, QPoint());
}

bool RdpInstance::isCursorDown() const
{
    return read(&RdpMaster::isCursorDown, false);
}

double RdpInstance::scalingFactor() const
{
    // Written 0.0 and not 0, because read() takes its result type from it: with an int, a factor
    // of 1.5 would come back as 1. isUsableScalingFactor rejects 0.0, and the coordinate
    // conversions count it as 1.0.
    return read(&RdpMaster::scalingFactor, 0.0);
}

void RdpInstance::setScalingFactor(double factor)
{
    // Like the other setters that use write(), this is lost without a session and not remembered
    // for the next one. The change signal is not emitted here but comes from the controller.
    write(&RdpMaster::setScalingFactor, factor);
}

QJsonArray RdpInstance::networkTypes() const
{
    return read(&RdpMaster::networkTypes, QJsonArray());
}

void RdpInstance::setNetworkTypes(QJsonArray types)
{
    write(&RdpMaster::setNetworkTypes, std::move(types));
}

QString RdpInstance::networkType() const
{
    return read(&RdpMaster::networkType, QString());
}

void RdpInstance::setNetworkType(QString name)
{
    write(&RdpMaster::setNetworkType, std::move(name));
}

bool RdpInstance::adjustsAutomatically() const
{
    // The other flags fetched through read() answer false without a session; this one answers
    // true.
    return read(&RdpMaster::adjustsAutomatically, true);
}

void RdpInstance::setAdjustsAutomatically(bool on)
{
    write(&RdpMaster::setAdjustsAutomatically, on);
}

int RdpInstance::compressionLevel() const
{
    return read(&RdpMaster::compressionLevel, 0);
}

void RdpInstance::setCompressionLevel(int level)
{
    write(&RdpMaster::setCompressionLevel, level);
}

Protocol::Codecs RdpInstance::smallBlockImageFormat() const
{
    return read(&RdpMaster::smallBlockImageFormat, Protocol::Rfx7Codec);
}

void RdpInstance::setSmallBlockImageFormat(Protocol::Codecs codec)
{
    write(&RdpMaster::setSmallBlockImageFormat, codec);
}

Protocol::Codecs RdpInstance::bigBlockImageFormat() const
{
    return read(&RdpMaster::bigBlockImageFormat, Protocol::Rfx7Codec);
}

void RdpInstance::setBigBlockImageFormat(Protocol::Codecs codec)
{
    write(&RdpMaster::setBigBlockImageFormat, codec);
}

int RdpInstance::bigBlockMinimumSize() const
{
    return read(&RdpMaster::bigBlockMinimumSize, DefaultBigBlockMinimumSize);
}

void RdpInstance::setBigBlockMinimumSize(int edge)
{
    // Takes a single edge, whereas bigBlockMinimumSizeChanged reports a width and a height.
    write(&RdpMaster::setBigBlockMinimumSize, edge);
}

int RdpInstance::framesPerSecond() const
{
    return read(&RdpMaster::framesPerSecond, 0);
}

void RdpInstance::setFramesPerSecond(int fps)
{
    write(&RdpMaster::setFramesPerSecond, fps);
}

int RdpInstance::frameWindowSize() const
{
    return read(&RdpMaster::frameWindowSize, 0);
}

void RdpInstance::setFrameWindowSize(int frames)
{
    write(&RdpMaster::setFrameWindowSize, frames);
}

int RdpInstance::mouseQuantum() const
{
    return read(&RdpMaster::mouseQuantum, 0);
}

void RdpInstance::setMouseQuantum(int msecs)
{
    write(&RdpMaster::setMouseQuantum, msecs);
}

bool RdpInstance::fullScreensOnCurrentMonitor() const
{
    return read(&RdpMaster::fullScreensOnCurrentMonitor, false);
}

void RdpInstance::setFullScreensOnCurrentMonitor(bool on)
{
    write(&RdpMaster::setFullScreensOnCurrentMonitor, on);
}

bool RdpInstance::capturesKeys() const
{
    return read(&RdpMaster::capturesKeys, false);
}

void RdpInstance::setCapturesKeys(bool on)
{
    write(&RdpMaster::setCapturesKeys, on);
}

bool RdpInstance::sendCommandKey() const
{
    return read(&RdpMaster::sendCommandKey, false);
}

void RdpInstance::setSendCommandKey(bool on)
{
    write(&RdpMaster::setSendCommandKey, on);
}

bool RdpInstance::commandSendsAlt() const
{
    return read(&RdpMaster::commandSendsAlt, false);
}

void RdpInstance::setCommandSendsAlt(bool on)
{
    write(&RdpMaster::setCommandSendsAlt, on);
}

bool RdpInstance::handlePrimarySelection() const
{
    return read(&RdpMaster::handlePrimarySelection, false);
}

void RdpInstance::setHandlePrimarySelection(bool on)
{
    write(&RdpMaster::setHandlePrimarySelection, on);
}

bool RdpInstance::drawImmediately() const
{
    return read(&RdpMaster::drawImmediately, false);
}

void RdpInstance::setDrawImmediately(bool on)
{
    write(&RdpMaster::setDrawImmediately, on);
}

int RdpInstance::dpi() const
{
    // The Qt property for this pair is named DPI, and property names are case-sensitive, so a
    // lookup by the name "dpi" does not find it.
    return read(&RdpMaster::dpi, DefaultDpi);
}

void RdpInstance::setDpi(int dpi)
{
    write(&RdpMaster::setDpi, dpi);
}

bool RdpInstance::highQualityUpgrades() const
{
    return read(&RdpMaster::highQualityUpgrades, false);
}

void RdpInstance::setHighQualityUpgrades(bool on)
{
    write(&RdpMaster::setHighQualityUpgrades, on);
}

bool RdpInstance::autoResize() const
{
    return read(&RdpMaster::autoResize, false);
}

void RdpInstance::setAutoResize(bool on)
{
    write(&RdpMaster::setAutoResize, on);
}

void RdpInstance::enableOutput()
{
    write(&RdpMaster::enableOutput);
}

void RdpInstance::disableOutput()
{
    write(&RdpMaster::disableOutput);
}

void RdpInstance::resizeDesktop(QSize size)
{
    // resizeDesktop is overloaded in the controller, so its address alone would be ambiguous as an
    // argument of write(); both versions test the pointer themselves.
    if (master)
        master->resizeDesktop(size);
}

void RdpInstance::resizeDesktop(QSize size, QSize sizeMM)
{
    if (master)
        master->resizeDesktop(size, sizeMM);
}

void RdpInstance::restoreWindows()
{
    write(&RdpMaster::restoreWindows);
}

void RdpInstance::activateDesktopWindow()
{
    // RdpDefaultHandlers calls this when a panel is hidden while active, which can happen after
    // the session has ended; write() then does nothing.
    write(&RdpMaster::activateDesktopWindow);
}

void RdpInstance::diagnostics()
{
    write(&RdpMaster::diagnostics);
}

// ---------------------------------------------------------------------------
// session sharing

void RdpInstance::connectSharing()
{
    RdpMaster* const m = master;
    connect(m, &RdpMaster::shareEnabledChanged, this, &RdpInstance::shareEnabledChanged);
    connect(m, &RdpMaster::clientMeChanged, this, &RdpInstance::clientMeChanged);
    connect(m, &RdpMaster::clientsChanged, this, &RdpInstance::clientsChanged);
}

void RdpInstance::setShareEnabled(bool on)
{
    // Stops repeated notifications when the value stays the same. Unlike the settings above, the
    // flag can be set without a session, is not passed to the controller, and outlasts the
    // session.
    if (on == m_shareEnabled)
        return;
    m_shareEnabled = on;
    emit shareEnabledChanged(on);
}

RdpClient RdpInstance::clientMe() const
{
    // The record given without a session has an empty id and therefore tests false through
    // RdpClient's operator bool.
    return read(&RdpMaster::clientMe, RdpClient());
}

QList<RdpClient> RdpInstance::clients() const
{
    return read(&RdpMaster::clients, QList<RdpClient>());
}

void RdpInstance::sendHello(const QString& name)
{
    write(&RdpMaster::sendHello, name);
}

void RdpInstance::kickClient(const QString& id)
{
    // The controller's method takes a second string, which callers of the facade cannot supply. It
    // must be spelled out, since default arguments do not apply to calls through a member pointer.
    write(&RdpMaster::kickClient, id, QString());
}

void RdpInstance::renameClient(const QString& id, const QString& name)
{
    write(&RdpMaster::renameClient, id, name);
}

void RdpInstance::updateClient(const QString& id, const QString& status, const QString& role, const QString& name)
{
    // All four arguments are strings, so a swapped pair compiles unnoticed. Status comes before
    // role here, while RdpClient declares role first.
    write(&RdpMaster::updateClient, id, status, role, name);
}

void RdpInstance::giveInputToClient(const QString& id)
{
    write(&RdpMaster::giveInputToClient, id);
}

void RdpInstance::sendClientToLobby(const QString& id)
{
    write(&RdpMaster::sendClientToLobby, id);
}

void RdpInstance::admitClientFromLobby(const QString& id)
{
    // As in the other calls that take an id, it is passed on as given; whether it is empty or
    // belongs to someone in clients() is not checked here.
    write(&RdpMaster::admitClientFromLobby, id);
}
