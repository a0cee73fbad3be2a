/*
 * Shows the participants of a session in a sorted table and lets the user admit, move, rename or
 * remove them. Client lists flow from the facade into the model, through a sorting proxy into the
 * table; when a merge ends, the panel sorts if needed and places the buttons again. One set of
 * buttons serves all rows: it lies over the current row, and setButtons() decides which are shown
 * by the own role and that row's record. Requests go to the facade by client id, and the table
 * changes when a new list comes back. The last part leads the keyboard focus through rows and
 * buttons as one chain.
 */
#include "windows/RdpSharingWidget.h"

#include "session/RdpClient.h"
#include "session/RdpInstance.h"
#include "windows/FocusHelpers.h"
#include "windows/NameDialog.h"
#include "windows/RdpClientDelegate.h"
#include "windows/RdpClientModel.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <algorithm>
#include <utility>

namespace {

constexpr int NameColumn = 0;
// The largest side of the square kick button, in pixels; setButtons() makes it smaller in a low or
// narrow row.
constexpr int MaximumButtonSize = 20;

// The two roles that may act on other participants; setButtons() and the settings dialog both
// decide by this.
bool isManager(const QString& role)
{
    return role == RdpClient::OwnerRole || role == RdpClient::ModeratorRole;
}

bool isArrowKey(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down;
}

}  // namespace

// The order matters: the table and the buttons must exist before the tab order, the sorting and
// the first list, since sorting and selecting both end in setButtons(), which uses all four
// buttons.
RdpSharingWidget::RdpSharingWidget(RdpInstance* instance, QWidget* parent)
    : QWidget(parent)
    , gridLayout(new QGridLayout(this))
    , ClientListView(new QTableView(this))
    , ButtonBox(new QDialogButtonBox(QDialogButtonBox::Close, this))
    , clientModel(new RdpClientModel({QStringLiteral("name")}, this))
    , proxyModel(new QSortFilterProxyModel(this))
    , delegate(new RdpClientDelegate(QString(), RdpClientModel::ClientRole, this))
    , instance(instance)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RdpSharingWidget"));
    resize(600, 400);
    gridLayout->addWidget(ClientListView, 0, 0);
    gridLayout->addWidget(ButtonBox, 1, 0);
    connect(ButtonBox, &QDialogButtonBox::accepted, this, &QWidget::close);
    connect(ButtonBox, &QDialogButtonBox::rejected, this, &QWidget::close);

    setUpTable();
    setUpButtons();
    setTabOrder(ClientListView, viewButton);
    setTabOrder(viewButton, kickButton);
    setTabOrder(kickButton, ButtonBox);
    followInstance();

    ClientListView->setItemDelegateForColumn(NameColumn, delegate);
    ClientListView->sortByColumn(NameColumn, Qt::AscendingOrder);
    // Setting the mode of a single section needs that section to exist, which it does once
    // setUpTable() has given the proxy its source model.
    ClientListView->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    // The first list comes last, when all connections stand: its clientsUpdated then sorts the
    // rows and selects the first one.
    clientModel->updateClients(instance->clients());
}

RdpSharingWidget::~RdpSharingWidget() = default;

void RdpSharingWidget::setUpTable()
{
    QTableView* const table = ClientListView;
    table->setAlternatingRowColors(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(false);
    table->setSortingEnabled(true);
    table->verticalHeader()->hide();
    // The delegate's rows all have one height: nothing needs measuring.
    table->verticalHeader()->setDefaultSectionSize(RdpClientDelegate::RowHeight);
    // setModel() gives the table a new selection model, so the connection to currentChanged below
    // has to come after it.
    table->setModel(proxyModel);
    // Tab and Backtab belong to the panel's own walk.
    table->setTabKeyNavigation(false);
    // The table is watched for focus, its viewport for size changes and for being shown; see
    // eventFilter().
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);

    connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &RdpSharingWidget::ClientListView_currentChanged);
    // setSortingEnabled() above has already tied the table's own sorting to this signal. Slots run
    // in the order of connection, so the buttons are placed after the rows have moved.
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            &RdpSharingWidget::ClientListView_sortIndicatorChanged);
    connect(clientModel, &RdpClientModel::clientChanged, this, &RdpSharingWidget::ClientListModel_clientChanged);
    connect(clientModel, &RdpClientModel::clientsUpdated, this, &RdpSharingWidget::ClientListModel_clientsUpdated);
    // Only rows that come, go or change their name can change the order.
    for (const auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(clientModel, changed, this, [this] { orderChanged = true; });
    // The model raises dataChanged for a new name alone. A new role or status comes through
    // clientChanged and needs no sorting.
    connect(clientModel, &QAbstractItemModel::dataChanged, this, [this] { orderChanged = true; });

    // The panel sorts after each merge of a new list, so that rows do not
    // jump while a merge is under way.
    proxyModel->setDynamicSortFilter(false);
    proxyModel->setSortLocaleAware(true);
    proxyModel->setSortRole(RdpClientModel::SortKeyRole);
    proxyModel->setSourceModel(clientModel);
    // The first own id; followInstance() passes on later ones.
    delegate->setMyId(instance->clientMe().id);
}

void RdpSharingWidget::setUpButtons()
{
    // The buttons are children of the viewport, so the rectangles from visualRect() serve as their
    // coordinates without conversion.
    QWidget* const viewport = ClientListView->viewport();

    admitButton = new QPushButton(tr("Admit"), viewport);
    admitButton->setObjectName(QStringLiteral("AdmitButton"));
    admitButton->hide();
    connect(admitButton, &QPushButton::clicked, this, &RdpSharingWidget::AdmitAction_clicked);

    viewButton = new QPushButton(tr("View"), viewport);
    viewButton->setObjectName(QStringLiteral("ViewButton"));
    auto* menu = new QMenu(viewButton);
    viewAction = menu->addAction(tr("&View"));
    controlAction = menu->addAction(tr("&Control"));
    lobbyAction = menu->addAction(tr("Send to &Lobby"));
    viewButton->setMenu(menu);
    connect(viewAction, &QAction::triggered, this, &RdpSharingWidget::ViewAction_clicked);
    connect(controlAction, &QAction::triggered, this, &RdpSharingWidget::ControlAction_clicked);
    connect(lobbyAction, &QAction::triggered, this, &RdpSharingWidget::LobbyAction_clicked);
    viewButton->hide();

    // Shown or not by the first button update.
    settingsButton = new QPushButton(viewport);
    settingsButton->setObjectName(QStringLiteral("SettingsButton"));
    settingsButton->setIcon(QIcon(QStringLiteral(":/images/resources/gear-a.svg")));
    connect(settingsButton, &QPushButton::clicked, this, &RdpSharingWidget::SettingsAction_clicked);

    kickButton = new QPushButton(viewport);
    kickButton->setObjectName(QStringLiteral("KickClientButton"));
    kickButton->hide();
    kickButton->setStyleSheet(QStringLiteral(
        "QPushButton { image: url(:/images/resources/plim-close.svg); background-color: lightgrey; padding: 3px; "
        "border: 1px outset gray; border-radius: 2px; }QPushButton:pressed { background-color: darkgray; }"));
    connect(kickButton, &QPushButton::clicked, this, &RdpSharingWidget::KickClientButton_clicked);

    for (QPushButton* button : {admitButton, viewButton, settingsButton, kickButton}) {
        // Their natural size from the start: placing them needs their widths
        // before they are first shown.
        button->adjustSize();
        // The filter hands arrow keys pressed on a button to the table.
        button->installEventFilter(this);
    }
}

void RdpSharingWidget::followInstance()
{
    // The delegate is the receiver, so the connection ends with it and the lambda does not use it
    // after that.
    connect(instance, &RdpInstance::clientMeChanged, delegate, [this](const RdpClient& me) {
        delegate->setMyId(me.id);
        // The "me" mark and the buttons depend on the own record, which may
        // change after the list did.
        ClientListView->viewport()->update();
        resetButtons();
    });
    // From here a new list takes its whole way by signals: merge, clientsUpdated, sorting,
    // buttons.
    connect(instance, &RdpInstance::clientsChanged, clientModel, &RdpClientModel::updateClients);
}

void RdpSharingWidget::disconnectFromSession()
{
    emit instance->wantsToQuit();
}

void RdpSharingWidget::showOptionsWidget()
{
    emit instance->wantsToShowOptions();
}

// ---------------------------------------------------------------------------
// The row buttons

void RdpSharingWidget::setButtons(int row)
{
    // Row -1, which resetButtons() passes when no row is current, gives an invalid index and so a
    // default-built record; the next test is there to catch it.
    const QModelIndex index = proxyModel->index(row, NameColumn);
    const RdpClient client = index.data(RdpClientModel::ClientRole).value<RdpClient>();
    if (!client) {
        for (QPushButton* button : {admitButton, viewButton, kickButton, settingsButton})
            button->hide();
        reserveButtonArea(QModelIndex());
        return;
    }

    // The buttons sit in a column at the row's right end, the kick button
    // last; the View button needs room beside the row's text.
    const QRect rect = ClientListView->visualRect(index);
    const int textWidth = ClientListView->sizeHintForIndex(index).width();
    // In a row from 0 to 29 high and 0 to 399 wide the limits are 20, 22 and 392, so size is 20.
    // The centre is 14, and the kick button spans 375 to 395 across and 4 to 24 down.
    const int size = std::min({MaximumButtonSize, rect.bottom() - rect.top() - 7, rect.right() - rect.left() - 7});
    const int centre = (rect.top() + rect.bottom()) / 2;
    const QRect kick(QPoint(rect.right() - size - 4, centre - size / 2), QPoint(rect.right() - 4, centre + size / 2));
    // With the same row, 399 - 40 - 8 = 351 must exceed the text width plus 3, so there is room
    // for a text of up to 347 pixels.
    const bool room = rect.right() - 2 * size - 8 > rect.left() + textWidth + 3;
    // Every button on the row's centre line, as the kick button is.
    const auto top = [centre](const QPushButton* button) { return centre - (button->height() - 1) / 2; };

    // The own record is read afresh on each call, because the role may have changed since the last
    // one.
    const RdpClient me = instance->clientMe();
    const bool manager = isManager(me.role);
    const bool ownRow = me.id == client.id;
    const bool inLobby = client.status == RdpClient::LobbyStatus;
    viewAction->setEnabled(manager);
    controlAction->setEnabled(manager);
    lobbyAction->setEnabled((manager || me.role == RdpClient::ViewerRole) && !ownRow);

    // A manager sees settings, Admit and kick on someone in the lobby, settings, View and kick on
    // someone else, and settings and View on the own row. Other participants see settings on their
    // own row and nothing elsewhere.
    settingsButton->setVisible(manager || ownRow);
    admitButton->setVisible(manager && !ownRow && inLobby);
    viewButton->setVisible(manager && (ownRow || !inLobby) && room);
    kickButton->setVisible(manager && !ownRow);

    kickButton->setGeometry(kick);
    const int besideKick = kick.left();
    // Admit and View are never shown together, so both can take the place left of the kick button.
    if (room) {
        admitButton->move(besideKick - admitButton->width(), top(admitButton));
        viewButton->move(besideKick - viewButton->width(), top(viewButton));
        // Measured from Admit's left edge even while Admit is hidden, so Admit must have been
        // moved first. Without manager rights the button goes straight to the left of the kick
        // button's place.
        settingsButton->move((manager ? admitButton->x() : besideKick) - settingsButton->width(), top(settingsButton));
    } else {
        settingsButton->move(kickButton->x() - settingsButton->width(), top(settingsButton));
        // Without room Admit still has to be reachable: it goes left of the
        // settings button.
        admitButton->move(settingsButton->x() - admitButton->width(), top(admitButton));
    }
    reserveButtonArea(index);
}

// The row's name ends before its buttons begin.
void RdpSharingWidget::reserveButtonArea(const QModelIndex& index)
{
    // right() is the last pixel inside, so 1 is added. With end at 400 and the leftmost shown
    // button at 300, 100 pixels are reserved. An invalid index has an empty rectangle whose
    // right() is -1: end is 0 and, with all buttons hidden, so is the width.
    const int end = ClientListView->visualRect(index).right() + 1;
    int left = end;
    for (const QPushButton* button : {admitButton, viewButton, kickButton, settingsButton}) {
        // isVisibleTo() also counts a button that would appear with the table, so the width is
        // right before the panel is first shown.
        if (button->isVisibleTo(ClientListView))
            left = std::min(left, button->x());
    }
    // Read before setReservedWidth() replaces it: the old row has to be repainted as well, to give
    // its text the full width again.
    const QModelIndex before = delegate->reservedRow();
    if (delegate->setReservedWidth(index, end - left)) {
        ClientListView->update(before);
        ClientListView->update(index);
    }
}

void RdpSharingWidget::resetButtons()
{
    setButtons(ClientListView->currentIndex().isValid() ? ClientListView->currentIndex().row() : -1);
}

// In an empty table index() is invalid and no row becomes current. Otherwise currentChanged
// follows and places the buttons.
void RdpSharingWidget::selectFirst()
{
    ClientListView->setCurrentIndex(proxyModel->index(0, NameColumn));
}

void RdpSharingWidget::ClientListView_currentChanged(QModelIndex current)
{
    // An invalid index has row -1, which hides the buttons.
    setButtons(current.row());
}

void RdpSharingWidget::ClientListView_sortIndicatorChanged()
{
    // The current participant may now stand in another row, and the buttons have to follow.
    resetButtons();
}

void RdpSharingWidget::ClientListModel_clientChanged(QModelIndex sourceIndex)
{
    // The signal carries a row of the source model, while the table works with rows of the proxy.
    const QModelIndex index = proxyModel->mapFromSource(sourceIndex);
    ClientListView->update(index);
    if (index == ClientListView->currentIndex())
        setButtons(index.row());
}

// A list that changed no row's place repaints nothing.
void RdpSharingWidget::ClientListModel_clientsUpdated()
{
    // Reads and clears the flag in one step. With dynamic sorting off, the proxy has to be asked
    // to sort again, here by the column and order it already has.
    if (std::exchange(orderChanged, false))
        proxyModel->sort(proxyModel->sortColumn(), proxyModel->sortOrder());
    // Sorting can move the current row without changing which participant is current, so the
    // buttons are placed again. After the first fill no row is current yet, and the first one is
    // chosen.
    if (ClientListView->currentIndex().isValid())
        setButtons(ClientListView->currentIndex().row());
    else
        selectFirst();
}

// ---------------------------------------------------------------------------
// The requests

RdpClient RdpSharingWidget::currentClient() const
{
    // Without a current row this is a default-built record, which is why the callers test it
    // before sending its id.
    return ClientListView->currentIndex().data(RdpClientModel::ClientRole).value<RdpClient>();
}

void RdpSharingWidget::AdmitAction_clicked()
{
    if (const RdpClient client = currentClient())
        instance->admitClientFromLobby(client.id);
}

void RdpSharingWidget::ViewAction_clicked()
{
    // Sends the same request as Admit, for the participant in the current row.
    if (const RdpClient client = currentClient())
        instance->admitClientFromLobby(client.id);
}

void RdpSharingWidget::ControlAction_clicked()
{
    if (const RdpClient client = currentClient())
        instance->giveInputToClient(client.id);
}

void RdpSharingWidget::LobbyAction_clicked()
{
    if (const RdpClient client = currentClient())
        instance->sendClientToLobby(client.id);
}

void RdpSharingWidget::KickClientButton_clicked()
{
    if (const RdpClient client = currentClient())
        instance->kickClient(client.id);
}

void RdpSharingWidget::SettingsAction_clicked()
{
    const RdpClient client = currentClient();
    if (!client)
        return;
    const RdpClient me = instance->clientMe();
    // Nobody changes the owner's role from here, not even a moderator.
    const bool ownerRow = client.role == RdpClient::OwnerRole;
    // For example, a moderator may change a viewer's role, but neither the own role nor the
    // owner's.
    const bool roleEditable = isManager(me.role) && me.id != client.id && !ownerRow;

    auto* dialog = new NameDialog(client.name, QString(), client.role, this);
    // Modality has to be set before the dialog is shown to take effect.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setRoleEnabled(roleEditable);
    dialog->show();
    // show() returns at once, so connecting after it misses nothing. The record and both flags are
    // copied as they were at opening: the request goes to that participant even if another row has
    // become current meanwhile.
    connect(dialog, &QDialog::accepted, dialog, [this, dialog, client, ownerRow, roleEditable] {
        // The owner's row, and an owner who could not choose a role (its own
        // row), only rename.
        if (ownerRow || (instance->clientMe().role == RdpClient::OwnerRole && !roleEditable))
            instance->renameClient(client.id, dialog->name());
        else
            instance->updateClient(client.id, QString(), dialog->role(), dialog->name());
    });
}

// ---------------------------------------------------------------------------
// Events and focus

bool RdpSharingWidget::isRowButton(const QObject* object) const
{
    // Compares addresses only, so it can be asked about any object that the filter watches.
    return object == admitButton || object == viewButton || object == kickButton || object == settingsButton;
}

bool RdpSharingWidget::isButtonBoxButton(QWidget* widget) const
{
    // The cast gives null for a null pointer as well as for a widget that is no button, so callers
    // may pass the focus widget unchecked.
    auto* const button = qobject_cast<QAbstractButton*>(widget);
    return button && ButtonBox->buttons().contains(button);
}

bool RdpSharingWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Both events come when the row's rectangle may have changed or is not settled yet, so the
    // placing is put off to the event loop.
    if (watched == ClientListView->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        // After the table has laid out its rows.
        QMetaObject::invokeMethod(this, &RdpSharingWidget::resetButtons, Qt::QueuedConnection);
    } else if (watched == ClientListView && event->type() == QEvent::FocusIn) {
        // Gives keyboard users a row to start from. A row that is already current is kept.
        if (!ClientListView->currentIndex().isValid())
            selectFirst();
    } else if (isRowButton(watched) && event->type() == QEvent::KeyPress &&
               isArrowKey(static_cast<QKeyEvent*>(event)->key())) {
        // The arrows move the current row while a button has the focus.
        QWidget* const view = static_cast<QWidget*>(watched)->parentWidget()->parentWidget();
        // The button's parent is the viewport and the viewport's parent is the table.
        if (qobject_cast<QAbstractItemView*>(view))
            QCoreApplication::sendEvent(view, event);
        // The event ends here; otherwise the button would take the arrow as a wish to move the
        // focus to a neighbour.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The first step that succeeds wins: the row's buttons from left to right, then the next row. If
// none does, the caller falls back on the default order.
bool RdpSharingWidget::tabFromTable()
{
    return tryWidget(viewButton) || tryWidget(kickButton) || tryNextRow(ClientListView, NameColumn);
}

bool RdpSharingWidget::backtabFromTable()
{
    if (!tryPreviousRow(ClientListView, NameColumn))
        return false;
    // The result is ignored on purpose: if no button of that row takes the focus, the step to the
    // row still counts as done.
    focusRowButton();
    return true;
}

// Tries the buttons from right to left, the reverse of Tab, so that walking backwards enters a row
// at its end.
bool RdpSharingWidget::focusRowButton()
{
    return tryWidget(kickButton) || tryWidget(viewButton);
}

// In a row with View and kick, Tab goes from table to View to kick to the next row. After the last
// row no step succeeds and the default order leads out of the table, to the button box. Backtab
// walks the same way in reverse. Admit and settings have no branch here and take the default
// order.
bool RdpSharingWidget::focusNextPrevChild(bool next)
{
    QWidget* const focus = QApplication::focusWidget();
    if (isButtonBoxButton(focus)) {
        // The default step runs first, since only its outcome tells whether the focus has left the
        // button box.
        const bool moved = QWidget::focusNextPrevChild(next);
        QWidget* const now = QApplication::focusWidget();
        if (next) {
            // Leaving the box forwards starts the walk again at the first row, whichever row was
            // current before.
            if (!now || !isButtonBoxButton(now))
                tryFirstRow(ClientListView, NameColumn);
        } else if (!isButtonBoxButton(now) && tryLastRow(ClientListView, NameColumn)) {
            // Leaving it backwards enters the last row at its last button, just as
            // backtabFromTable() enters a previous row.
            focusRowButton();
        }
        return moved;
    }
    if (focus == ClientListView) {
        if (next ? tabFromTable() : backtabFromTable())
            return true;
    } else if (focus == viewButton) {
        // Backwards from View the table itself comes first, with the same row still current; the
        // previous row follows on the next step.
        if (next ? tryWidget(kickButton) || tryNextRow(ClientListView, NameColumn)
                 : tryWidget(ClientListView) || backtabFromTable())
            return true;
    } else if (focus == kickButton) {
        if (next ? tryNextRow(ClientListView, NameColumn)
                 : tryWidget(viewButton) || tryWidget(ClientListView) || backtabFromTable())
            return true;
    }
    return QWidget::focusNextPrevChild(next);
}
