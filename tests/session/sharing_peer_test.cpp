/*
 * Each test hands the peer a script of steps that it works through in order, starts a client
 * against it and compares what the peer recorded or what the client signalled. Frames and signals
 * arrive asynchronously, so a test first waits for an event known to come last: a key press marks
 * the end of the dropped requests, and a refused message marks the end of the notifications. Only
 * after such a marker can a check that something did not happen mean anything. The first test uses
 * the controller directly, the second goes through RdpInstance and so also covers how it passes
 * signals on.
 */
#include "session/RdpInstance.h"
#include "session/RdpMaster.h"
#include "tests/channels/ClientCommTestSupport.h"
#include "tests/session/ParticipantFields.h"
#include "tests/support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A shared session against the test peer: the share type enabled by the
// server, the participants following its notifications, and the requests as
// the server receives them.

namespace {

using SessionTest::fields;
using SessionTest::startController;

class SharingPeerTest : public ClientCommTest::ClientCommPeerTest {
protected:
    // Returns the JSON texts of the messages the peer received, in order of arrival. On the way it
    // checks that each has the share type and number 0. These checks do not stop the test, so the
    // list is complete even if one fails.
    QStringList sharePayloads() const
    {
        QStringList payloads;
        for (const QJsonObject& frame : clientComm(QStringLiteral("Message"))) {
            EXPECT_EQ(frame.value(QStringLiteral("type")).toString(), QStringLiteral("vn-share"));
            EXPECT_EQ(frame.value(QStringLiteral("number")).toInt(), 0);
            payloads.append(frame.value(QStringLiteral("payload")).toString());
        }
        return payloads;
    }
};

TEST_F(SharingPeerTest, RequestsGoOutAsCompactJsonOnlyOnceTheServerEnablesSharing)
{
    // The key press marks the end of the requests made before sharing.
    // Rootless: no desktop window, which would greet the server by itself
    // once sharing is enabled.
    startPeer(R"({"steps": [
        {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
        {"step": "cc-settings", "types": ["vn-url"]},
        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 1}},
        {"step": "cc-settings", "types": ["vn-share"]}
    ]})");
    const auto master = startController(rootlessStart());
    // Attached before the key press that lets the script enable sharing, so the signal cannot be
    // missed.
    QSignalSpy enabled(master.get(), &RdpMaster::shareEnabledChanged);
    // The peer's script begins by waiting for this frame too, so both sides are past the channel's
    // start before any request is made.
    ASSERT_TRUE(waitFor([this] { return !clientComm(QStringLiteral("Settings")).isEmpty(); }));

    struct Request {
        std::function<void()> call;
        const char* payload;
    };
    // A plain pointer for the lambdas to copy; master keeps ownership and outlives the list of
    // requests.
    RdpMaster* const m = master.get();
    // The expected texts have their keys in alphabetical order, whatever the order of the
    // arguments, because QJsonObject sorts them. Empty strings given to updateClient are left out,
    // so only the client remains, whereas sendHello keeps an empty name. Text goes out as UTF-8,
    // the ë as the two bytes C3 AB, with quotation marks escaped.
    const std::vector<Request> requests = {
        {[m] { m->giveInputToClient("c1"); },
         R"({"method":"update-client","params":{"client":"c1","status":"input"}})"},
        {[m] { m->sendClientToLobby("c3"); },
         R"({"method":"update-client","params":{"client":"c3","status":"lobby"}})"},
        {[m] { m->admitClientFromLobby("c3"); },
         R"({"method":"update-client","params":{"client":"c3","status":"viewing"}})"},
        {[m] { m->renameClient("c2", "Bob"); }, R"({"method":"update-client","params":{"client":"c2","name":"Bob"}})"},
        {[m] { m->updateClient("c2", "viewing", "controller", "Bob"); },
         R"({"method":"update-client","params":{"client":"c2","name":"Bob","role":"controller","status":"viewing"}})"},
        {[m] { m->updateClient("c2", "", "", ""); }, R"({"method":"update-client","params":{"client":"c2"}})"},
        {[m] { m->kickClient("c2"); }, R"({"method":"disconnect","params":{"client":"c2"}})"},
        {[m] { m->kickClient("c2", "Bye"); }, R"({"method":"disconnect","params":{"client":"c2","message":"Bye"}})"},
        {[m] { m->sendHello(""); }, R"({"method":"hello","params":{"name":"","version":"1.0"}})"},
        {[m] { m->sendHello(QStringLiteral("Zoë \"<b>\"")); },
         "{\"method\":\"hello\",\"params\":{\"name\":\"Zo\xC3\xAB \\\"<b>\\\"\",\"version\":\"1.0\"}}"},
    };

    // The server enabled another type only: every request is dropped.
    for (const Request& request : requests)
        request.call();
    // The script enables vn-share only after this key, so the calls above were certainly made
    // while sharing was off.
    master->sendKeyboardEvent(1, true);
    ASSERT_TRUE(waitFor([&] { return enabled.count() == 1; }));
    EXPECT_TRUE(enabled.first().first().toBool());
    // Dropped means not kept for later either: nothing is sent when sharing becomes enabled.
    EXPECT_TRUE(clientComm(QStringLiteral("Message")).isEmpty());

    QStringList expected;
    for (const Request& request : requests) {
        // The same calls as before, so the only difference is that sharing is now enabled.
        request.call();
        expected.append(QString::fromUtf8(request.payload));
    }
    // Waits for at least the expected number; the comparison of the whole lists then fails on a
    // surplus, a loss or a wrong order.
    ASSERT_TRUE(waitFor([&] { return clientComm(QStringLiteral("Message")).size() >= expected.size(); }));
    EXPECT_EQ(sharePayloads(), expected);
    // The whole frame of the first: channel 5 (after "multiwindow"), message
    // number 0, the type, the JSON.
    EXPECT_EQ(clientComm(QStringLiteral("Message")).first().value(QStringLiteral("hex")).toString(),
              QStringLiteral("05 03 00 00 08 76 6E 2D 73 68 61 72 65 44 7B 22 6D 65 74 68 6F 64 22 3A 22 75 70 64 61 "
                             "74 65 2D 63 6C 69 65 6E 74 22 2C 22 70 61 72 61 6D 73 22 3A 7B 22 63 6C 69 65 6E 74 22 "
                             "3A 22 63 31 22 2C 22 73 74 61 74 75 73 22 3A 22 69 6E 70 75 74 22 7D 7D"));
    EXPECT_EQ(enabled.count(), 1);
}

TEST_F(SharingPeerTest, ParticipantsFollowTheServersNotificationsThroughTheFacade)
{
    // The numbered message of a type nobody handles comes last: its refusal
    // tells that the client has handled everything before it.
    startPeer(R"({"steps": [
        {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
        {"step": "cc-settings", "types": ["vn-share"]},
        {"step": "cc-message", "type": "vn-share", "payload":
            {"method": "hello", "params": {"client": "c1", "role": "viewer", "login": "ann", "version": "1.0"}}},
        {"step": "cc-message", "number": 9, "type": "vn-share", "payload":
            {"method": "client-notify", "params": {"clients": [
                {"client": "c0", "role": "master", "status": "input", "name": "Owner", "login": "own", "version": "1.0"},
                {"role": "viewer", "name": "nobody"},
                {"client": "c1", "role": "viewer", "status": "lobby", "name": "Ann", "login": "ann"}]}}},
        {"step": "cc-message", "type": "vn-share", "payload":
            {"method": "me-notify", "params": {"me":
                {"client": "c1", "role": "viewer", "status": "lobby", "name": "Ann", "login": "ann", "version": "1.0"}}}},
        {"step": "cc-message", "number": 10, "type": "vn-share", "payload": {"method": "message", "params": {"client": "c0"}}},
        {"step": "cc-message", "number": 11, "type": "vn-share", "payload": "not json"},
        {"step": "cc-message", "number": 12, "type": "nobody", "payload": ""}
    ]})");
    RdpInstance instance(nullptr);
    // The spies are set up before startRunning, so they see the notifications from the first one
    // on.
    QSignalSpy enabled(&instance, &RdpInstance::shareEnabledChanged);
    QSignalSpy me(&instance, &RdpInstance::clientMeChanged);
    QSignalSpy clients(&instance, &RdpInstance::clientsChanged);
    instance.startRunning(QNetworkRequest(url), QNetworkProxy(QNetworkProxy::NoProxy), QStringLiteral("tester"),
                          QStringLiteral("secret"), QStringLiteral("rootless"), QString(), false,
                          {{QStringLiteral("RealHost"), SessionTest::TestServer}});
    // Message 12 is the last step and the only one to be refused, so from here on the signal
    // counts are final.
    ASSERT_TRUE(waitFor([this] { return !clientComm(QStringLiteral("Nack")).isEmpty(); }));

    ASSERT_EQ(enabled.count(), 1);
    EXPECT_TRUE(enabled.first().first().toBool());
    // Passed on, not taken over.
    EXPECT_FALSE(instance.shareEnabled());

    ASSERT_EQ(me.count(), 2);
    // The fields are client, role, status, name, login and version. The hello gives only client,
    // role and login; its own version is not taken as the participant's.
    EXPECT_EQ(fields(me.at(0).first().value<RdpClient>()), QStringLiteral("c1|viewer|||ann|"));
    // The later me-notify has filled in the rest, and the getter returns that newest state.
    EXPECT_EQ(fields(instance.clientMe()), QStringLiteral("c1|viewer|lobby|Ann|ann|1.0"));
    ASSERT_EQ(clients.count(), 1);
    // Three entries were sent and two remain, because the one without a "client" is skipped. The
    // version of c1 stays empty as in its entry: it is not filled in from the me-notify.
    EXPECT_EQ(fields(instance.clients()), (QStringList{"c0|master|input|Owner|own|1.0", "c1|viewer|lobby|Ann|ann|"}));

    // Share messages are never answered, whatever their number.
    const QVector<QJsonObject> nacks = clientComm(QStringLiteral("Nack"));
    // Messages 9, 10 and 11 also had numbers, and 11 was not even JSON, yet only the type without
    // a handler is refused.
    ASSERT_EQ(nacks.size(), 1);
    EXPECT_EQ(nacks.first().value(QStringLiteral("number")).toInt(), 12);
    EXPECT_TRUE(clientComm(QStringLiteral("Response")).isEmpty());
    instance.quit();
}

}  // namespace
