/*
 * Drives the sharing panel with simulated mouse and key events and compares its buttons, their
 * geometry, the current row and the JSON it sends with fixed expectations. The fixture starts the
 * peer and the instance and waits until sharing is enabled; a test opens the panel itself. State
 * goes in through participants(), which sends the own record and the list through the peer, and
 * comes back through requests(), which reads what the client sent. The list may arrive before or
 * after the panel opens, but the row and button helpers need an open panel.
 */
#include "windows/RdpSharingWidget.h"

#include "session/RdpInstance.h"
#include "tests/peer/ClientCommFrames.h"
#include "tests/session/PeerFixture.h"
#include "tests/support/qt_printers.h"
#include "windows/NameDialog.h"
#include "windows/RdpClientDelegate.h"
#include "windows/RdpClientModel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

// The sharing panel on a real facade, in a shared session against the test
// peer: the peer enables sharing, the tests send the server's share
// notifications through it and read the requests it received.

namespace {

// Order matters: visibleButtons() walks this list, so the expected lists in the tests have to name
// the buttons in this order, whatever their places on screen.
const QStringList AllButtons = {"AdmitButton", "ViewButton", "KickClientButton", "SettingsButton"};

// Holds plain pointers, so the strings must outlive the record; literals do, and the long-name
// test keeps its QByteArray in a local declared first.
struct Participant {
    const char* id;
    const char* role;
    const char* status;
    const char* name;

    // The peer sends this and record() parses it, so a message and the expectation for it come
    // from the same four strings. The login repeats the id.
    QJsonObject json() const
    {
        return {{"client", id}, {"role", role}, {"status", status}, {"name", name}, {"login", id}, {"version", "1.0"}};
    }
    RdpClient record() const { return RdpClient::fromJson(json()); }
};

// This client is c1, "Ann"; the names sort Ann, Bob, Cid.
Participant me(const char* role, const char* status = "viewing")
{
    return {"c1", role, status, "Ann"};
}
const Participant Bob{"c2", "viewer", "viewing", "Bob"};
// The id sorts before c1 and c2 while the name sorts after Ann and Bob, so the keyboard test,
// which starts on Ann and ends on Cid, tells name order from id order.
const Participant CidInLobby{"c0", "viewer", "lobby", "Cid"};
const Participant OzTheOwner{"c3", "master", "viewing", "Oz"};

class SharingPanelTest : public SessionTest::PeerSessionTest {
protected:
    void SetUp() override
    {
        PeerSessionTest::SetUp();
        // The peer holds back its settings until the client's own Settings message has come in on
        // the clientcomm channel, then offers vn-share, the message type that share() uses.
        startPeer(R"({"steps": [
            {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
            {"step": "cc-settings", "types": ["vn-share"]}]})");
        instance = std::make_unique<RdpInstance>(nullptr);
        QSignalSpy enabled(instance.get(), &RdpInstance::shareEnabledChanged);
        // Rootless: no desktop window, which would greet the server itself.
        instance->startRunning(QNetworkRequest(url), QNetworkProxy(QNetworkProxy::NoProxy), QStringLiteral("tester"),
                               QStringLiteral("secret"), QStringLiteral("rootless"), QStringLiteral("Desk"), false,
                               {{QStringLiteral("RealHost"), SessionTest::TestServer}});
        // A fatal failure in SetUp keeps the test body from running, so a test can rely on a
        // connected session with sharing enabled.
        ASSERT_TRUE(waitFor([&] { return enabled.count() == 1; }));
    }

    void TearDown() override
    {
        // The panel was built on the raw instance pointer, so it goes before the instance, and
        // both go before the base class cleans up.
        panel.reset();
        instance.reset();
        PeerSessionTest::TearDown();
    }

    // Wraps method and params in one compact JSON object for the first session. Needs a session
    // that has the clientcomm channel, which SetUp's wait ensures.
    void share(const char* method, const QJsonObject& params)
    {
        Peer::PeerSession* session = server->sessions().first();
        const QJsonObject message{{"method", method}, {"params", params}};
        session->send(Peer::encodeClientCommMessage(*session->channelNumber(QStringLiteral("clientcomm")), 0,
                                                    QStringLiteral("vn-share"),
                                                    QJsonDocument(message).toJson(QJsonDocument::Compact)),
                      {{"message", "ClientCommMessage"}});
    }

    // The server's own record of this client, then its list; returns once
    // the facade holds both.
    void participants(const Participant& own, const std::vector<Participant>& list, bool listFirst = false)
    {
        QJsonArray clients;
        QList<RdpClient> records;
        for (const Participant& p : list) {
            clients.append(p.json());
            records.append(p.record());
        }
        // Both spies start before anything is sent. One signal of each kind is expected even when
        // a test sends the same own record again.
        QSignalSpy meChanged(instance.get(), &RdpInstance::clientMeChanged);
        QSignalSpy listChanged(instance.get(), &RdpInstance::clientsChanged);
        if (!listFirst)
            share("me-notify", {{"me", own.json()}});
        share("client-notify", {{"clients", clients}});
        if (listFirst)
            share("me-notify", {{"me", own.json()}});
        ASSERT_TRUE(waitFor([&] { return meChanged.count() == 1 && listChanged.count() == 1; }));
        ASSERT_EQ(instance->clientMe(), own.record());
        // The instance keeps the order sent; sorting by name belongs to the table, so clients()[1]
        // is the second entry sent and not the second row.
        ASSERT_EQ(instance->clients(), records);
        // The panel's queued button updates.
        QCoreApplication::processEvents();
    }

    void openPanel()
    {
        panel = std::make_unique<RdpSharingWidget>(instance.get(), nullptr);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        QCoreApplication::processEvents();
    }

    QTableView* table() const { return panel->findChild<QTableView*>(); }
    QPushButton* button(const char* name) const
    {
        auto* found = panel->findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QStringList visibleButtons() const
    {
        QStringList shown;
        for (const QString& name : AllButtons) {
            if (button(name.toLatin1().constData())->isVisible())
                shown << name;
        }
        return shown;
    }

    // Searches the model from the top as the table shows it and returns the first match. When two
    // rows share a name the upper one wins, so the long-name test checks the id as well.
    QModelIndex rowOf(const char* name) const
    {
        const QAbstractItemModel* model = table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data() == QString::fromLatin1(name))
                return model->index(row, 0);
        }
        ADD_FAILURE() << "no row " << name;
        return {};
    }

    // A click on the row's text, away from its buttons.
    void clickRow(const char* name)
    {
        const QRect rect = table()->visualRect(rowOf(name));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(rect.left() + 5, rect.center().y()));
        ASSERT_EQ(table()->currentIndex().data().toString(), QString::fromLatin1(name));
    }

    QString currentName() const { return table()->currentIndex().data().toString(); }

    // The share messages the client sent, in order.
    QStringList requests() const { return clientCommPayloads(); }
    // The count covers the whole session, so a test that sends step by step has to pass a running
    // total. More than count also passes here; comparing the list then shows a surplus.
    bool waitForRequests(int count) const
    {
        return waitFor([this, count] { return requests().size() >= count; });
    }

    // Picks a View menu action by its mnemonic while the menu runs.
    void chooseFromViewMenu(Qt::Key mnemonic)
    {
        // The timer is queued before the click because the click opens the menu in an event loop
        // of its own and comes back only when the menu closes. A key sent after the click would
        // find no popup.
        QTimer::singleShot(0, [mnemonic] {
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_NE(popup, nullptr);
            QTest::keyClick(popup, mnemonic);
        });
        QTest::mouseClick(button("ViewButton"), Qt::LeftButton);
    }

    // The last viewport column that the row's painted text inks, as the
    // table's delegate paints it now; -1 for none.
    int lastInkedColumn(const QModelIndex& index) const
    {
        // The image is 400 pixels wider than the viewport, so text painted past the edge still
        // lands in it and is counted. Only the delegate paints here, so the buttons leave no ink.
        QImage image(table()->viewport()->width() + 400, table()->viewport()->height(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = table()->visualRect(index);
        option.state = QStyle::State_Enabled;
        option.palette = QApplication::palette();
        {
            QPainter painter(&image);
            table()->itemDelegateForColumn(0)->paint(&painter, option, index);
        }
        int last = -1;
        // Each line starts just right of the best column so far, so the result can only grow: if
        // one line's ink ends at 40 and the next line's at 37, that next scan begins at 41 and
        // leaves 40. A pixel counts as ink when its grey value is below 128.
        for (int y = option.rect.top(); y <= option.rect.bottom(); ++y)
            for (int x = last + 1; x < image.width(); ++x)
                last = qGray(image.pixel(x, y)) < 128 ? x : last;
        return last;
    }

    std::unique_ptr<RdpInstance> instance;
    std::unique_ptr<RdpSharingWidget> panel;
};

// ---------------------------------------------------------------------------
// Which buttons a row shows

TEST_F(SharingPanelTest, ButtonsFollowTheOwnRoleAndTheRow)
{
    // The actions are checked even where the View button is hidden, because the menu hangs on the
    // button whether it shows or not.
    struct Case {
        const char* ownRole;
        const char* row;
        QStringList shown;
        // Enabled: "&View", "&Control", "Send to &Lobby".
        std::vector<bool> actions;
    };
    // The panel stays open while the own role changes from case to case. On the own row a manager
    // gets neither a kick button nor Send to Lobby; on a lobby row Admit takes the place of View.
    const Case cases[] = {
        {"viewer", "Ann", {"SettingsButton"}, {false, false, false}},
        {"viewer", "Bob", {}, {false, false, true}},
        {"viewer", "Cid", {}, {false, false, true}},
        {"", "Ann", {"SettingsButton"}, {false, false, false}},
        {"", "Bob", {}, {false, false, false}},
        {"master", "Ann", {"ViewButton", "SettingsButton"}, {true, true, false}},
        {"master", "Bob", {"ViewButton", "KickClientButton", "SettingsButton"}, {true, true, true}},
        {"master", "Cid", {"AdmitButton", "KickClientButton", "SettingsButton"}, {true, true, true}},
        {"controller", "Ann", {"ViewButton", "SettingsButton"}, {true, true, false}},
        {"controller", "Bob", {"ViewButton", "KickClientButton", "SettingsButton"}, {true, true, true}},
        {"controller", "Cid", {"AdmitButton", "KickClientButton", "SettingsButton"}, {true, true, true}},
    };
    openPanel();
    // Nobody listed yet: no button.
    EXPECT_EQ(visibleButtons(), QStringList());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ownRole) + " on " + c.row);
        participants(me(c.ownRole), {me(c.ownRole), Bob, CidInLobby});
        clickRow(c.row);
        EXPECT_EQ(visibleButtons(), c.shown);
        const QList<QAction*> actions = button("ViewButton")->menu()->actions();
        ASSERT_EQ(actions.size(), 3);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("&View"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(actions[i]->isEnabled(), c.actions[i]) << actions[i]->text().toStdString();
    }
    // The list empties: every button goes.
    participants(me("master"), {});
    EXPECT_EQ(visibleButtons(), QStringList());
}

// Button geometry is compared directly with the row's visualRect, so the buttons have to be placed
// in viewport coordinates.
TEST_F(SharingPanelTest, ButtonsLineUpAtTheRowsRightEnd)
{
    participants(me("master"), {me("master"), Bob, CidInLobby});
    openPanel();
    clickRow("Bob");
    QRect row = table()->visualRect(rowOf("Bob"));
    // Rows are 50 pixels high: buttons of 20, the kick button's inclusive
    // corners 4 pixels in from the right edge, centred on the row.
    EXPECT_EQ(row.height(), 50);
    // Integer division rounds down: a row from 50 to 99 has its centre at 74, and the kick button
    // then runs from 64 to 84, both included.
    int centre = (row.top() + row.bottom()) / 2;
    EXPECT_EQ(button("KickClientButton")->geometry(),
              QRect(QPoint(row.right() - 24, centre - 10), QPoint(row.right() - 4, centre + 10)));
    const QRect view = button("ViewButton")->geometry();
    EXPECT_EQ(view.right() + 1, row.right() - 24);
    // A manager's settings button sits left of where Admit goes.
    EXPECT_EQ(button("SettingsButton")->geometry().right() + 1, button("AdmitButton")->x());
    // Admit is hidden on Bob's row but still has its place, ending at the same column as View,
    // since a row shows one or the other.
    EXPECT_EQ(button("AdmitButton")->geometry().right() + 1, row.right() - 24);
    // All of them on the row's centre line, to half a pixel, whatever their
    // heights.
    const auto offCentre = [&](const char* name) {
        // Top plus bottom is twice the middle, which avoids halves: 64 to 84 gives 148 against 2 *
        // 74 and so 0, while 65 to 84 gives 149 and so 1, half a pixel off.
        const QRect place = button(name)->geometry();
        return std::abs(place.top() + place.bottom() - 2 * centre);
    };
    for (const char* name : {"ViewButton", "KickClientButton", "SettingsButton", "AdmitButton"})
        EXPECT_LE(offCentre(name), 1) << name;

    // A lower row gives smaller buttons once the viewport changes size.
    table()->verticalHeader()->setMinimumSectionSize(10);
    table()->setRowHeight(rowOf("Bob").row(), 20);
    const int width = table()->viewport()->width();
    panel->resize(panel->width() + 10, panel->height());
    ASSERT_TRUE(waitFor([&] { return table()->viewport()->width() != width; }));
    QCoreApplication::processEvents();
    row = table()->visualRect(rowOf("Bob"));
    centre = (row.top() + row.bottom()) / 2;
    // The offset drops from 20 to 12 while the margin of 4 stays. A row from 50 to 69 has its
    // centre at 59, so the button runs from 53 to 65.
    EXPECT_EQ(button("KickClientButton")->geometry(),
              QRect(QPoint(row.right() - 16, centre - 6), QPoint(row.right() - 4, centre + 6)));
}

TEST_F(SharingPanelTest, NameRunningIntoTheButtonsCostsTheViewButton)
{
    // Both long-name participants point into this array, so it has to outlive them. Sharing one
    // name puts their rows next to each other, which the Down key below relies on.
    const QByteArray longName(120, 'W');
    const Participant wide{"c2", "viewer", "viewing", longName.constData()};
    const Participant wideInLobby{"c3", "viewer", "lobby", longName.constData()};
    participants(me("master"), {me("master"), wide, wideInLobby});
    openPanel();
    clickRow("Ann");
    clickRow(longName.constData());
    ASSERT_EQ(table()->currentIndex().data(RdpClientModel::ClientRole).value<RdpClient>().id, QStringLiteral("c2"));
    EXPECT_EQ(visibleButtons(), (QStringList{"KickClientButton", "SettingsButton"}));
    EXPECT_EQ(button("SettingsButton")->geometry().right() + 1, button("KickClientButton")->x());

    // The name ends before the buttons.
    const int buttonsLeft = button("SettingsButton")->x();
    EXPECT_LT(lastInkedColumn(table()->currentIndex()), buttonsLeft);

    // Admit stays within reach, left of the settings button.
    QTest::keyClick(table(), Qt::Key_Down);
    ASSERT_EQ(table()->currentIndex().data(RdpClientModel::ClientRole).value<RdpClient>().id, QStringLiteral("c3"));
    EXPECT_EQ(visibleButtons(), (QStringList{"AdmitButton", "KickClientButton", "SettingsButton"}));
    // From left to right the order is now Admit, Settings, Kick, where a short name gives
    // Settings, Admit, Kick.
    EXPECT_EQ(button("AdmitButton")->geometry().right() + 1, button("SettingsButton")->x());
    EXPECT_EQ(button("SettingsButton")->geometry().right() + 1, button("KickClientButton")->x());
    EXPECT_LT(lastInkedColumn(table()->currentIndex()), button("AdmitButton")->x());
    // The row left behind shows its name up to its own end again.
    const QModelIndex left = table()->model()->index(table()->currentIndex().row() - 1, 0);
    // buttonsLeft still holds the column measured on this row while it was current, so ink beyond
    // it shows that the cut in the name went away with the buttons.
    EXPECT_GT(lastInkedColumn(left), buttonsLeft);
    EXPECT_LE(lastInkedColumn(left), table()->visualRect(left).right());
}

// ---------------------------------------------------------------------------
// The requests, as the server receives them

TEST_F(SharingPanelTest, ButtonsAndMenuActionsSendTheirRequests)
{
    participants(me("controller"), {me("controller"), Bob, CidInLobby});
    openPanel();
    clickRow("Cid");
    QTest::mouseClick(button("AdmitButton"), Qt::LeftButton);
    clickRow("Bob");
    // The letters are the mnemonics of Control, Send to Lobby and View. They become the statuses
    // input, lobby and viewing, in that order, in the expected requests.
    chooseFromViewMenu(Qt::Key_C);
    chooseFromViewMenu(Qt::Key_L);
    chooseFromViewMenu(Qt::Key_V);
    QTest::mouseClick(button("KickClientButton"), Qt::LeftButton);

    // Compared as text, so key order and spacing count. QJsonObject keeps its keys sorted, which
    // puts client before status and method before params.
    const QStringList expected = {
        R"({"method":"update-client","params":{"client":"c0","status":"viewing"}})",
        R"({"method":"update-client","params":{"client":"c2","status":"input"}})",
        R"({"method":"update-client","params":{"client":"c2","status":"lobby"}})",
        R"({"method":"update-client","params":{"client":"c2","status":"viewing"}})",
        R"({"method":"disconnect","params":{"client":"c2"}})",
    };
    ASSERT_TRUE(waitForRequests(expected.size()));
    EXPECT_EQ(requests(), expected);
    // Nothing changes until the server says so.
    EXPECT_EQ(instance->clients()[1].status, QStringLiteral("viewing"));
}

TEST_F(SharingPanelTest, SettingsButtonEditsNameAndRole)
{
    struct Case {
        const char* ownRole;
        const char* row;
        bool roleEnabled;
        Qt::Key roleKey;  // pressed on the role box, enabled or not
        const char* request;
    };
    // Down on the enabled box moves Bob from viewer to controller, so the new role shows in the
    // request. On a disabled box the key changes nothing: the viewer's request still says viewer,
    // and a request about an owner carries no role.
    const Case cases[] = {
        // A viewer edits its own name; its role goes along as it was.
        {"viewer", "Ann", false, Qt::Key_Down,
         R"({"method":"update-client","params":{"client":"c1","name":"Zed","role":"viewer"}})"},
        // An owner renames itself.
        {"master", "Ann", false, Qt::Key_Home, R"({"method":"update-client","params":{"client":"c1","name":"Zed"}})"},
        // Managers set another participant's role.
        {"master", "Bob", true, Qt::Key_Down,
         R"({"method":"update-client","params":{"client":"c2","name":"Zed","role":"controller"}})"},
        {"controller", "Bob", true, Qt::Key_Down,
         R"({"method":"update-client","params":{"client":"c2","name":"Zed","role":"controller"}})"},
        // But not the owner's: a moderator only renames the owner.
        {"controller", "Oz", false, Qt::Key_Home,
         R"({"method":"update-client","params":{"client":"c3","name":"Zed"}})"},
    };
    openPanel();
    // Counts the requests sent and also picks the dialog: closed dialogs stay children of the
    // panel, so the one just opened is at index sent. value() gives null when it is not there,
    // which the assertion catches.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ownRole) + " on " + c.row);
        std::vector<Participant> list = {me(c.ownRole), Bob};
        if (std::string(c.ownRole) != "master")
            list.push_back(OzTheOwner);
        participants(me(c.ownRole), list);
        clickRow(c.row);
        QTest::mouseClick(button("SettingsButton"), Qt::LeftButton);
        auto* dialog = panel->findChildren<NameDialog*>().value(sent);
        ASSERT_NE(dialog, nullptr);
        // The click has returned with the dialog open, so the dialog runs without an event loop of
        // its own and can be driven in line, unlike the View menu.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("NameLineEdit"));
        auto* role = dialog->findChild<QComboBox*>(QStringLiteral("RoleComboBox"));
        EXPECT_EQ(name->text(), QString::fromLatin1(c.row));
        EXPECT_EQ(role->isEnabled(), c.roleEnabled);
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Zed"));
        QTest::keyClick(role, c.roleKey);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        ++sent;
        ASSERT_TRUE(waitForRequests(sent));
        EXPECT_EQ(requests().last(), QString::fromUtf8(c.request));
    }
}

// ---------------------------------------------------------------------------
// Following the list

TEST_F(SharingPanelTest, ButtonsFollowTheCurrentParticipant)
{
    participants(me("master"), {me("master"), Bob, CidInLobby});
    openPanel();
    clickRow("Bob");
    ASSERT_EQ(visibleButtons(), (QStringList{"ViewButton", "KickClientButton", "SettingsButton"}));

    // Bob goes to the lobby and renames himself: the row changes in place,
    // the list is sorted again and the buttons follow him.
    participants(me("master"), {me("master"), {"c2", "viewer", "lobby", "Dan"}, CidInLobby});
    EXPECT_EQ(currentName(), QStringLiteral("Dan"));
    // By name the rows are now Ann, Cid, Dan, which moves the current participant from row 1 to
    // row 2.
    EXPECT_EQ(table()->currentIndex().row(), 2);
    EXPECT_EQ(visibleButtons(), (QStringList{"AdmitButton", "KickClientButton", "SettingsButton"}));
    const QRect row = table()->visualRect(table()->currentIndex());
    EXPECT_TRUE(row.contains(button("KickClientButton")->geometry()));

    // The header reverses the order; the buttons stay with the current row.
    const QHeaderView* header = table()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(currentName(), QStringLiteral("Dan"));
    EXPECT_EQ(table()->currentIndex().row(), 0);
    EXPECT_TRUE(table()->visualRect(table()->currentIndex()).contains(button("KickClientButton")->geometry()));

    // The current participant leaves; the row after it becomes current.
    participants(me("master"), {me("master"), CidInLobby});
    EXPECT_EQ(currentName(), QStringLiteral("Cid"));
    EXPECT_EQ(visibleButtons(), (QStringList{"AdmitButton", "KickClientButton", "SettingsButton"}));
    EXPECT_TRUE(table()->visualRect(table()->currentIndex()).contains(button("KickClientButton")->geometry()));
}

// The panel's delegate, counting the rows it is asked to measure.
class CountingDelegate : public RdpClientDelegate {
public:
    explicit CountingDelegate(QObject* parent) : RdpClientDelegate(QString(), RdpClientModel::ClientRole, parent) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++measured;
        return RdpClientDelegate::sizeHint(option, index);
    }

    mutable int measured = 0;
};

// Counts the paint events that reach one widget. The filter returns false, so the widget still
// paints; with true it would never get the event.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

TEST_F(SharingPanelTest, RowsAreNotMeasuredAndAnUnchangedListRepaintsNothing)
{
    constexpr int Count = 300;
    participants(me("master"), {me("master"), Bob});
    openPanel();
    // The panel is the parent and so the owner; a view does not take over a delegate set on it.
    auto* const delegate = new CountingDelegate(panel.get());
    table()->setItemDelegateForColumn(0, delegate);
    QJsonArray clients;
    for (int i = 0; i < Count; ++i) {
        // The padding to three digits makes name order equal to number order: 7 becomes p007 and
        // the name P007. The list is therefore sent in the order the table sorts it into.
        const QString id = QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
        clients.append(QJsonObject{{"client", id}, {"role", "viewer"}, {"status", "viewing"}, {"name", id.toUpper()}});
    }
    const auto listArrives = [&] {
        QSignalSpy changed(instance.get(), &RdpInstance::clientsChanged);
        share("client-notify", {{"clients", clients}});
        ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };

    listArrives();
    ASSERT_EQ(table()->model()->rowCount(), Count);
    // A few times the current row, for the room its buttons have; never
    // every row.
    EXPECT_LT(delegate->measured, 5);
    for (int row = 0; row < Count; ++row)
        ASSERT_EQ(table()->rowHeight(row), RdpClientDelegate::RowHeight) << row;

    PaintCounter painted(table()->viewport());
    // Until the first list's paints are over.
    for (int pass = 0, before = -1; pass < 50 && painted.paints != before; ++pass) {
        // Ends once a 20 ms wait brings no new paint, or after 50 passes, about a second. Starting
        // from -1 makes the first pass run even with no paint counted yet.
        before = painted.paints;
        QTest::qWait(20);
    }
    painted.paints = 0;
    delegate->measured = 0;
    int sorted = 0;
    QObject::connect(table()->model(), &QAbstractItemModel::layoutChanged, panel.get(), [&] { ++sorted; });
    listArrives();
    // Gives a late repaint time to show up; without the wait a count of zero would prove little.
    QTest::qWait(100);
    EXPECT_EQ(sorted, 0);
    EXPECT_EQ(painted.paints, 0);
    EXPECT_LE(delegate->measured, 1);
    EXPECT_EQ(currentName(), QStringLiteral("P000"));
}

TEST_F(SharingPanelTest, FirstRowBecomesCurrentWhenTheListArrives)
{
    openPanel();
    EXPECT_FALSE(table()->currentIndex().isValid());
    // Bob is sent first but Ann sorts first, so the current row follows the table's order and not
    // the server's.
    participants(me("viewer"), {Bob, me("viewer")});
    EXPECT_EQ(currentName(), QStringLiteral("Ann"));
    EXPECT_EQ(visibleButtons(), QStringList{"SettingsButton"});
}

TEST_F(SharingPanelTest, OwnRecordArrivingAfterTheListUpdatesTheButtons)
{
    participants(me("viewer"), {me("viewer"), Bob});
    openPanel();
    clickRow("Bob");
    ASSERT_EQ(visibleButtons(), QStringList());
    // Promoted: the server's new list comes before the new own record.
    participants(me("controller"), {me("controller"), Bob}, true);
    // When the list came in, the instance still held the viewer record, so the buttons have to be
    // worked out again when the own record follows.
    EXPECT_EQ(visibleButtons(), (QStringList{"ViewButton", "KickClientButton", "SettingsButton"}));
}

// ---------------------------------------------------------------------------
// Keyboard

TEST_F(SharingPanelTest, TabWalksTheRowsAndTheirButtons)
{
    participants(me("master"), {me("master"), Bob, CidInLobby});
    openPanel();
    // The loop below sends its keys to QApplication::focusWidget(), which needs an active window
    // to have a value.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    table()->setFocus();
    ASSERT_EQ(currentName(), QStringLiteral("Ann"));
    QPushButton* const close = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);

    struct Step {
        Qt::Key key;
        QString focus;  // object name, or "table"
        const char* row;
    };
    // Each step starts where the one before it ended, so a step cannot be moved or dropped on its
    // own. The settings button is visible on these rows but is no tab stop: Tab goes from View to
    // Kick or to the next row.
    const Step steps[] = {
        {Qt::Key_Tab, "ViewButton", "Ann"},        // the own row has no kick button
        {Qt::Key_Tab, "table", "Bob"},             // nor a next button: the next row
        {Qt::Key_Tab, "ViewButton", "Bob"},        //
        {Qt::Key_Tab, "KickClientButton", "Bob"},  //
        {Qt::Key_Tab, "table", "Cid"},             //
        {Qt::Key_Tab, "KickClientButton", "Cid"},  // no View button in the lobby
        {Qt::Key_Tab, "close", "Cid"},             // the last row's last button: out
        {Qt::Key_Backtab, "KickClientButton", "Cid"},
        {Qt::Key_Up, "KickClientButton", "Bob"},  // arrows on a button move the row
        {Qt::Key_Backtab, "ViewButton", "Bob"},
        {Qt::Key_Backtab, "table", "Bob"},
        {Qt::Key_Backtab, "ViewButton", "Ann"},  // the previous row's View button
        {Qt::Key_Down, "ViewButton", "Bob"},
        {Qt::Key_Tab, "KickClientButton", "Bob"},
        {Qt::Key_Tab, "table", "Cid"},
        {Qt::Key_Tab, "KickClientButton", "Cid"},
        {Qt::Key_Tab, "close", "Cid"},
        {Qt::Key_Tab, "table", "Ann"},  // from the button box back to the first row
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.focus.toStdString() + " on " + step.row);
        QTest::keyClick(QApplication::focusWidget(), step.key);
        QWidget* focus = QApplication::focusWidget();
        if (step.focus == QLatin1String("table"))
            EXPECT_EQ(focus, table());
        else if (step.focus == QLatin1String("close"))
            EXPECT_EQ(focus, close);
        else
            EXPECT_EQ(focus ? focus->objectName() : QString(), step.focus);
        EXPECT_EQ(currentName(), QString::fromLatin1(step.row));
    }
}

}  // namespace
