#pragma once

#include "session/RdpClient.h"

#include <QModelIndex>
#include <QWidget>

class QAction;
class QDialogButtonBox;
class QGridLayout;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class RdpClientDelegate;
class RdpClientModel;
class RdpInstance;

// The sharing panel: the participants of a shared session in a one-column
// table, with small buttons laid over the right-hand end of the current row
// (Admit, View with its menu, kick, settings). Which of them show depends on
// this client's own role and on the row; each asks the facade for one
// sharing request on the row's participant. The panel keeps no participant
// data of its own: every action reads the current row when it runs.
class RdpSharingWidget : public QWidget {
    Q_OBJECT

public:
    // The facade outlives the panel.
    RdpSharingWidget(RdpInstance* instance, QWidget* parent);
    ~RdpSharingWidget() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void disconnectFromSession();
    void showOptionsWidget();

protected:
    // Tab and Backtab walk the rows and the buttons of the current row.
    bool focusNextPrevChild(bool next) override;

private slots:
    void resetButtons();
    void AdmitAction_clicked();
    void ViewAction_clicked();
    void ControlAction_clicked();
    void LobbyAction_clicked();
    void KickClientButton_clicked();
    void SettingsAction_clicked();
    void ClientListModel_clientChanged(QModelIndex sourceIndex);
    void ClientListModel_clientsUpdated();
    void ClientListView_currentChanged(QModelIndex current);
    void ClientListView_sortIndicatorChanged();

private:
    void setUpTable();
    void setUpButtons();
    void followInstance();
    void setButtons(int row);
    void reserveButtonArea(const QModelIndex& index);
    void selectFirst();
    RdpClient currentClient() const;
    bool isRowButton(const QObject* object) const;
    bool isButtonBoxButton(QWidget* widget) const;
    bool tabFromTable();
    bool backtabFromTable();
    // The current row's kick button, else its View button.
    bool focusRowButton();

    QGridLayout* gridLayout;
    QTableView* ClientListView;
    QDialogButtonBox* ButtonBox;
    RdpClientModel* clientModel;
    QSortFilterProxyModel* proxyModel;
    RdpClientDelegate* delegate;
    QPushButton* admitButton = nullptr;
    QPushButton* viewButton = nullptr;
    QPushButton* kickButton = nullptr;
    QPushButton* settingsButton = nullptr;
    QAction* viewAction = nullptr;
    QAction* controlAction = nullptr;
    QAction* lobbyAction = nullptr;
    RdpInstance* instance;
    // Whether the last merge moved, added, removed or renamed a row.
    bool orderChanged = false;
};
