#include "channels/VnMultiWindowChannel.h"

#include "channels/LogCategories.h"
#include "channels/VnHeldBytes.h"
#include "channels/VnMonitorLayout.h"
#include "channels/VnShownText.h"
#include "connection/VnBoundedImageReader.h"
#include "connection/VnPrintedText.h"
#include "connection/VnServerConnection.h"
#include "protocol/multi_window_messages.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "session/RdpScreenMethods.h"
#include "windows/RdpLogDialog.h"
#include "windows/RdpWidgetList.h"
#include "windows/RdpWidgetRail.h"

#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTimer>

#include <algorithm>

using namespace Protocol::MultiWindow;

namespace {

using Fields = UpdateWindowData::OptionalFields;

bool carries(const UpdateWindowData& data, Fields bits)
{
    return (data.fields & bits) != 0;
}

bool carriesAll(const UpdateWindowData& data, Fields bits)
{
    return (data.fields & bits) == bits;
}

// Window managers show icons of a few dozen pixels; the icon goes to X as
// one property of all its pictures, which one request must carry. Pictures
// are scaled down to IconEdge, and taken while their pixels fit the budget;
// larger ones than LargestIconSource are not even read. Decoding costs what
// the pictures hold before they are scaled: an update reads its first
// MaximumIconPictures blobs (more than an icon theme has sizes), and
// pictures while their own pixels fit the decoding budget (a few large
// ones).
constexpr int IconEdge = 256;
constexpr qint64 IconPixelBudget = 4 * IconEdge * IconEdge;
constexpr int LargestIconSource = 4096;
constexpr std::size_t MaximumIconPictures = 64;
constexpr qint64 IconDecodingBudget = 2 * 2048 * 2048;

// The pictures an icon is made of: the first ones.
Protocol::PackedList<Protocol::Blob> firstPictures(const Protocol::PackedList<Protocol::Blob>& pictures)
{
    Protocol::PackedList<Protocol::Blob> first;
    for (auto next = pictures.begin(); next != pictures.end() && first.size() < MaximumIconPictures; ++next)
        first.append(*next);
    return first;
}

}  // namespace

const QString VnMultiWindowChannel::Name = QStringLiteral("multiwindow");

VnMultiWindowChannel::VnMultiWindowChannel(std::string name, Protocol::Byte number, RdpMaster* master)
    : QObject(nullptr), MultiWindowClientChannel(std::move(name), number), master(master)
{
    if (master)
        moveToThread(master->thread());
    if (master && master->serverConnection())
        work.countIn(master->serverConnection()->postedBacklog());
}

void VnMultiWindowChannel::start()
{
    work.post({[this] { followScreensAndSettings(); }});
}

void VnMultiWindowChannel::followScreensAndSettings()
{
    if (!master)
        return;
    connect(master, &RdpMaster::scalingFactorChanged, this, &VnMultiWindowChannel::sendMonitorLayout);
    connect(
        master, &RdpMaster::dpiChanged, this, [this] { sendMonitorLayout(); }, Qt::DirectConnection);
    // Without a GUI application there are no screens to follow.
    auto* const application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    connect(application, &QGuiApplication::screenAdded, this, &VnMultiWindowChannel::handleScreenAdd);
    connect(application, &QGuiApplication::screenRemoved, this, &VnMultiWindowChannel::handleScreenRemove);
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        handleScreenAdd(screen);
}

VnMultiWindowChannel::~VnMultiWindowChannel() = default;

void VnMultiWindowChannel::closed()
{
    work.post({[this] { handleClosed(); }});
}

// The windows cannot reach the server any more: nothing could close them.
void VnMultiWindowChannel::handleClosed()
{
    if (master && master->widgetList()) {
        for (auto record = windows.cbegin(); record != windows.cend(); ++record)
            master->widgetList()->removeWidget(record.key());
    }
    windows.clear();
    waiting.clear();
    m_zOrder.clear();
    m_activeWindow = 0;
    lastClicked = 0;
    seenDuringSync.clear();
    windowsWait = false;
    windowsRefused = false;
}

void VnMultiWindowChannel::gotCapabilities(const Protocol::PackedList<Protocol::Blob>& list)
{
    work.post({[this] { sendMonitorLayout(); }});
    emit capabilities(list);
}

void VnMultiWindowChannel::gotDeleteWindow(Protocol::Word window)
{
    work.post({[this, window] { handleDeleteWindow(window); }});
    emit deleteWindow(window);
}

void VnMultiWindowChannel::gotUpdateWindow(Protocol::Word window, UpdateWindowData data)
{
    // The window code takes nothing from the rectangles, and makes an icon
    // of its first pictures only: the rest is not kept.
    data.rects = {};
    if (data.icons.size() > MaximumIconPictures)
        data.icons = firstPictures(data.icons);
    emit updateWindow(window, data);
    const std::size_t bytes = heldBytes(data.title) + heldBytes(data.icons);
    // A complete update sets the icon too, to the application's when it
    // carries none.
    const bool icons =
        carries(data, UpdateWindowData::IconsField) || (data.options & UpdateWindowData::AllFieldsOption) != 0;
    if (icons) {
        QMutexLocker locker(&iconsLock);
        ++iconUpdatesWaiting[window];
    }
    work.post({[this, window, data = std::move(data), icons] {
                   bool newerIconsWait = false;
                   if (icons) {
                       QMutexLocker locker(&iconsLock);
                       const auto waiting = iconUpdatesWaiting.find(window);
                       newerIconsWait = --waiting.value() > 0;
                       if (!newerIconsWait)
                           iconUpdatesWaiting.erase(waiting);
                   }
                   handleUpdateWindow(window, data, newerIconsWait);
               },
               false, bytes});
}

void VnMultiWindowChannel::gotActivateWindow(Protocol::Word window)
{
    work.post({[this, window] { handleActivateWindow(window); }});
    emit activateWindow(window);
}

void VnMultiWindowChannel::gotRaiseWindow(Protocol::Word window)
{
    work.post({[this, window] { handleRaiseWindow(window); }});
    emit raiseWindow(window);
}

// Each stacking order restacks every window through the X server: one
// still waiting when a newer one comes is left undone, as the newer one
// makes the whole order anew.
void VnMultiWindowChannel::gotZOrder(std::vector<Protocol::Word> windows)
{
    emit zOrder(windows);
    const std::size_t bytes = windows.size() * sizeof(Protocol::Word);
    work.post({[this, windows = std::move(windows)] { handleZOrder(windows); }, true, bytes});
}

void VnMultiWindowChannel::gotDesktopSync(Protocol::Byte active)
{
    work.post({[this, active] { handleDesktopSync(active); }});
    emit desktopSync(active);
}

VnMultiWindowChannel::WindowInfo VnMultiWindowChannel::getWindowInfoById(uint id) const
{
    return windows.value(id, WindowInfo{});
}

RdpWidget* VnMultiWindowChannel::registeredWindow(unsigned long id) const
{
    if (!master || !master->widgetList())
        return nullptr;
    return master->widgetList()->getWidgetById(id).data();
}

RdpWidgetRail* VnMultiWindowChannel::railWindow(unsigned long id) const
{
    return qobject_cast<RdpWidgetRail*>(registeredWindow(id));
}

QString VnMultiWindowChannel::win(uint id) const
{
    if (RdpWidgetRail* window = railWindow(id); window && !window->windowTitle().isEmpty())
        return VnPrintedText::printed(window->windowTitle());
    return QString::asprintf("0x%08x", id);
}

void VnMultiWindowChannel::enableZOrderHack()
{
    m_zOrder.clear();
    zOrderHackArmed = true;
}

void VnMultiWindowChannel::trackLastClicked(unsigned long id)
{
    lastClicked = id;
}

void VnMultiWindowChannel::doZOrderHack()
{
    if (!zOrderHackArmed)
        return;
    reorderWindows();
    zOrderHackArmed = false;
}

void VnMultiWindowChannel::sendRaise(uint window)
{
    if (reordering)
        return;
    qCDebug(multiWindowLog) << "Raise window" << win(window);
    sendMessage(RaiseWindowMessage(number, window));
}

void VnMultiWindowChannel::sendStackBelow(uint window, uint sibling)
{
    if (reordering)
        return;
    qCDebug(multiWindowLog) << "Stack window" << win(window) << "below" << win(sibling);
    sendMessage(RestackWindowMessage(number, window, sibling));
}

void VnMultiWindowChannel::sendActivate(uint window, bool on)
{
    if (on) {
        m_activeWindow = window;
        sendMessage(ActivateWindowMessage(number, window));
        return;
    }
    if (m_activeWindow == window)
        m_activeWindow = 0;
    sendMessage(DeactivateWindowMessage(number, window));
}

void VnMultiWindowChannel::sendCommand(uint window, ushort command)
{
    sendMessage(SyscommandMessage(number, window, command));
}

void VnMultiWindowChannel::sendGeometry(uint window, QRect rect)
{
    sendMessage(MoveWindowMessage(number, window, wireRect(rect)));
}

Protocol::Rect VnMultiWindowChannel::wireRect(QRect rect)
{
    // Each value is cut to its 16-bit wire field.
    return {static_cast<std::int16_t>(rect.left()), static_cast<std::int16_t>(rect.top()),
            static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height())};
}

namespace {

// The server's windows shown at once: more than a desktop shows. Each has a
// backing store of its size (a window no larger than the screens), so this
// bounds what the server's windows take of this machine; those beyond wait
// for room, without a backing store.
constexpr int MaximumShownWindows = 64;

// A title bar shows far less; the title goes to X in one request.
constexpr int MaximumTitleLength = 1024;

// A QIcon of the PNG pictures; what is not a PNG picture adds nothing.
QIcon windowIcon(const Protocol::PackedList<Protocol::Blob>& blobs)
{
    QIcon icon;
    qint64 pixels = 0;
    qint64 decoded = 0;
    std::size_t looked = 0;
    for (auto next = blobs.begin(); next != blobs.end() && looked < MaximumIconPictures; ++next, ++looked) {
        const Protocol::BytesView blob = *next;
        VnBoundedImageReader reader(blob.data(), blob.size(), "PNG", QSize(LargestIconSource, LargestIconSource));
        const QSize size = reader.size();
        if (size.isEmpty())
            continue;
        const QSize shown = size.boundedTo(QSize(IconEdge, IconEdge)) == size
                                ? size
                                : size.scaled(IconEdge, IconEdge, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        const qint64 cost = qint64(shown.width()) * shown.height();
        const qint64 work = qint64(size.width()) * size.height();
        if (pixels + cost > IconPixelBudget || decoded + work > IconDecodingBudget)
            continue;
        decoded += work;
        if (shown != size)
            reader.setScaledSize(shown);
        const QImage picture = reader.read();
        if (picture.isNull())
            continue;
        pixels += cost;
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

// The title as the window shows it; "Window" when the update gives none.
QString shownTitle(const UpdateWindowData& data)
{
    if (!carries(data, UpdateWindowData::TitleField))
        return QStringLiteral("Window");
    QString title = shownText(QByteArray::fromRawData(data.title.data(), int(data.title.size())), MaximumTitleLength);
    // Qt takes "[*]" for the place of its modified mark and drops it; doubled,
    // it shows as itself.
    title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    return title;
}

}  // namespace

void VnMultiWindowChannel::handleUpdateWindow(uint id, const UpdateWindowData& data, bool newerIconsWait)
{
    const bool placedLocally = !windows.contains(id) && handleNewWindow(id, data);
    // Only windows of the table can be missed by the sync.
    if (syncing && windows.contains(id))
        seenDuringSync.insert(id);

    // A complete update sets every group, the absent fields to their defaults.
    const bool all = (data.options & UpdateWindowData::AllFieldsOption) != 0;
    if (all ||
        carries(data, UpdateWindowData::PositionField | UpdateWindowData::SizeField | UpdateWindowData::RectsField))
        handleGeometry(id, data, placedLocally);
    if (all || carries(data, UpdateWindowData::OwnerField))
        handleOwner(id, data);
    if (all || carries(data, UpdateWindowData::TitleField))
        handleTitle(id, data);
    if ((all || carries(data, UpdateWindowData::IconsField)) && !newerIconsWait)
        handleIcons(id, data);
    if (all || carries(data, UpdateWindowData::ShowStateField))
        handleWindowState(id, data);
    if (all || carries(data, UpdateWindowData::SurfaceField | UpdateWindowData::SurfaceOffsetField))
        handleSurface(id, data);
}

bool VnMultiWindowChannel::handleNewWindow(uint id, const UpdateWindowData& data)
{
    constexpr Fields required = UpdateWindowData::PositionField | UpdateWindowData::SizeField |
                                UpdateWindowData::WindowTypeField | UpdateWindowData::ShowStateField;
    // The server sends the rest later; (-1, -1) is its "not placed yet".
    if (windows.contains(id) || !carriesAll(data, required) || (data.x == -1 && data.y == -1))
        return false;
    const bool room = windows.size() - waiting.size() < MaximumShownWindows;
    if (!room && waiting.isFull()) {
        if (!windowsRefused)
            qCWarning(multiWindowLog) << "The server has more windows than the" << MaximumShownWindows << "shown and"
                                      << VnWaitingWindows::MaximumWindows
                                      << "waiting to be shown; its further new windows are not kept";
        windowsRefused = true;
        return false;
    }
    windowsRefused = false;

    const Qt::WindowFlags flags = RdpWidgetRail::flagsForType(data.windowType);
    const uint owner = carries(data, UpdateWindowData::OwnerField) ? data.owner : 0;
    if (owner != 0) {
        logOwner(owner, id);
        if (const auto found = windows.find(owner); found != windows.end())
            found->transients.append(id);
    }
    const QRect rect(data.x, data.y, data.width, data.height);
    windows.insert(id, WindowInfo{id, owner, rect, data.showState, {}});
    if (room)
        return showWindow(id, flags, data.options, rect);
    if (!windowsWait)
        qCWarning(multiWindowLog) << "The server has more windows than the" << MaximumShownWindows
                                  << "shown at once; its further windows wait to be shown until one goes";
    windowsWait = true;
    waiting.add(id, {flags, data.options, rect, {}, {}, {}});
    return false;
}

bool VnMultiWindowChannel::showWindow(uint id, Qt::WindowFlags flags, Protocol::Byte options, QRect rect)
{
    if (!master || !master->widgetList())
        return false;
    const WindowInfo record = windows.value(id);
    const uint owner = record.owner;
    const int showState = record.showState;
    // Only an owner that was known when it became the owner takes the
    // window in.
    RdpWidgetRail* const parent =
        owner != 0 && windows.value(owner).transients.contains(id) ? ownerWindow(owner, flags) : nullptr;

    auto* window = new RdpWidgetRail(master, id, rect, showState, parent, flags);
    if (window->isPopup())
        window->setAttribute(Qt::WA_ShowWithoutActivating);
    if (options & UpdateWindowData::ModalityGivenOption) {
        constexpr Protocol::Byte modalBits = UpdateWindowData::ModalityGivenOption | UpdateWindowData::ModalOption;
        const bool modal = (options & modalBits) == modalBits;
        qCDebug(multiWindowLog) << "modal" << modal;
        window->setWindowModality(modal && owner != 0 ? Qt::WindowModal : Qt::NonModal);
    }

    const double factor = master->scalingFactor();
    const QRect local = coverFromRdp(rect, true, 1 / factor);
    // A window the server has not placed, or placed where no local screen
    // shows it, is left to the window system; the server then learns where
    // it went. So it does when the window cannot have the size it asked for
    // (none at all, or more than the screens show).
    const bool placed = rect.x() != 0 || rect.y() != 0;
    bool sendPlace = false;
    if (showState == 0 || (showState & UpdateWindowData::MinimizedState)) {
        const bool visible = showState != 0 || isRectangleOnScreen(local);
        if (placed && visible) {
            window->setGeometry(local);
        } else {
            window->resize(local.size());
            sendPlace = true;
        }
        sendPlace = sendPlace || window->size() != local.size();
    }
    window->setWindowState(Qt::WindowStates(showState));
    window->show();
    if (window->isPopup())
        window->raise();
    else if (!(showState & UpdateWindowData::MinimizedState))
        window->setFocus(Qt::OtherFocusReason);
    if (sendPlace)
        sendGeometry(id, fitToRdp(window->geometry(), true, factor));
    master->widgetList()->addWidget(window);
    return sendPlace;
}

void VnMultiWindowChannel::showWaitingWindows()
{
    bool stacked = false;
    while (!waiting.isEmpty() && windows.size() - waiting.size() < MaximumShownWindows) {
        const auto [id, waited] = waiting.takeOldest();
        showWaitingWindow(id, waited);
        stacked = stacked || m_zOrder.contains(id);
    }
    if (waiting.isEmpty())
        windowsWait = false;
    // The server's last stacking order named them: they go where it has them.
    if (stacked)
        reorderWindows();
}

// The window shows what it would show had it been shown from the start:
// created as the server has it now, then given what the updates gave it.
void VnMultiWindowChannel::showWaitingWindow(uint id, const VnWaitingWindows::Window& waited)
{
    const bool placedLocally = showWindow(id, waited.flags, waited.options, waited.place);
    RdpWidgetRail* const window = railWindow(id);
    if (!window)
        return;
    const WindowInfo record = windows.value(id);
    window->setServerGeometry(placedLocally ? fitToRdp(window->geometry(), true, master->scalingFactor())
                                            : record.geometry);
    if (waited.title)
        window->setWindowTitle(*waited.title);
    if (waited.icons && waited.icons->application)
        window->setWindowIcon(QGuiApplication::windowIcon());
    else if (waited.icons)
        showWaitingIcons(window, waited.icons->pictures);
    window->setServerShowState(record.showState);
    if (waited.surface)
        window->setSurface(waited.surface->id, waited.surface->origin);
    // The windows it owns that were shown while it waited live in it now.
    for (uint transient : record.transients) {
        if (RdpWidgetRail* owned = railWindow(transient)) {
            QWidget* const parent = ownerWindow(id, owned->windowFlags(), owned);
            if (parent && owned->parentWidget() != parent)
                owned->setOwnerWindow(parent);
        }
    }
    if (m_activeWindow == id)
        window->serverActivateWindow();
}

// Decoding the pictures is the costly part of a window: the windows that a
// sync or a delete shows at once have theirs decoded each in a turn of its
// own. An icon update that came after, and waits already, sets the icon
// anyway; one that comes later comes after this.
void VnMultiWindowChannel::showWaitingIcons(RdpWidgetRail* window, const Protocol::PackedList<Protocol::Blob>& pictures)
{
    const uint id = window->id();
    QMutexLocker locker(&iconsLock);
    if (iconUpdatesWaiting.value(id) > 0)
        return;
    const std::size_t bytes = pictures.bytes().size();
    const QPointer<RdpWidgetRail> shown(window);
    work.post({[this, id, shown, pictures] {
                   // Not a later window of the same id.
                   if (shown && railWindow(id) == shown)
                       shown->setWindowIcon(windowIcon(pictures));
               },
               false, bytes});
}

void VnMultiWindowChannel::handleGeometry(uint id, const UpdateWindowData& data, bool placedLocally)
{
    const auto record = windows.find(id);
    if (record == windows.end())
        return;
    QRect rect;
    const bool given = carriesAll(data, UpdateWindowData::PositionField | UpdateWindowData::SizeField);
    if (given)
        rect = QRect(data.x, data.y, data.width, data.height);
    record->geometry = rect;
    // A waiting window will be shown where the server last placed it.
    if (waiting.contains(id)) {
        if (given)
            waiting.keepPlace(id, rect);
        return;
    }
    RdpWidgetRail* window = railWindow(id);
    if (!window)
        return;
    // The window system has just placed the new window, and the server was
    // told where: taking the server's old rectangle now would move the
    // window back to where no screen shows it.
    if (placedLocally)
        window->setServerGeometry(fitToRdp(window->geometry(), true, master->scalingFactor()));
    else
        window->setServerGeometry(rect);
}

void VnMultiWindowChannel::handleOwner(uint id, const UpdateWindowData& data)
{
    const uint owner = carries(data, UpdateWindowData::OwnerField) ? data.owner : 0;
    logOwner(owner, id);
    const auto record = windows.find(id);
    if (record == windows.end() || record->owner == owner)
        return;
    if (const auto old = windows.find(record->owner); record->owner != 0 && old != windows.end())
        old->transients.removeAll(id);
    record->owner = owner;
    if (const auto found = windows.find(owner); owner != 0 && found != windows.end())
        found->transients.append(id);
    // The window lives with its new owner: left with the old one, it would
    // go when that one goes.
    if (RdpWidgetRail* window = railWindow(id)) {
        QWidget* const parent = ownerWindow(owner, window->windowFlags(), window);
        if (window->parentWidget() != parent)
            window->setOwnerWindow(parent);
    }
}

RdpWidgetRail* VnMultiWindowChannel::ownerWindow(uint owner, Qt::WindowFlags kind, const QWidget* owned) const
{
    if (owner == 0 || (kind & Qt::WindowType_Mask) == Qt::Window || !windows.contains(owner))
        return nullptr;
    RdpWidgetRail* const window = railWindow(owner);
    // QWidget::isAncestorOf() stops at the first window: owners are walked
    // here.
    for (const QWidget* above = window; owned && above; above = above->parentWidget()) {
        if (above == owned)
            return nullptr;
    }
    return window;
}

void VnMultiWindowChannel::handleTitle(uint id, const UpdateWindowData& data)
{
    if (!windows.contains(id))
        return;
    const QString title = shownTitle(data);
    if (waiting.keepTitle(id, title))
        return;
    if (RdpWidgetRail* window = railWindow(id))
        window->setWindowTitle(title);
}

void VnMultiWindowChannel::handleIcons(uint id, const UpdateWindowData& data)
{
    if (!windows.contains(id))
        return;
    const bool given = carries(data, UpdateWindowData::IconsField);
    // A waiting window keeps the pictures, not yet decoded, that its icon
    // will be made of: those windowIcon() looks at.
    if (waiting.contains(id)) {
        waiting.keepIcons(id, {!given, given ? firstPictures(data.icons) : Protocol::PackedList<Protocol::Blob>{}});
        return;
    }
    // An empty list gives an empty icon.
    const QIcon icon =
        carries(data, UpdateWindowData::IconsField) ? windowIcon(data.icons) : QGuiApplication::windowIcon();
    if (RdpWidgetRail* window = railWindow(id))
        window->setWindowIcon(icon);
}

void VnMultiWindowChannel::handleWindowState(uint id, const UpdateWindowData& data)
{
    const auto record = windows.find(id);
    if (record == windows.end())
        return;
    const int state = carries(data, UpdateWindowData::ShowStateField) ? data.showState : 0;
    record->showState = state;
    if (RdpWidgetRail* window = railWindow(id))
        window->setServerShowState(state);
}

void VnMultiWindowChannel::handleSurface(uint id, const UpdateWindowData& data)
{
    const auto record = windows.constFind(id);
    if (record == windows.constEnd())
        return;
    const uint surface = carries(data, UpdateWindowData::SurfaceField) ? data.surface : 0;
    const QPoint origin = carries(data, UpdateWindowData::SurfaceOffsetField) ? QPoint(data.surfaceX, data.surfaceY)
                                                                              : record->geometry.topLeft();
    if (waiting.keepSurface(id, {surface, origin}))
        return;
    if (RdpWidgetRail* window = railWindow(id))
        window->setSurface(surface, origin);
}

void VnMultiWindowChannel::logOwner(uint owner, uint id) const
{
    if (master && master->log())
        master->log()->append(tr("GOT OWNER: %1\n    FOR: %2\n\n").arg(owner).arg(id));
}

void VnMultiWindowChannel::handleDeleteWindow(uint id)
{
    forgetWindow(id);
    showWaitingWindows();
}

void VnMultiWindowChannel::forgetWindow(uint id)
{
    const auto record = windows.constFind(id);
    if (record == windows.constEnd())
        return;
    waiting.remove(id);
    const QList<uint> transients = record->transients;
    // A later window of the same id may belong to another.
    if (const auto owner = windows.find(record->owner); record->owner != 0 && owner != windows.end())
        owner->transients.removeAll(id);
    windows.erase(record);
    for (uint transient : transients) {
        if (const auto owned = windows.find(transient); owned != windows.end())
            owned->owner = 0;
        // The owner's window goes (deferred) with its children: an owned
        // window that lives on leaves it first.
        if (RdpWidgetRail* window = railWindow(transient))
            window->setOwnerWindow(nullptr);
    }
    if (m_activeWindow == id)
        m_activeWindow = 0;
    // A closing popup gives the focus back to the window the user clicked
    // while it was open. A clicked window that goes is forgotten: the server
    // may give its id to another window.
    if (lastClicked == id) {
        lastClicked = 0;
    } else if (lastClicked != 0) {
        if (RdpWidgetRail* popup = railWindow(id); popup && popup->isPopup()) {
            if (RdpWidgetRail* clicked = railWindow(lastClicked)) {
                // While a popup is open Qt keeps the activation to itself:
                // the clicked window would get the X focus, yet never
                // become the active window.
                popup->hide();
                clicked->activateWindow();
            }
            lastClicked = 0;
        }
    }
    m_zOrder.removeAll(id);
    if (master && master->widgetList())
        master->widgetList()->removeWidget(id);
}

void VnMultiWindowChannel::handleActivateWindow(uint id)
{
    if (!windows.contains(id))
        return;
    m_activeWindow = id;
    if (RdpWidgetRail* window = railWindow(id))
        window->serverActivateWindow();
}

void VnMultiWindowChannel::handleRaiseWindow(uint id)
{
    if (!windows.contains(id))
        return;
    if (RdpWidgetRail* window = railWindow(id))
        window->raise();
}

void VnMultiWindowChannel::handleDesktopSync(Protocol::Byte active)
{
    if (active != 0) {
        syncing = true;
        seenDuringSync.clear();
        return;
    }
    syncing = false;
    // The windows the server did not send again are gone on its side.
    QList<uint> missed;
    for (auto record = windows.cbegin(); record != windows.cend(); ++record) {
        if (!seenDuringSync.contains(record.key()))
            missed.append(record.key());
    }
    for (uint id : qAsConst(missed)) {
        forgetWindow(id);
        emit deleteWindow(id);
    }
    showWaitingWindows();
}

void VnMultiWindowChannel::handleZOrder(const std::vector<Protocol::Word>& bottomToTop)
{
    // A window the order names again keeps its highest place: the order
    // holds what the windows are, however long the list, and once every
    // window has its place the rest of the list is not looked at.
    m_zOrder.clear();
    QSet<uint> placed;
    for (auto id = bottomToTop.crbegin(); id != bottomToTop.crend() && placed.size() < windows.size(); ++id) {
        if (windows.contains(*id) && !placed.contains(*id)) {
            placed.insert(*id);
            m_zOrder.append(*id);
        }
    }
    qCDebug(multiWindowLog) << "### Stacking order (top to bottom)";
    for (uint id : qAsConst(m_zOrder))
        qCDebug(multiWindowLog).noquote() << win(id);
    reorderWindows();
}

void VnMultiWindowChannel::handleScreenAdd(QScreen* screen)
{
    connect(screen, &QScreen::availableGeometryChanged, this, &VnMultiWindowChannel::sendMonitorLayout,
            Qt::UniqueConnection);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, &VnMultiWindowChannel::sendMonitorLayout,
            Qt::UniqueConnection);
    QTimer::singleShot(0, this, [this] { sendMonitorLayout(); });
}

void VnMultiWindowChannel::handleScreenRemove(QScreen* screen)
{
    disconnect(screen, &QScreen::availableGeometryChanged, this, &VnMultiWindowChannel::sendMonitorLayout);
    disconnect(screen, &QScreen::physicalDotsPerInchChanged, this, &VnMultiWindowChannel::sendMonitorLayout);
    QTimer::singleShot(0, this, [this] { sendMonitorLayout(); });
}

void VnMultiWindowChannel::sendMonitorLayout()
{
    if (!master)
        return;
    const VnMonitorLayout layout = computeMonitorLayout(currentScreens(), master->scalingFactor(), master->dpi());
    if (layout.millimetres)
        master->resizeDesktop(layout.desktopSize, *layout.millimetres);
    else
        master->resizeDesktop(layout.desktopSize);
    std::vector<Protocol::Rect> monitors;
    monitors.reserve(static_cast<std::size_t>(layout.monitors.size()));
    for (const QRect& monitor : layout.monitors)
        monitors.push_back(wireRect(monitor));
    MultiWindowClientChannel::sendMonitorLayout(std::move(monitors));
}
