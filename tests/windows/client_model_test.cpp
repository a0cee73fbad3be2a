/*
 * Checks that a new client list is merged into the table model by small row changes and not by a
 * reset, and that the model answers queries for data, headers, children and indexes as expected.
 * For a merge, a model is filled, a recorder is attached and a second list is handed to
 * updateClients; the recorded signals and the resulting rows are then compared with the expected
 * ones. Qt's own model tester watches the table-driven merges, and its complaints are collected as
 * text. Signals and records are turned into strings, so a failed comparison prints something
 * readable.
 */
#include "windows/RdpClientModel.h"

#include "tests/windows/ClientRecords.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using TestSupport::participant;

namespace {

// Joins the six fields the tests compare, so a difference in login or version shows here even
// though the model sends no signal for it.
std::string describe(const RdpClient& c)
{
    return QStringList{c.id, c.role, c.status, c.name, c.login, c.version}.join('/').toStdString();
}

std::vector<std::string> describe(const QList<RdpClient>& clients)
{
    std::vector<std::string> out;
    for (const RdpClient& c : clients) {
        out.push_back(describe(c));
    }
    return out;
}

// Reads the records back through index() and ClientRole, the way a view or delegate does, so the
// comparison covers the public interface.
QList<RdpClient> rowsOf(const QAbstractItemModel& model)
{
    QList<RdpClient> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows << model.index(row, 0).data(RdpClientModel::ClientRole).value<RdpClient>();
    }
    return rows;
}

// Every signal of a merge, in the order the model sends them. An inserted
// row is described by the record it holds when the view hears of it.
class SignalRecorder {
public:
    // The connections have no receiver object, so they last as long as the model, and they hold a
    // pointer to this recorder. The model must not change after the recorder is gone, and a copy
    // of the recorder would stay without new events. The tests declare the recorder after the
    // model, so it is destroyed first.
    explicit SignalRecorder(RdpClientModel& model)
    {
        auto add = [this](QString event) { events.push_back(event.toStdString()); };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [&model, add](const QModelIndex& parent, int first, int last) {
                             // Reads the record of the first inserted row while the signal is
                             // being delivered. This shows that the data is already in place at
                             // that moment and not filled in afterwards.
                             add(QStringLiteral("insert %1-%2 %3%4")
                                     .arg(first)
                                     .arg(last)
                                     .arg(model.index(first, 0).data(RdpClientModel::ClientRole).value<RdpClient>().id)
                                     .arg(parent.isValid() ? " (child)" : ""));
                         });
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved, [add](const QModelIndex& parent, int first, int last) {
                add(QStringLiteral("remove %1-%2%3").arg(first).arg(last).arg(parent.isValid() ? " (child)" : ""));
            });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [add](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                             // Only the number of roles is recorded. An empty list, "roles 0",
                             // tells a view that any role may have changed.
                             add(QStringLiteral("data %1,%2 %3,%4 roles %5")
                                     .arg(topLeft.row())
                                     .arg(topLeft.column())
                                     .arg(bottomRight.row())
                                     .arg(bottomRight.column())
                                     .arg(roles.size()));
                         });
        QObject::connect(&model, &RdpClientModel::clientChanged, [add](const QModelIndex& index) {
            add(QStringLiteral("client %1,%2").arg(index.row()).arg(index.column()));
        });
        QObject::connect(&model, &RdpClientModel::clientsUpdated, [add] { add(QStringLiteral("updated")); });
    }

    std::vector<std::string> events;
};

// Collects what the model tester reports instead of aborting the run.
class WarningCollector {
public:
    // Replaces the handler of the whole process and empties the shared list. Two collectors must
    // not overlap, as the second would discard what the first had gathered. The destructor puts
    // the earlier handler back.
    WarningCollector()
    {
        messages().clear();
        previous = qInstallMessageHandler(&WarningCollector::handle);
    }
    ~WarningCollector() { qInstallMessageHandler(previous); }
    // Qt takes a plain function as message handler, which has no object to write to, so the list
    // is static.
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Debug and information output is dropped, so that only warnings and worse can fail a
        // test.
        if (type != QtDebugMsg && type != QtInfoMsg) {
            messages() << text;
        }
    }
    QtMessageHandler previous;
};

// Works on its own copy and returns it, so the base records stay as they are and calls can be
// nested to change two fields.
RdpClient with(RdpClient client, QString RdpClient::*field, const QString& value)
{
    client.*field = value;
    return client;
}

// The events are those of the second list only; the first one, before, merely prepares the model.
struct MergeCase {
    const char* what;
    QList<RdpClient> before;
    QList<RdpClient> update;
    std::vector<std::string> events;
    QList<RdpClient> after;
};

TEST(RdpClientModelTest, MergesEachNewListRowByRow)
{
    const RdpClient a = participant("a"), b = participant("b"), c = participant("c"), d = participant("d"),
                    e = participant("e");
    // Row numbers hold for the moment a signal is sent. In the first case a leaves row 0, b takes
    // row 0, c stays at row 1 and d is added at row 2. Emptying {a, b} reports 0-0 twice because b
    // has moved up by then. In "join between", b enters at row 1 and pushes e from row 2 to row 3,
    // where it is removed. An update ends with "updated" even when nothing else happened.
    const MergeCase cases[] = {
        {"leave, join before, keep, append",
         {a, c},
         {d, c, b},
         {"remove 0-0", "insert 0-0 b", "insert 2-2 d", "updated"},
         {b, c, d}},
        {"same list in another order", {a, b}, {b, a}, {"updated"}, {a, b}},
        {"status only",
         {a, b},
         {a, with(b, &RdpClient::status, "lobby")},
         {"client 1,0", "updated"},
         {a, with(b, &RdpClient::status, "lobby")}},
        {"role only",
         {a},
         {with(a, &RdpClient::role, "controller")},
         {"client 0,0", "updated"},
         {with(a, &RdpClient::role, "controller")}},
        {"name",
         {a, b},
         {with(a, &RdpClient::name, "Ann"), b},
         {"data 0,0 0,0 roles 0", "client 0,0", "updated"},
         {with(a, &RdpClient::name, "Ann"), b}},
        {"login and version are stored silently",
         {a},
         {with(with(a, &RdpClient::login, "other"), &RdpClient::version, "9")},
         {"updated"},
         {with(with(a, &RdpClient::login, "other"), &RdpClient::version, "9")}},
        {"empty list", {a, b}, {}, {"remove 0-0", "remove 0-0", "updated"}, {}},
        {"into an empty model", {}, {c, a, b}, {"insert 0-0 a", "insert 1-1 b", "insert 2-2 c", "updated"}, {a, b, c}},
        {"empty into empty", {}, {}, {"updated"}, {}},
        {"everyone replaced",
         {a, b},
         {d, c},
         {"remove 0-0", "remove 0-0", "insert 0-0 c", "insert 1-1 d", "updated"},
         {c, d}},
        {"join between, leave at the end", {a, c, e}, {c, b, a}, {"insert 1-1 b", "remove 3-3", "updated"}, {a, b, c}},
        {"a second record with the same id", {b}, {b, b}, {"insert 1-1 b", "updated"}, {b, b}},
        {"one of two records with the same id leaves", {a, b, b}, {a, b}, {"remove 2-2", "updated"}, {a, b}},
        // Ids order by UTF-16 code units, not by locale: capitals first.
        {"code unit order",
         {},
         {participant("\u00e4"), participant("a"), participant("B")},
         {"insert 0-0 B", "insert 1-1 a", "insert 2-2 \u00e4", "updated"},
         {participant("B"), participant("a"), participant("\u00e4")}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the model and the tester, so that warnings from setting them up and
        // taking them down are caught and do not reach the normal output.
        WarningCollector warnings;
        RdpClientModel model({"name"});
        // The tester follows the model's signals and checks its consistency around each change. In
        // Warning mode it writes a message for a fault, which the collector picks up.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        model.updateClients(c.before);
        // Attached after the first list, so the rows inserted by that one do not appear among the
        // events.
        SignalRecorder recorder(model);

        model.updateClients(c.update);

        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(describe(rowsOf(model)), describe(c.after));
        EXPECT_EQ(warnings.messages().join('\n').toStdString(), "");
    }
}

// The name stands in columns 1 and 2, and each gets its own dataChanged, leaving out column 0,
// which shows the role. clientChanged concerns the whole client and comes once, with an index in
// column 0.
TEST(RdpClientModelTest, NameChangeSignalsEveryNameColumnAndTheRowOnce)
{
    RdpClientModel model({"role", "name", "name"});
    model.updateClients({participant("a"), participant("b")});
    SignalRecorder recorder(model);
    QSignalSpy changed(&model, &RdpClientModel::clientChanged);

    model.updateClients({participant("a"), with(participant("b"), &RdpClient::name, "Bea")});

    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"data 1,1 1,1 roles 0", "data 1,2 1,2 roles 0", "client 1,0", "updated"}));
    ASSERT_EQ(changed.count(), 1);
    // The index passed along has to belong to this model, or a listener could not use it to ask
    // for the record.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().model(), &model);
    EXPECT_EQ(model.index(1, 1).data().toString(), "Bea");
}

TEST(RdpClientModelTest, DataByColumnAndRole)
{
    RdpClientModel model({"name", "status"});
    const RdpClient ann = with(participant("c9"), &RdpClient::name, "Ann");
    model.updateClients({ann});
    const QModelIndex name = model.index(0, 0);
    const QModelIndex status = model.index(0, 1);

    // An expected value of {} is an invalid QVariant: the model must give no answer, which differs
    // from an empty string.
    struct Case {
        const char* what;
        QModelIndex index;
        int role;
        QVariant expected;
    };
    const Case cases[] = {
        {"name column, display", name, Qt::DisplayRole, "Ann"},
        {"name column, sort key is name then id", name, RdpClientModel::SortKeyRole, "Annc9"},
        {"name column, edit role", name, Qt::EditRole, {}},
        {"name column, tool tip", name, Qt::ToolTipRole, {}},
        {"other column, display", status, Qt::DisplayRole, {}},
        {"other column, sort key", status, RdpClientModel::SortKeyRole, {}},
        {"invalid index", QModelIndex(), RdpClientModel::ClientRole, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(model.data(c.index, c.role), c.expected);
    }

    // The whole record, in every column.
    for (const QModelIndex& index : {name, status}) {
        // A view may ask through whichever column it has at hand, so the status column, which
        // displays nothing itself, must still hand out the full record.
        const QVariant record = model.data(index, RdpClientModel::ClientRole);
        ASSERT_TRUE(record.canConvert<RdpClient>());
        EXPECT_EQ(describe(record.value<RdpClient>()), describe(ann));
    }
}

// With two columns the valid sections are 0 and 1, so 2 and -1 test both sides of the range and
// must give an empty value.
TEST(RdpClientModelTest, HeaderNamesOnlyTheNameColumn)
{
    RdpClientModel model({"status", "name"});
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole), QVariant("Name"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant());
    EXPECT_EQ(model.headerData(1, Qt::Vertical, Qt::DisplayRole), QVariant());
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole), QVariant());
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole), QVariant());
    EXPECT_EQ(model.headerData(-1, Qt::Horizontal, Qt::DisplayRole), QVariant());
}

// The model is a flat table: counts for a valid parent are 0, and an index below a row is invalid.
// Without this, a tree view or proxy could descend into the rows without end.
TEST(RdpClientModelTest, RowsHaveNoChildren)
{
    RdpClientModel model({"name"});
    model.updateClients({participant("a"), participant("b")});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);
    EXPECT_FALSE(model.index(0, 0, model.index(0, 0)).isValid());
}

// Rows 1 and 2 hold equal records, and the lower one is returned. A matching id is not enough:
// with another status the record counts as different and the result is an invalid index, just as
// for an id that is not in the list.
TEST(RdpClientModelTest, IndexForClientFindsTheFirstEqualRecord)
{
    RdpClientModel model({"name"});
    const RdpClient b = participant("b");
    model.updateClients({participant("a"), b, b});

    // Login and version do not take part in the comparison.
    EXPECT_EQ(model.indexForClient(with(b, &RdpClient::login, "else")), model.index(1, 0));
    EXPECT_FALSE(model.indexForClient(with(b, &RdpClient::status, "lobby")).isValid());
    EXPECT_FALSE(model.indexForClient(participant("c")).isValid());
}

}  // namespace
