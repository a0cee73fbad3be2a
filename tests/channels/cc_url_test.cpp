// URL requests of the server: what reaches the desktop's URL handler (a
// stand-in of the test's here) and what the server hears back.

#include "tests/channels/ClientCommTestSupport.h"
#include "tests/channels/UrlRecorder.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using ClientCommTest::UrlRecorder;
using SessionTest::startController;

namespace {

const QString SuccessReply = QStringLiteral("The URL was received and processed.");

// The server's Nack documents are Qt's indented JSON, keys in order.
const QString RequiredReason = QStringLiteral(
    "{\n"
    "    \"error\": {\n"
    "        \"message\": \"URL is required, but missing.\",\n"
    "        \"name\": \"required\"\n"
    "    }\n"
    "}\n");
const QString FailedReason = QStringLiteral(
    "{\n"
    "    \"error\": {\n"
    "        \"message\": \"Failed to open URL.\",\n"
    "        \"name\": \"url_failed\"\n"
    "    }\n"
    "}\n");

struct UrlCase {
    int number;
    QJsonValue payload;  // a string is sent as it stands, an object as JSON
    QString opened;      // empty: nothing opened
    QString reply;       // the Response payload or the Nack reason; empty: no answer
    bool nack;
};

class UrlTest : public ClientCommTest::ClientCommPeerTest {
protected:
    // Enables the type, sends every case's message, and ends with a
    // numbered message that nobody handles, whose refusal says that the
    // client has dealt with everything before it; URLs that wait for their
    // turn to be opened are answered once they are.
    void runCases(const std::vector<UrlCase>& cases, const UrlRecorder& desktop)
    {
        startCases(cases);
        ASSERT_TRUE(waitFor([this] { return refused(MarkerNumber); }));
        const auto count = [&](auto&& what) { return int(std::count_if(cases.cbegin(), cases.cend(), what)); };
        const int answered = count([](const UrlCase& c) { return !c.reply.isEmpty(); });
        const int opened = count([](const UrlCase& c) { return !c.opened.isEmpty(); });
        ASSERT_TRUE(waitFor([&] { return answers().size() >= answered && desktop.opened.size() >= opened; }));
    }

    // The session, whose server enables the type and sends every case's
    // message and the marker.
    void startCases(const std::vector<UrlCase>& cases)
    {
        QJsonArray steps = {
            QJsonObject{{"step", "wait-for"}, {"channel", "clientcomm"}, {"message", "Settings"}},
            QJsonObject{{"step", "cc-settings"}, {"types", QJsonArray{"vn-url"}}},
        };
        for (const UrlCase& c : cases)
            steps.append(
                QJsonObject{{"step", "cc-message"}, {"number", c.number}, {"type", "vn-url"}, {"payload", c.payload}});
        steps.append(QJsonObject{{"step", "cc-message"}, {"number", MarkerNumber}, {"type", "end"}});
        startPeer(QJsonDocument(QJsonObject{{"steps", steps}}).toJson().constData());
        master = startController(rootlessStart());
    }

    // Every answer but the marker's, as "Response n payload" or
    // "Nack n reason", in order.
    QStringList answers() const
    {
        QStringList out;
        for (const QJsonObject& frame : clientComm(QStringLiteral("Response")))
            out.append(QStringLiteral("Response %1 %2")
                           .arg(frame.value("number").toInt())
                           .arg(frame.value("payload").toString()));
        for (const QJsonObject& frame : clientComm(QStringLiteral("Nack"))) {
            if (frame.value("number").toInt() != MarkerNumber)
                out.append(QStringLiteral("Nack %1 %2")
                               .arg(frame.value("number").toInt())
                               .arg(frame.value("reason").toString()));
        }
        return out;
    }

    static constexpr int MarkerNumber = 999;
    SessionTest::Controller master;
};

QString invalidReason(const QString& message)
{
    const QJsonObject error{{"name", "url_invalid"}, {"message", message}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"error", error}}).toJson());
}

QString parserReason(const QString& text)
{
    return invalidReason(QUrl(text, QUrl::TolerantMode).errorString());
}

const QString NoHostReason = invalidReason(QStringLiteral("Invalid URL: the host is missing"));

TEST_F(UrlTest, OnlyWebAndMailAddressesAreOpenedAndEveryNumberedRequestIsAnswered)
{
    const QString invalid = QStringLiteral("http://[::1");
    const QString array = QStringLiteral(R"(["https://d.example/"])");
    const std::vector<UrlCase> cases = {
        {1, QJsonObject{{"url", "https://example.com/a?b=1"}}, "https://example.com/a?b=1", SuccessReply, false},
        {2, QJsonObject{{"url", ""}, {"href", "http://example.org/"}}, "http://example.org/", SuccessReply, false},
        {3, QJsonObject{{"url", "https://a.example/"}, {"href", "https://b.example/"}}, "https://a.example/",
         SuccessReply, false},
        {4, QJsonObject{{"url", 5}}, {}, RequiredReason, true},
        {5, QJsonObject{{"href", true}, {"link", "https://c.example/"}}, {}, RequiredReason, true},
        {6, "", {}, RequiredReason, true},
        {7, "mailto:ann@example.com", "mailto:ann@example.com", SuccessReply, false},
        {8, "HTTPS://Example.COM/Path", "https://example.com/Path", SuccessReply, false},
        {9, invalid, {}, parserReason(invalid), true},
        // JSON that is not an object is the URL itself.
        {14, array, {}, parserReason(array), true},
        // A web address without a host is no address.
        {15, "http:", {}, NoHostReason, true},
        {16, "http://", {}, NoHostReason, true},
        {17, "https:///etc/passwd", {}, NoHostReason, true},
        {18, QJsonObject{{"url", "HTTPS:relative/path"}}, {}, NoHostReason, true},
        {19, "http://:8080/", {}, NoHostReason, true},
        // Whatever else the server names is not opened.
        {10, "file:///etc/passwd", {}, FailedReason, true},
        {11, QJsonObject{{"url", "custom-app://run?x=1"}}, {}, FailedReason, true},
        {12, "javascript:alert(1)", {}, FailedReason, true},
        {13, "www.example.com", {}, FailedReason, true},
        // Number 0: opened or not, never answered.
        {0, QJsonObject{{"url", "https://example.com/silent"}}, "https://example.com/silent", {}, false},
        {0, "file:///tmp/silent", {}, {}, false},
        {0, "", {}, {}, false},
    };
    const UrlRecorder desktop({"http", "https", "mailto", "file", "custom-app", "javascript"});
    runCases(cases, desktop);

    QStringList opened;
    QStringList responses;
    QStringList nacks;
    for (const UrlCase& c : cases) {
        if (!c.opened.isEmpty())
            opened.append(c.opened);
        if (c.reply.isEmpty())
            continue;
        if (c.nack)
            nacks.append(QStringLiteral("Nack %1 %2").arg(c.number).arg(c.reply));
        else
            responses.append(QStringLiteral("Response %1 %2").arg(c.number).arg(c.reply));
    }
    EXPECT_EQ(desktop.opened, opened);
    EXPECT_EQ(answers(), responses + nacks);

    // The success reply and the "required" document, byte for byte.
    EXPECT_EQ(clientComm("Response").first().value("hex").toString(),
              QStringLiteral("05 04 01 00 23 54 68 65 20 55 52 4C 20 77 61 73 20 72 65 63 65 69 76 65 64 20 61 6E 64 "
                             "20 70 72 6F 63 65 73 73 65 64 2E"));
    EXPECT_EQ(RequiredReason.toUtf8().size(), 104);
}

TEST_F(UrlTest, ControlCharactersAreRefusedAndMailAddressesKeepTheirMailFieldsAlone)
{
    const QString control = invalidReason(QStringLiteral("Invalid URL: it holds a control character"));
    const std::vector<UrlCase> cases = {
        // The opener would get what comes before the NUL, or a URL of other
        // meaning.
        {1, QStringLiteral("https://example.com/a") + QChar(0) + QStringLiteral("b"), {}, control, true},
        {2, QJsonObject{{"url", "https://example.com/a\tb"}}, {}, control, true},
        {3, QStringLiteral("https://example.com/") + QChar(0x85), {}, control, true},
        {4, QJsonObject{{"href", "https://example.com/\x7F"}}, {}, control, true},
        // "attach" names a file for mail programs to send.
        {5, "mailto:ann@example.com?subject=Hi&attach=%2Fetc%2Fpasswd&BODY=x&cc=bob@example.com&x-mailer=1",
         "mailto:ann@example.com?subject=Hi&BODY=x&cc=bob@example.com", SuccessReply, false},
        {6, "MAILTO:ann@example.com?Attach=/etc/passwd&attachment=/etc/shadow", "mailto:ann@example.com", SuccessReply,
         false},
        {7, "mailto:?to=ann@example.com&In-Reply-To=id@example.com&bcc=c@example.com",
         "mailto:?to=ann@example.com&In-Reply-To=id@example.com&bcc=c@example.com", SuccessReply, false},
    };
    const UrlRecorder desktop({"https", "mailto"});
    runCases(cases, desktop);
    EXPECT_EQ(desktop.opened,
              (QStringList{"mailto:ann@example.com?subject=Hi&BODY=x&cc=bob@example.com", "mailto:ann@example.com",
                           "mailto:?to=ann@example.com&In-Reply-To=id@example.com&bcc=c@example.com"}));
    QStringList expected;
    for (const UrlCase& c : cases)
        expected.append(QStringLiteral("%1 %2 %3").arg(c.nack ? "Nack" : "Response").arg(c.number).arg(c.reply));
    QStringList got = answers();
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
}

TEST_F(UrlTest, AFewUrlsASecondAreOpenedAndTheRestRefused)
{
    // Each request starts programs on the desktop: a handful at once and a
    // handful waiting for their turn, whatever the server asks for.
    std::vector<UrlCase> cases;
    for (int number = 1; number <= 20; ++number)
        cases.push_back({number, QStringLiteral("https://example.com/%1").arg(number), {}, {}, false});
    const UrlRecorder desktop({"https"});
    startCases(cases);
    ASSERT_TRUE(waitFor([this] { return answers().size() == 20; }));

    const int opened = clientComm("Response").size();
    EXPECT_GE(opened, 4);
    EXPECT_LE(opened, 8);
    // The first ones are opened, in their order; the others refused at once.
    QStringList expected;
    for (int number = 1; number <= 20; ++number)
        expected.append(number <= opened ? QStringLiteral("Response %1 %2").arg(number).arg(SuccessReply)
                                         : QStringLiteral("Nack %1 %2").arg(number).arg(FailedReason));
    QStringList got = answers();
    std::sort(got.begin(), got.end(), [](const QString& a, const QString& b) {
        return a.section(' ', 1, 1).toInt() < b.section(' ', 1, 1).toInt();
    });
    EXPECT_EQ(got, expected);
    ASSERT_EQ(desktop.opened.size(), opened);
    for (int i = 0; i < opened; ++i)
        EXPECT_EQ(desktop.opened[i], QStringLiteral("https://example.com/%1").arg(i + 1));
}

TEST_F(UrlTest, DesktopThatCannotOpenTheUrlIsReported)
{
    // The handler names no method there is: opening fails.
    const UrlRecorder desktop({"https"}, "noSuchMethod");
    runCases({{1, "https://example.com/", {}, FailedReason, true}}, desktop);
    EXPECT_EQ(answers(), QStringList{"Nack 1 " + FailedReason});
}

}  // namespace
