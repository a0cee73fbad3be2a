#include "windows/RdpWidgetDesktopCaddy.h"

#include "connection/VnServerConnection.h"
#include "session/RdpClient.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "windows/RdpWidgetDesktop.h"
#include "windows/RdpWidgetNotification.h"
#include "windows/RdpWidgetToolbar.h"
#include "windows/WidgetHelpers.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int SlideMilliseconds = 200;
constexpr int ShowMilliseconds = 5000;
constexpr int ResizeThrottleMilliseconds = 100;
// The hidden toolbar keeps this many of its rows in the window, for the
// pointer to find.
constexpr int ToolbarStrip = 6;

const char* const LobbyText =
    "<div style='width:100%; text-align:center'><h1>You are in the lobby.</h1> <p>A moderator will admit you "
    "shortly.</p></div>";

// A participant without a status has not been told otherwise: it counts as
// holding the input.
bool hasControl(const RdpClient& client)
{
    return client.status.isEmpty() || client.status == RdpClient::InputStatus;
}

bool mayResize(const RdpClient& me)
{
    return hasControl(me);
}

const RdpClient* firstWithControl(const QList<RdpClient>& clients)
{
    const auto found = std::find_if(clients.begin(), clients.end(), hasControl);
    return found == clients.end() ? nullptr : &*found;
}

// The participants of `from` whose id `other` does not hold, once per id
// (the last of several records counts), by name and then id.
QList<RdpClient> missingFrom(const QList<RdpClient>& from, const QList<RdpClient>& other)
{
    QSet<QString> otherIds;
    for (const RdpClient& client : other)
        otherIds.insert(client.id);
    QMap<QString, RdpClient> byId;
    for (const RdpClient& client : from) {
        if (!otherIds.contains(client.id))
            byId.insert(client.id, client);
    }
    QList<RdpClient> missing = byId.values();
    std::sort(missing.begin(), missing.end(),
              [](const RdpClient& a, const RdpClient& b) { return a.name != b.name ? a.name < b.name : a.id < b.id; });
    return missing;
}

}  // namespace

RdpWidgetDesktopCaddy::RdpWidgetDesktopCaddy(RdpMaster* master, unsigned long id, bool fullScreen, QWidget* parent)
    : RdpWidget(master, static_cast<unsigned int>(id), parent, Qt::WindowFlags())
    , view(new RdpWidgetDesktop(master, 0, nullptr))
    , resizeTimer(new QTimer(this))
    , toolbar(new RdpWidgetToolbar(this))
    // They move by their position: a stopped slide of the whole geometry
    // would leave them a pixel shorter (its edges round apart).
    , toolbarAnimation(new QPropertyAnimation(toolbar, "pos", this))
    , toolbarTimer(new QTimer(this))
    , notification(new RdpWidgetNotification(this))
    , notificationAnimation(new QPropertyAnimation(notification, "pos", this))
    , notificationTimer(new QTimer(this))
{
    ui.setupUi(this);
    ui.TextBrowser->setAlignment(Qt::AlignCenter);
    ui.TextBrowser->setHtml(QString::fromLatin1(LobbyText));

    if (master) {
        setProperty("SendCommandKey", master->sendCommandKey());
        connectController(master);
    }

    // The scroll area's own resizes tell the size the server should hear.
    ui.ScrollArea->installEventFilter(this);
    ui.ScrollArea->horizontalScrollBar()->installEventFilter(this);
    ui.ScrollArea->verticalScrollBar()->installEventFilter(this);
    ui.ScrollArea->setWidget(view);
    view->installEventFilter(this);
    // A click beside the desktop (a window larger than it) keeps the keys
    // with the session too.
    ui.ScrollArea->setFocusProxy(view);
    view->setFocus(Qt::OtherFocusReason);

    connect(resizeTimer, &QTimer::timeout, this, &RdpWidgetDesktopCaddy::maybeSendSize);
    resizeTimer->setInterval(ResizeThrottleMilliseconds);
    resizeTimer->setSingleShot(true);

    setUpToolbar(master);
    setUpNotification();
    followSessionStart(master);

    resize(boundedByAvailableArea(view->size(), this, expectedFrameMargins()));
    hideToolbar();
    hideNotification();

    if (fullScreen)
        enterFullScreen();
}

RdpWidgetDesktopCaddy::~RdpWidgetDesktopCaddy() = default;

void RdpWidgetDesktopCaddy::connectController(RdpMaster* master)
{
    connect(master, &RdpMaster::sendCommandKeyChanged, this, [this](bool on) { setProperty("SendCommandKey", on); });
    connect(master, &RdpMaster::scalingFactorChanged, this,
            [this](double factor) { followSizeChange(factor, SizeChange::Setting); });
    // Added before the connection: the box starts without buttons.
    QPushButton* const join = ui.JoinButtonBox->addButton(QStringLiteral("Join"), QDialogButtonBox::AcceptRole);
    connect(ui.JoinButtonBox, &QDialogButtonBox::accepted, this, [this] {
        if (RdpMaster* const session = this->master())
            session->sendHello(ui.NameLineEdit->text());
    });
    // The page is no dialog, whose default button Enter would press.
    connect(ui.NameLineEdit, &QLineEdit::returnPressed, join, &QPushButton::click);
    connect(master, &RdpMaster::shareEnabledChanged, this, [this](bool on) {
        RdpMaster* const session = this->master();
        if (on && session)
            session->sendHello(session->login());
    });
    connect(master, &RdpMaster::clientMeChanged, this, &RdpWidgetDesktopCaddy::applyPageRule);
    connect(master, &RdpMaster::clientsChanged, this, &RdpWidgetDesktopCaddy::handleClientsChanged);
}

// The server hears nothing before the session is established: what the
// window asked for until then was dropped, so it asks again once it is. The
// session may be established already (the window is made once the
// transport is up, while the handshake goes on), or become so later.
void RdpWidgetDesktopCaddy::followSessionStart(RdpMaster* master)
{
    if (!master || !master->serverConnection())
        return;
    connect(master->serverConnection(), &VnServerConnection::enteredMainSequence, this,
            &RdpWidgetDesktopCaddy::handleSessionEstablished);
    QTimer::singleShot(0, this, &RdpWidgetDesktopCaddy::handleSessionEstablished);
}

void RdpWidgetDesktopCaddy::handleSessionEstablished()
{
    if (RdpMaster* const session = master())
        followSizeChange(session->scalingFactor(), SizeChange::Setting);
}

bool RdpWidgetDesktopCaddy::isSessionEstablished() const
{
    RdpMaster* const session = master();
    VnServerConnection* const connection = session ? session->serverConnection() : nullptr;
    return connection && connection->state == Protocol::ClientMachine::Established;
}

void RdpWidgetDesktopCaddy::setUpToolbar(RdpMaster* master)
{
    connectToolbar();
    if (master) {
        connect(master, &RdpMaster::dpiChanged, this, [this] {
            if (RdpMaster* const session = this->master())
                followSizeChange(session->scalingFactor(), SizeChange::Setting);
        });
    }
    toolbar->installEventFilter(this);
    toolbar->setAutoFillBackground(true);
    toolbar->setMouseTracking(true);
    if (master) {
        toolbar->setResizeEnabled(mayResize(master->clientMe()));
        toolbar->setResize(master->autoResize());
        // The window manager may close the diagnostics window too.
        connect(master, &RdpMaster::diagnosticsWindowShownChanged, toolbar, &RdpWidgetToolbar::setDiagnostics);
    }
    toolbar->show();
    toolbar->raise();
    toolbarAnimation->setDuration(SlideMilliseconds);
    connect(toolbarTimer, &QTimer::timeout, this, &RdpWidgetDesktopCaddy::animateToolbarOut);
    toolbarTimer->setInterval(ShowMilliseconds);
    toolbarTimer->setSingleShot(true);
}

void RdpWidgetDesktopCaddy::connectToolbar()
{
    connect(toolbar, &RdpWidgetToolbar::clickedDisconnect, this, &RdpWidgetDesktopCaddy::disconnectFromSession);
    connect(toolbar, &RdpWidgetToolbar::clickedFullScreen, this, &RdpWidgetDesktopCaddy::handleFullScreenClicked);
    connect(toolbar, &RdpWidgetToolbar::clickedOptions, this, &RdpWidgetDesktopCaddy::showOptionsDialog);
    connect(toolbar, &RdpWidgetToolbar::clickedResize, this, &RdpWidgetDesktopCaddy::handleResizeClicked);
    connect(toolbar, &RdpWidgetToolbar::clickedSharing, this, [this] {
        if (RdpMaster* const session = master())
            emit session->wantsToShowSharing();
    });
    connect(toolbar, &RdpWidgetToolbar::clickedDiagnostics, this, [this](bool checked) {
        if (RdpMaster* const session = master())
            session->showDiagnosticsWindow(checked);
    });
}

void RdpWidgetDesktopCaddy::setUpNotification()
{
    notification->installEventFilter(this);
    notification->setMouseTracking(true);
    notification->show();
    notification->raise();
    // Once it has slid in, it stays a while.
    connect(notificationAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!isNotificationHidden())
            notificationTimer->start();
    });
    notificationAnimation->setDuration(SlideMilliseconds);
    connect(notificationTimer, &QTimer::timeout, this, &RdpWidgetDesktopCaddy::animateNotificationOut);
    notificationTimer->setInterval(ShowMilliseconds);
    notificationTimer->setSingleShot(true);
}

// ---------------------------------------------------------------------------
// pages and participants

void RdpWidgetDesktopCaddy::applyPageRule(const RdpClient& me)
{
    const bool lobby = me.status == RdpClient::LobbyStatus;
    // Without a name there is nothing to join with yet; the owner needs none.
    const bool nameless = me.name.isEmpty() && me.role != RdpClient::OwnerRole;
    QWidget* const page = nameless ? ui.UserPage : lobby ? ui.LobbyPage : ui.ViewPage;
    toolbar->setVisible(!lobby);
    toolbar->setResizeEnabled(mayResize(me));
    if (page == ui.StackedWidget->currentWidget())
        return;
    ui.StackedWidget->setCurrentWidget(page);
    // The keys go where the page wants them from its first moment on: the
    // name being typed, or the session.
    if (page == ui.UserPage)
        ui.NameLineEdit->setFocus(Qt::OtherFocusReason);
    else if (page == ui.ViewPage)
        view->setFocus(Qt::OtherFocusReason);
}

void RdpWidgetDesktopCaddy::handleClientsChanged(const QList<RdpClient>& clients)
{
    showNotifications(clients);
    lastClients = clients;
}

void RdpWidgetDesktopCaddy::showNotifications(const QList<RdpClient>& clients)
{
    QStringList messages;
    const RdpClient* const previousController = firstWithControl(lastClients);
    const RdpClient* const newController = firstWithControl(clients);
    if (newController && (!previousController || previousController->id != newController->id))
        messages << tr("%1 now has control of the session.").arg(newController->name);
    for (const RdpClient& joined : missingFrom(clients, lastClients)) {
        const QString name = joined.name.isEmpty() ? QStringLiteral("A new user") : joined.name;
        messages << tr("%1 has joined the session.").arg(name);
    }
    for (const RdpClient& left : missingFrom(lastClients, clients))
        messages << tr("%1 has left the session.").arg(left.name);

    // The first list only tells who was there already.
    if (lastClients.isEmpty() || messages.isEmpty())
        return;
    notification->setText(messages.join(QLatin1Char('\n')));
    animateNotificationIn();
}

// ---------------------------------------------------------------------------
// the floating children

QRect RdpWidgetDesktopCaddy::shownToolbarGeometry() const
{
    const int left = (width() - 1) / 2 - (toolbar->width() - 1) / 2;
    return QRect(left, 1, toolbar->width(), toolbar->height());
}

QRect RdpWidgetDesktopCaddy::hiddenToolbarGeometry() const
{
    const int left = (width() - 1) / 2 - (toolbar->width() - 1) / 2;
    return QRect(left, ToolbarStrip - toolbar->height(), toolbar->width(), toolbar->height());
}

QRect RdpWidgetDesktopCaddy::shownNotificationGeometry() const
{
    return QRect(width() - 1 - notification->width(), 1, notification->width(), notification->height());
}

QRect RdpWidgetDesktopCaddy::hiddenNotificationGeometry() const
{
    return QRect(width() - 1 - notification->width(), -notification->height(), notification->width(),
                 notification->height());
}

bool RdpWidgetDesktopCaddy::isToolbarHidden() const
{
    return toolbar->geometry() == hiddenToolbarGeometry();
}

bool RdpWidgetDesktopCaddy::isToolbarVisible() const
{
    return toolbar->geometry() == shownToolbarGeometry();
}

bool RdpWidgetDesktopCaddy::isNotificationHidden() const
{
    const QRect place = notification->geometry();
    return place.right() == width() - 2 && place.bottom() == -1;
}

bool RdpWidgetDesktopCaddy::isNotificationVisible() const
{
    const QRect place = notification->geometry();
    return place.right() == width() - 2 && place.top() == 1;
}

// Every slide starts from its beginning, wherever the child is now; the
// child keeps its size.
void RdpWidgetDesktopCaddy::slide(QPropertyAnimation* animation, QTimer* timer, const QRect& from, const QRect& to)
{
    animation->stop();
    timer->stop();
    animation->setStartValue(from.topLeft());
    animation->setEndValue(to.topLeft());
    animation->setCurrentTime(0);
    animation->start();
}

void RdpWidgetDesktopCaddy::animateToolbarIn()
{
    slide(toolbarAnimation, toolbarTimer, hiddenToolbarGeometry(), shownToolbarGeometry());
}

void RdpWidgetDesktopCaddy::animateToolbarOut()
{
    slide(toolbarAnimation, toolbarTimer, shownToolbarGeometry(), hiddenToolbarGeometry());
}

void RdpWidgetDesktopCaddy::hideToolbar()
{
    toolbarAnimation->stop();
    toolbarTimer->stop();
    toolbar->setGeometry(hiddenToolbarGeometry());
}

void RdpWidgetDesktopCaddy::animateNotificationIn()
{
    slide(notificationAnimation, notificationTimer, hiddenNotificationGeometry(), shownNotificationGeometry());
}

void RdpWidgetDesktopCaddy::animateNotificationOut()
{
    slide(notificationAnimation, notificationTimer, shownNotificationGeometry(), hiddenNotificationGeometry());
}

void RdpWidgetDesktopCaddy::hideNotification()
{
    notificationAnimation->stop();
    notificationTimer->stop();
    notification->setGeometry(hiddenNotificationGeometry());
}

void RdpWidgetDesktopCaddy::hideFloatingChildren()
{
    hideToolbar();
    hideNotification();
}

bool RdpWidgetDesktopCaddy::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.ScrollArea)
        handleAreaEvent(event);
    else if (watched == toolbar)
        handleToolbarEvent(event);
    else if (watched == view || watched == ui.ScrollArea->horizontalScrollBar() ||
             watched == ui.ScrollArea->verticalScrollBar())
        handleInputEvent(event);
    else if (watched == notification && event->type() == QEvent::MouseButtonPress) {
        if (RdpMaster* const session = master())
            emit session->wantsToShowSharing();
        notificationTimer->stop();
        hideNotification();
    }
    // Every event goes on to its target.
    return RdpWidget::eventFilter(watched, event);
}

void RdpWidgetDesktopCaddy::handleToolbarEvent(QEvent* event)
{
    if (event->type() == QEvent::Enter) {
        if (isToolbarHidden())
            animateToolbarIn();
        else if (isToolbarVisible())
            toolbarTimer->stop();
    } else if (event->type() == QEvent::Leave) {
        if (isToolbarVisible())
            toolbarTimer->start();
    }
}

// Using the desktop sends the toolbar away.
void RdpWidgetDesktopCaddy::handleInputEvent(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::Wheel)
        return;
    if (isToolbarVisible()) {
        toolbarTimer->stop();
        animateToolbarOut();
    } else if (!isToolbarHidden()) {
        hideToolbar();
    }
}

// ---------------------------------------------------------------------------
// window events

// The size sync follows the scroll area's resizes, which come once the
// layout has placed it (handleAreaEvent), not the window's, which come first.
void RdpWidgetDesktopCaddy::resizeEvent(QResizeEvent* event)
{
    RdpWidget::resizeEvent(event);
    hideFloatingChildren();
}

void RdpWidgetDesktopCaddy::changeEvent(QEvent* event)
{
    RdpWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    toolbar->setFullScreen(isInFullScreen());
    hideFloatingChildren();
}

void RdpWidgetDesktopCaddy::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (RdpMaster* const session = master())
        emit session->wantsToQuit();
}

bool RdpWidgetDesktopCaddy::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    return RdpWidget::nativeEvent(eventType, message, result);
}

bool RdpWidgetDesktopCaddy::focusNextPrevChild(bool)
{
    return false;
}

// ---------------------------------------------------------------------------
// size of the remote desktop

void RdpWidgetDesktopCaddy::handleResizeClicked(bool checked)
{
    RdpMaster* const session = master();
    if (!session)
        return;
    session->setAutoResize(checked);
    // Switching it off leaves the remote desktop as it is.
    if (checked)
        followSizeChange(session->scalingFactor(), SizeChange::Setting);
}

// The layout resizes the scroll area after the window (its own resize,
// maximising, full screen), and places it before it shows again (its page
// back, the window shown again): the size it shows with, and any zoom or
// DPI changed while it was hidden, reach the server then.
void RdpWidgetDesktopCaddy::handleAreaEvent(QEvent* event)
{
    if (event->type() != QEvent::Resize && event->type() != QEvent::Show)
        return;
    view->setShownArea(ui.ScrollArea->size());
    if (RdpMaster* const session = master())
        followSizeChange(session->scalingFactor(), SizeChange::Resize);
}

// Only the laid-out size of the shown scroll area is the view's: before the
// window first shows, on a hidden page and while the window is hidden (as
// between the steps of leaving full screen), the area's size is stale.
bool RdpWidgetDesktopCaddy::isAreaShown() const
{
    return isVisible() && ui.ScrollArea->isVisibleTo(this);
}

void RdpWidgetDesktopCaddy::followSizeChange(double scalingFactor, SizeChange change)
{
    if (!toolbar->isResizeChecked() || !isAreaShown())
        return;
    updateWantedSizes(scalingFactor);
    // While the throttle runs, its expiry sends the latest size.
    if (change == SizeChange::Setting || !resizeTimer->isActive())
        maybeSendSize();
}

void RdpWidgetDesktopCaddy::updateWantedSizes(double scalingFactor)
{
    RdpMaster* const session = master();
    if (!session)
        return;
    const QSize area = ui.ScrollArea->size();
    // The view of a surface of this size fills the area to its last row and
    // column, without a scroll bar (RdpWidgetDesktop::scaledSize).
    wantedSize = RdpWidgetDesktop::askedSize(area, scalingFactor);
    const int dpi = session->dpi();
    // The server decides the physical size.
    if (dpi < 0)
        return;

    int dpiX = 0;
    int dpiY = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->physicalDotsPerInchX() > dpiX)
            dpiX = int(screen->physicalDotsPerInchX());
        if (screen->physicalDotsPerInchY() > dpiY)
            dpiY = int(screen->physicalDotsPerInchY());
    }
    if (dpi != 0) {
        dpiX = dpi;
        dpiY = dpi;
    }
    // Screens that tell no DPI give no physical size: the size goes alone.
    if (dpiX <= 0 || dpiY <= 0) {
        wantedSizeMM = QSize();
        return;
    }
    const int widthMM = area.width() * 254 / (dpiX * 10);
    const int heightMM = area.height() * 254 / (dpiY * 10);
    wantedSizeMM = fitToRdp(QRect(QPoint(0, 0), QPoint(widthMM, heightMM)), false, scalingFactor).size();
}

void RdpWidgetDesktopCaddy::maybeSendSize()
{
    RdpMaster* const session = master();
    // A request now would be dropped; the sizes count as sent only once one
    // could go out.
    if (!session || !isSessionEstablished())
        return;
    if (wantedSize == sentSize && wantedSizeMM == sentSizeMM)
        return;
    if (session->dpi() < 0 || !wantedSizeMM.isValid())
        session->resizeDesktop(wantedSize);
    else
        session->resizeDesktop(wantedSize, wantedSizeMM);
    sentSize = wantedSize;
    sentSizeMM = wantedSizeMM;
    resizeTimer->start();
}

void RdpWidgetDesktopCaddy::handleFullScreenClicked(bool checked)
{
    if (RdpMaster* const session = master()) {
        emit session->wantsToCloseOptions();
        emit session->wantsToCloseSharing();
    }
    if (checked)
        enterFullScreen();
    else
        exitFullScreen();
}
