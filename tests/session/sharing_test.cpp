/*
 * Calls a controller's notification handlers directly and compares the participants it then holds,
 * and those its signals carry, with flat text in which "|" separates id, role, status, name, login
 * and version. Whole lists go in through shareClient, the client's own record through shareHello
 * and shareMe. The checks run straight after each call with no event loop turn between, so these
 * updates have to be synchronous. Requests are expected to leave all of this alone, on the
 * controller and on an RdpInstance that was never started.
 */
#include "session/RdpInstance.h"
#include "session/RdpMaster.h"
#include "tests/session/ParticipantFields.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// The participants of a shared session as the controller follows them from
// the server's notifications, and the facade's sharing surface without a
// session; sessions here never reach a server.

namespace {

using SessionTest::fields;
using SessionTest::startController;

class SharingTest : public SessionTest::PreferencesTest {};

// Text that does not parse gives a null document and so an empty array: a typo in a literal shows
// up as an empty list, not as a parse error.
QJsonArray jsonArray(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

QJsonObject jsonObject(const char* json)
{
    // As with the arrays, bad JSON or a top-level value that is not an object ends up as an empty
    // object.
    return QJsonDocument::fromJson(json).object();
}

TEST_F(SharingTest, ParticipantListIsTheServersLastListOfRecordsWithAnId)
{
    struct Case {
        const char* clients;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {R"([{"client": "c1", "role": "master", "status": "input", "name": "Ann", "login": "ann", "version": "1.0"},
             {"role": "viewer", "name": "no id"},
             {"client": "c3", "status": "lobby"}])",
         {"c1|master|input|Ann|ann|1.0", "c3||lobby|||"}},
        // The same id twice is two participants.
        {R"([{"client": "a"}, {"client": "a", "name": "again"}])", {"a|||||", "a|||again||"}},
        // Elements that are not objects, and ids and fields that are not
        // strings, count as absent.
        {R"([1, "c9", null, {"client": 5}, {"client": "", "name": "empty id"}, {"client": "b", "role": 3}])",
         {"b|||||"}},
        // Unknown roles and statuses are kept as they come.
        {R"([{"client": "x", "role": "Owner", "status": "away"}])", {"x|Owner|away|||"}},
        {"[]", {}},
    };
    // One controller takes all the lists in turn, so each case also shows that a list replaces the
    // one before: the second expects its own two records, not four.
    const auto master = startController();
    for (const Case& c : cases) {
        QSignalSpy changed(master.get(), &RdpMaster::clientsChanged);
        master->shareClient(jsonArray(c.clients));
        EXPECT_EQ(fields(master->clients()), c.expected) << c.clients;
        // Stops the test here when nothing was signalled, since first() below needs an element.
        ASSERT_EQ(changed.count(), 1) << c.clients;
        EXPECT_EQ(fields(changed.first().first().value<QList<RdpClient>>()), c.expected) << c.clients;
    }
    // An unchanged list still signals.
    QSignalSpy changed(master.get(), &RdpMaster::clientsChanged);
    // The last case left the list empty, so this one is equal to what is already held.
    master->shareClient(QJsonArray());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SharingTest, AListKeepsTheFirstThousandParticipants)
{
    QJsonArray clients;
    // 500 more than are kept. The ids run from c0 to c1499, so the surviving last id tells whether
    // the excess was cut from the end (c999) or from the front (c1499).
    for (int i = 0; i < 1500; ++i)
        clients.append(QJsonObject{{"client", QStringLiteral("c%1").arg(i)}});
    const auto master = startController();
    master->shareClient(clients);
    ASSERT_EQ(master->clients().size(), 1000);
    EXPECT_EQ(master->clients().first().id, "c0");
    EXPECT_EQ(master->clients().last().id, "c999");
}

TEST_F(SharingTest, OwnRecordFollowsHelloAndMeNotify)
{
    const auto master = startController();
    // Five separators around six empty fields: a record exists before any notification, but
    // converts to false.
    EXPECT_EQ(fields(master->clientMe()), QStringLiteral("|||||"));
    EXPECT_FALSE(master->clientMe());

    struct Step {
        const char* what;
        std::function<void()> notify;
        const char* expected;
        bool valid;
    };
    // A plain pointer can be copied into the std::function of each step; the controller is
    // declared first and so outlives them.
    RdpMaster* const m = master.get();
    // The steps build on each other and cannot be reordered. A hello writes id, role and login
    // only: after the full me-notify, the hello of c2 turns "c1|controller|viewing|Ann|ann|1.0"
    // into "c2|master|viewing|Ann|bob|1.0". A me-notify writes all six fields, so whatever it
    // leaves out, or gives as something other than a string, becomes empty.
    const std::vector<Step> steps = {
        {"hello", [m] { m->shareHello("c1", "viewer", "ann", "1.0"); },
         "c1|viewer|||ann|",  // the version of a hello is not the record's
         true},
        {"me-notify replaces every field",
         [m] {
             // All six fields are filled here so that the next hellos can show which ones they
             // leave alone.
             m->shareMe(jsonObject(R"({"client": "c1", "role": "controller", "status": "viewing", "name": "Ann",
                                       "login": "ann", "version": "1.0"})"));
         },
         "c1|controller|viewing|Ann|ann|1.0", true},
        {"hello keeps status, name and version", [m] { m->shareHello("c2", "master", "bob", "2.0"); },
         "c2|master|viewing|Ann|bob|1.0", true},
        {"hello without an id", [m] { m->shareHello(QString(), "viewer", QString(), QString()); },
         "|viewer|viewing|Ann||1.0", false},
        {"me-notify without status clears it",
         [m] { m->shareMe(jsonObject(R"({"client": "c1", "name": "Ann", "role": 7})")); }, "c1|||Ann||", true},
        {"hello after that", [m] { m->shareHello("c1", "viewer", "ann", "1.0"); }, "c1|viewer||Ann|ann|", true},
        {"me-notify with no object", [m] { m->shareMe(QJsonObject()); }, "|||||", false},
    };
    for (const Step& step : steps) {
        QSignalSpy changed(m, &RdpMaster::clientMeChanged);
        step.notify();
        EXPECT_EQ(fields(m->clientMe()), QString::fromLatin1(step.expected)) << step.what;
        // Validity hangs on the id alone: the hello without one still leaves a role, a status and
        // a name, yet the record is false.
        EXPECT_EQ(bool(m->clientMe()), step.valid) << step.what;
        ASSERT_EQ(changed.count(), 1) << step.what;
        EXPECT_EQ(fields(changed.first().first().value<RdpClient>()), QString::fromLatin1(step.expected)) << step.what;
    }
}

TEST_F(SharingTest, MessagesBetweenParticipantsChangeNothing)
{
    const auto master = startController();
    master->shareMe(jsonObject(R"({"client": "c1", "name": "Ann"})"));
    // The spies start after shareMe, whose own signal would otherwise be counted.
    QSignalSpy me(master.get(), &RdpMaster::clientMeChanged);
    QSignalSpy clients(master.get(), &RdpMaster::clientsChanged);
    master->shareMessage(QStringLiteral("c2"), QJsonValue(QStringLiteral("hi")));
    EXPECT_EQ(me.count() + clients.count(), 0);
    EXPECT_EQ(fields(master->clientMe()), QStringLiteral("c1|||Ann||"));
}

// Requests are not applied locally in advance: the lists, the own record and the share flag stay
// as they were, and no signal is sent.
TEST_F(SharingTest, RequestsWithoutAServerChangeNothing)
{
    const auto master = startController();
    QSignalSpy me(master.get(), &RdpMaster::clientMeChanged);
    QSignalSpy clients(master.get(), &RdpMaster::clientsChanged);
    QSignalSpy enabled(master.get(), &RdpMaster::shareEnabledChanged);
    master->sendHello(QStringLiteral("Ann"));
    master->kickClient(QStringLiteral("c2"));
    master->renameClient(QStringLiteral("c2"), QStringLiteral("Bob"));
    master->updateClient(QStringLiteral("c2"), QStringLiteral("input"), QStringLiteral("viewer"), QString());
    master->giveInputToClient(QStringLiteral("c2"));
    master->sendClientToLobby(QStringLiteral("c2"));
    master->admitClientFromLobby(QStringLiteral("c2"));
    // Counts cannot be negative, so a sum of zero means that none of the three signals fired.
    EXPECT_EQ(me.count() + clients.count() + enabled.count(), 0);
    EXPECT_TRUE(master->clients().isEmpty());
    EXPECT_FALSE(master->clientMe());
}

TEST_F(SharingTest, FacadeWithoutASessionHasNoParticipantsAndDropsRequests)
{
    RdpInstance instance(nullptr);
    EXPECT_EQ(fields(instance.clientMe()), QStringLiteral("|||||"));
    EXPECT_TRUE(instance.clients().isEmpty());
    EXPECT_FALSE(instance.shareEnabled());
    // By name, as a script reads them: a property of another name would read
    // as an empty value too.
    const QVariant meByName = instance.property("clientMe");
    const QVariant clientsByName = instance.property("clients");
    // An unknown property name gives an invalid QVariant, whose type is neither of these. Without
    // the type checks the values below would pass by default.
    ASSERT_EQ(meByName.userType(), qMetaTypeId<RdpClient>());
    ASSERT_EQ(clientsByName.userType(), qMetaTypeId<QList<RdpClient>>());
    EXPECT_EQ(fields(meByName.value<RdpClient>()), QStringLiteral("|||||"));
    EXPECT_TRUE(clientsByName.value<QList<RdpClient>>().isEmpty());

    QSignalSpy me(&instance, &RdpInstance::clientMeChanged);
    QSignalSpy clients(&instance, &RdpInstance::clientsChanged);
    instance.sendHello(QStringLiteral("Ann"));
    instance.kickClient(QStringLiteral("c2"));
    instance.renameClient(QStringLiteral("c2"), QStringLiteral("Bob"));
    instance.updateClient(QStringLiteral("c2"), QStringLiteral("input"), QString(), QString());
    instance.giveInputToClient(QStringLiteral("c2"));
    instance.sendClientToLobby(QStringLiteral("c2"));
    instance.admitClientFromLobby(QStringLiteral("c2"));
    EXPECT_EQ(me.count() + clients.count(), 0);
}

// Of the four writes two signal: false to false is silent, true signals, true again is silent, and
// false signals.
TEST_F(SharingTest, FacadesShareFlagSignalsOnlyWhenItChanges)
{
    RdpInstance instance(nullptr);
    QSignalSpy changed(&instance, &RdpInstance::shareEnabledChanged);
    instance.setShareEnabled(false);
    // setProperty returns true only for a declared, writable property; for any other name it would
    // add a dynamic one and return false.
    EXPECT_TRUE(instance.setProperty("shareEnabled", true));
    instance.setShareEnabled(true);
    instance.setShareEnabled(false);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_TRUE(changed.at(0).first().toBool());
    EXPECT_FALSE(changed.at(1).first().toBool());
    EXPECT_FALSE(instance.shareEnabled());
}

}  // namespace
