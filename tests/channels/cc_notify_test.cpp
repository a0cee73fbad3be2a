// Notifications of the server in real message boxes (offscreen platform):
// what they show, the answer each pressed button gives, how many are on
// screen and waiting at once, and the boxes of a session that ends.

#include "channels/VnClientCommChannel.h"
#include "connection/VnServerConnection.h"
#include "session/RdpMaster.h"
#include "tests/channels/ClientCommTestSupport.h"
#include "tests/support/qt_printers.h"
#include "tests/support/top_level_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using SessionTest::startController;

namespace {

class NotifyTest : public ClientCommTest::ClientCommPeerTest {
protected:
    void TearDown() override
    {
        // Boxes left open by a failed test would stand in the next one's
        // way; closing one may open a waiting one.
        while (QMessageBox* box = topBox())
            box->done(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ClientCommPeerTest::TearDown();
    }

    // Enables the type and sends the notifications; `tail` steps follow.
    void startNotifyPeer(const QJsonArray& notifications, const QJsonArray& tail = {})
    {
        QJsonArray steps = {
            QJsonObject{{"step", "wait-for"}, {"channel", "clientcomm"}, {"message", "Settings"}},
            QJsonObject{{"step", "cc-settings"}, {"types", QJsonArray{"vn-notify"}}},
        };
        for (const QJsonValue& notification : notifications)
            steps.append(notification);
        for (const QJsonValue& step : tail)
            steps.append(step);
        startPeer(QJsonDocument(QJsonObject{{"steps", steps}}).toJson().constData());
    }

    static QJsonObject notification(int number, const QJsonValue& payload)
    {
        return QJsonObject{{"step", "cc-message"}, {"number", number}, {"type", "vn-notify"}, {"payload", payload}};
    }

    // The box on top, which takes the input.
    static QMessageBox* topBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

    static int visibleBoxes()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                ++count;
        }
        return count;
    }

    static void press(QMessageBox* box, QMessageBox::StandardButton button)
    {
        QAbstractButton* const target = box->button(button);
        ASSERT_NE(target, nullptr) << box->text().toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // The payloads of the client's Responses by number.
    QMap<int, QString> responses() const
    {
        QMap<int, QString> out;
        for (const QJsonObject& frame : clientComm(QStringLiteral("Response")))
            out.insert(frame.value("number").toInt(), frame.value("payload").toString());
        return out;
    }

    static constexpr int MarkerNumber = 999;
};

struct BoxCase {
    int number;
    QJsonValue payload;
    QString text;  // the box's text, by which the test knows it
    QString title;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton press;
    QString reply;  // for a numbered message
};

TEST_F(NotifyTest, BoxesShowTheNotificationAndAnswerWithTheButtonAsTheServerNamedIt)
{
    const QString notice = QStringLiteral("Varno Notice");
    const QString cut = QString(QChar(0x2026));
    const std::vector<BoxCase> cases = {
        {1, QJsonObject{{"message", "m1"}, {"buttons", "YES"}}, "m1", notice, QMessageBox::Information,
         QMessageBox::Yes, QMessageBox::Yes, "YES"},
        // The last name of the pressed button wins.
        {2, QJsonObject{{"message", "m2"}, {"buttons", QJsonArray{"OK", "ok"}}}, "m2", notice, QMessageBox::Information,
         QMessageBox::Ok, QMessageBox::Ok, "ok"},
        // No known name: the toolkit's OK button, and no name to answer.
        {3, QJsonObject{{"message", "m3"}, {"buttons", QJsonArray{"bogus"}}}, "m3", notice, QMessageBox::Information,
         QMessageBox::Ok, QMessageBox::Ok, ""},
        // The server's words are text, never markup.
        {4, "plain <b>text</b>", "plain <b>text</b>", notice, QMessageBox::Information, QMessageBox::Ok,
         QMessageBox::Ok, ""},
        {5, QJsonObject{{"title", "Only a title"}}, R"({"title":"Only a title"})", "Only a title",
         QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, ""},
        {6, QJsonObject{{"message", 5}, {"title", 7}, {"icon", 1}}, R"({"icon":1,"message":5,"title":7})", notice,
         QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, ""},
        {7, QJsonObject{{"message", "m7"}, {"icon", "Warning"}}, "m7", notice, QMessageBox::Information,
         QMessageBox::Ok, QMessageBox::Ok, ""},
        {8, QJsonObject{{"message", "m8"}, {"icon", "question"}}, "m8", notice, QMessageBox::Question, QMessageBox::Ok,
         QMessageBox::Ok, ""},
        {9, QJsonObject{{"message", "m9"}, {"icon", "none"}}, "m9", notice, QMessageBox::NoIcon, QMessageBox::Ok,
         QMessageBox::Ok, ""},
        {10, QJsonObject{{"message", "m10"}, {"icon", "warning"}}, "m10", notice, QMessageBox::Warning, QMessageBox::Ok,
         QMessageBox::Ok, ""},
        {11, QJsonObject{{"message", "m11"}, {"icon", "critical"}, {"title", "T11"}}, "m11", "T11",
         QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, ""},
        {12, QJsonObject{{"message", "m12"}, {"buttons", QJsonArray{"yes", 3, "No", "RestoreDefaults", "nope"}}}, "m12",
         notice, QMessageBox::Information, QMessageBox::Yes | QMessageBox::No | QMessageBox::RestoreDefaults,
         QMessageBox::No, "No"},
        // Number 0: shown, never answered.
        {0, QJsonObject{{"message", "m0"}, {"buttons", QJsonArray{"Save", "Cancel"}}}, "m0", notice,
         QMessageBox::Information, QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Save, ""},
        // Long texts are cut for the screen, and marked so; the answer is
        // what it would have been.
        {13, QJsonObject{{"message", QString(100000, 'a')}, {"buttons", QJsonArray{"Yes", "No"}}},
         QString(2000, 'a') + cut, notice, QMessageBox::Information, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, "Yes"},
        {14, QJsonObject{{"message", QString("line\n").repeated(1000)}},
         QString("line\n").repeated(40).chopped(1) + cut, notice, QMessageBox::Information, QMessageBox::Ok,
         QMessageBox::Ok, ""},
        // Never between the two halves of a surrogate pair.
        {15, QJsonObject{{"message", QString(1999, 'b') + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail"}},
         QString(1999, 'b') + cut, notice, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, ""},
        {16, QJsonObject{{"message", QString(2000, 'c')}, {"title", QString(10000, 'T')}}, QString(2000, 'c'),
         QString(200, 'T') + cut, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, ""},
        {17, QString(2000000, 'p'), QString(2000, 'p') + cut, notice, QMessageBox::Information, QMessageBox::Ok,
         QMessageBox::Ok, ""},
    };
    QJsonArray notifications;
    for (const BoxCase& c : cases)
        notifications.append(notification(c.number, c.payload));
    startNotifyPeer(notifications);
    const auto master = startController(rootlessStart());

    QMap<int, QString> expected;
    for (std::size_t answered = 0; answered < cases.size(); ++answered) {
        ASSERT_TRUE(waitFor([] { return topBox() != nullptr; })) << answered << " boxes answered";
        QMessageBox* const box = topBox();
        const auto c =
            std::find_if(cases.begin(), cases.end(), [box](const BoxCase& c) { return c.text == box->text(); });
        ASSERT_NE(c, cases.end()) << box->text().left(40).toStdString() << " of " << box->text().size();
        const std::string what = c->text.left(40).toStdString();
        EXPECT_EQ(box->windowTitle(), c->title) << what;
        EXPECT_EQ(box->icon(), c->icon) << what;
        EXPECT_EQ(box->standardButtons(), c->buttons) << what;
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << what;
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal) << what;
        press(box, c->press);
        if (c->number != 0)
            expected.insert(c->number, c->reply);
    }
    ASSERT_TRUE(waitFor([&] { return responses().size() >= expected.size(); }));
    EXPECT_EQ(responses(), expected);
    // "YES" as the server wrote it, Latin-1.
    const QVector<QJsonObject> frames = clientComm("Response");
    const auto first = std::find_if(frames.begin(), frames.end(),
                                    [](const QJsonObject& frame) { return frame.value("number").toInt() == 1; });
    ASSERT_NE(first, frames.end());
    EXPECT_EQ(first->value("hex").toString(), QStringLiteral("05 04 01 00 03 59 45 53"));
    EXPECT_TRUE(clientComm("Nack").isEmpty());
}

TEST_F(NotifyTest, FloodOfNotificationsKeepsAFewBoxesOpenAndAnswersEveryOne)
{
    constexpr int Count = 30;
    QJsonArray notifications;
    for (int number = 1; number <= Count; ++number)
        notifications.append(notification(
            number, QJsonObject{{"message", QString::number(number)}, {"buttons", QJsonArray{"Yes", "No"}}}));
    // Refused once the client has handled every notification before it.
    startNotifyPeer(notifications, {QJsonObject{{"step", "cc-message"}, {"number", MarkerNumber}, {"type", "end"}}});
    const auto master = startController(rootlessStart());
    ASSERT_TRUE(waitFor([&] { return refused(MarkerNumber); }));

    QMap<int, QString> expected;
    for (int remaining = Count; remaining > 0; --remaining) {
        ASSERT_TRUE(waitFor([] { return topBox() != nullptr; }));
        EXPECT_EQ(visibleBoxes(), std::min(remaining, 8));
        QMessageBox* const box = topBox();
        const int number = box->text().toInt();
        const bool yes = number % 2 == 0;
        press(box, yes ? QMessageBox::Yes : QMessageBox::No);
        expected.insert(number, yes ? "Yes" : "No");
    }
    EXPECT_EQ(visibleBoxes(), 0);
    ASSERT_TRUE(waitFor([&] { return responses().size() >= Count; }));
    EXPECT_EQ(responses(), expected);
}

TEST_F(NotifyTest, OnlyTheNewestWaitingNotificationsAreKept)
{
    // Eight on screen and two hundred waiting; the thirty oldest waiting
    // ones are answered as boxes closed without a button.
    constexpr int OnScreen = 8;
    constexpr int Waiting = 200;
    constexpr int Dropped = 30;
    constexpr int Count = OnScreen + Waiting + Dropped;
    QJsonArray notifications;
    for (int number = 1; number <= Count; ++number)
        notifications.append(notification(
            number, QJsonObject{{"message", QString::number(number)}, {"buttons", QJsonArray{"Yes", "unseen"}}}));
    startNotifyPeer(notifications, {QJsonObject{{"step", "cc-message"}, {"number", MarkerNumber}, {"type", "end"}}});
    const auto master = startController(rootlessStart());
    ASSERT_TRUE(waitFor([&] { return refused(MarkerNumber); }));
    ASSERT_TRUE(waitFor([&] { return responses().size() >= Dropped; }));

    QMap<int, QString> expected;
    for (int number = OnScreen + 1; number <= OnScreen + Dropped; ++number)
        expected.insert(number, "unseen");
    EXPECT_EQ(responses(), expected);
    EXPECT_EQ(visibleBoxes(), OnScreen);

    // The first waiting box that is kept comes next.
    ASSERT_NE(topBox(), nullptr);
    press(topBox(), QMessageBox::Yes);
    ASSERT_TRUE(waitFor([] { return topBox() && topBox()->text() == QString::number(OnScreen + Dropped + 1); }));
    EXPECT_EQ(visibleBoxes(), OnScreen);
}

TEST_F(NotifyTest, BoxesOfASessionGoWhenItEndsAndAnswerNobody)
{
    QJsonArray notifications;
    for (int number = 1; number <= 10; ++number)
        notifications.append(
            notification(number, QJsonObject{{"message", QString::number(number)}, {"buttons", "ok"}}));
    startNotifyPeer(notifications, {QJsonObject{{"step", "cc-message"}, {"number", MarkerNumber}, {"type", "end"}}});
    auto master = startController(rootlessStart());
    ASSERT_TRUE(waitFor([&] { return refused(MarkerNumber); }));
    ASSERT_EQ(visibleBoxes(), 8);

    master.reset();
    const auto boxes = [] { return TestSupport::topLevelWidgetsOf<QMessageBox>().size(); };
    // At once, not on some later turn of the event loop, which a program
    // that quits may never take.
    EXPECT_EQ(boxes(), 0u);
    // Nor do the two that waited open afterwards.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(boxes(), 0u);
    EXPECT_TRUE(clientComm("Response").isEmpty());
}

}  // namespace
