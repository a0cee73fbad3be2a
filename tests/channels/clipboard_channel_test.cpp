// The clipboard channel on a system without a primary selection (the
// offscreen platform, whose clipboard lives in this process), against the
// test peer as the server.

#include "channels/VnClipboardChannel.h"
#include "connection/VnServerConnection.h"
#include "tests/channels/ClipboardSession.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/Transport.h"
#include "tests/support/locked_message_log.h"
#include "tests/support/resident_memory.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>

namespace {

using ChannelTest::ClipboardSessionTest;

QClipboard& clipboard()
{
    return *QGuiApplication::clipboard();
}

class ClipboardWithoutSelection : public ClipboardSessionTest {
protected:
    void SetUp() override
    {
        ClipboardSessionTest::SetUp();
        ASSERT_FALSE(clipboard().supportsSelection());
        clipboard().clear();
    }
};

TEST_F(ClipboardWithoutSelection, TheClientOffersBothDirectionsAndAnswersTheServersCapabilities)
{
    startClipboardSession({});
    EXPECT_EQ(clipboardLog(), (QStringList{"Capabilities 01 02", "Settings", "Formats 0 []"}));
    // A second grant runs the answer again.
    grant({});
    EXPECT_EQ(settledLogFrom(1), (QStringList{"Settings", "Formats 0 []", "Settings", "Formats 0 []"}));
}

TEST_F(ClipboardWithoutSelection, PlainTextTravelsBothWays)
{
    startClipboardSession({"01", "02"});
    int from = clipboardLog().size();

    // A local copy is announced for the clipboard and, standing in for the
    // missing selection, for the selection too; the text goes only on request.
    clipboard().setText(QString::fromUtf8("local na\xC3\xAFve text"));
    serverSendsDataRequest(0);
    serverSendsDataRequest(1);
    serverSendsDataRequest(0, "image/png");
    serverSendsDataRequest(0, "TEXT/PLAIN");
    serverSendsDataRequest(7);
    EXPECT_EQ(settledLogFrom(from), (QStringList{
                                        "Formats 0 [text/plain]",
                                        "Formats 1 [text/plain]",
                                        QString::fromUtf8("DataResponse 1 0 text/plain \"local na\xC3\xAFve text\""),
                                        QString::fromUtf8("DataResponse 1 1 text/plain \"local na\xC3\xAFve text\""),
                                        "DataResponse 0 0 image/png \"\"",
                                        "DataResponse 0 0 TEXT/PLAIN \"\"",
                                        "DataResponse 1 7 text/plain \"\"",
                                    }));

    // The server's text is asked for only where it offers plain text, and
    // written without being announced back.
    from = clipboardLog().size();
    serverSendsFormats(0, {"text/html"});
    serverSendsFormats(0, {"TEXT/PLAIN", "text/plain;charset=utf-8"});
    serverSendsFormats(0, {"text/html", "text/plain"});
    serverSendsData(0, QByteArray::fromHex("68C3A9E29C93"));
    EXPECT_EQ(settledLogFrom(from), QStringList{"DataRequest 0 text/plain"});
    EXPECT_EQ(clipboard().text(), QString::fromUtf8("h\xC3\xA9\xE2\x9C\x93"));
}

TEST_F(ClipboardWithoutSelection, TheServersDataIsTakenAsPlainTextOnly)
{
    startClipboardSession({"01", "02"});
    const struct {
        const char* what;
        QByteArray data;
        QString format;
        int status;
        QString expected;
    } cases[] = {
        {"text", "hello", "text/plain", 1, "hello"},
        {"text up to its first NUL", QByteArray("abc\0def", 7), "text/plain", 1, "abc"},
        {"trailing NULs", QByteArray("xyz\0\0\0", 6), "text/plain", 1, "xyz"},
        {"another format", "<b>bold</b>", "text/html", 1, "xyz"},
        {"the format in capitals", "shout", "TEXT/PLAIN", 1, "xyz"},
        // Only a success brings text: a failed request keeps what was copied.
        {"a status that says no data", "not taken", "text/plain", 0, "xyz"},
        {"a status nobody defined", "not taken", "text/plain", 2, "xyz"},
        {"the highest status", "not taken", "text/plain", 255, "xyz"},
        {"no data", "", "text/plain", 1, ""},
        {"bytes that are not UTF-8", QByteArray::fromHex("61FF62"), "text/plain", 1,
         QString::fromUtf8("a\xEF\xBF\xBD"
                           "b")},
        {"a command line", "$(rm -rf ~); `reboot`", "text/plain", 1, "$(rm -rf ~); `reboot`"},
    };
    const int from = clipboardLog().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serverSendsData(0, c.data, c.format, c.status);
        ASSERT_TRUE(settle());
        EXPECT_EQ(clipboard().text(), c.expected);
    }
    // None of these writes was announced back.
    EXPECT_FALSE(clipboardLog().mid(from).contains("Formats 0 [text/plain]"));
}

TEST_F(ClipboardWithoutSelection, TheSelectionGoesToTheClipboardWhileThePrimarySelectionIsHandled)
{
    startClipboardSession({"01", "02"});
    ASSERT_TRUE(master->handlePrimarySelection());
    int from = clipboardLog().size();
    serverSendsFormats(1, {"text/plain"});
    serverSendsData(1, "selected on the server");
    EXPECT_EQ(settledLogFrom(from), QStringList{"DataRequest 1 text/plain"});
    EXPECT_EQ(clipboard().text(), "selected on the server");

    master->setHandlePrimarySelection(false);
    from = clipboardLog().size();
    serverSendsFormats(1, {"text/plain"});
    serverSendsData(1, "not taken");
    serverSendsData(2, "nor this");
    EXPECT_EQ(settledLogFrom(from), QStringList{});
    EXPECT_EQ(clipboard().text(), "selected on the server");

    master->setHandlePrimarySelection(true);
    serverSendsData(1, "taken again");
    ASSERT_TRUE(settle());
    EXPECT_EQ(clipboard().text(), "taken again");
}

// Each case a session of its own: the server grants these, then offers
// text, asks for text, and the user copies something.
TEST_F(ClipboardWithoutSelection, OnlyTheGrantedDirectionsMove)
{
    const struct {
        const char* what;
        QStringList capabilities;
        bool takes;   // the server's text reaches the clipboard
        bool offers;  // local text is announced and given
    } cases[] = {
        {"none", {}, false, false},
        {"server to client", {"01"}, true, false},
        {"client to server", {"02"}, false, true},
        {"only the first byte counts", {"01 07", "03 02"}, true, false},
        {"an empty blob grants nothing", {"", "02"}, false, true},
        {"both", {"02", "01"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startClipboardSession(c.capabilities);
        clipboard().setText("before");
        ASSERT_TRUE(settle());
        const int from = clipboardLog().size();
        serverSendsFormats(0, {"text/plain"});
        serverSendsData(0, "from the server");
        ASSERT_TRUE(settle());
        EXPECT_EQ(clipboard().text(), c.takes ? "from the server" : "before");
        clipboard().setText("copied here");
        serverSendsDataRequest(0);

        QStringList expected;
        if (c.takes)
            expected << "DataRequest 0 text/plain";
        if (c.offers)
            expected << "Formats 0 [text/plain]"
                     << "Formats 1 [text/plain]"
                     << "DataResponse 1 0 text/plain \"copied here\"";
        EXPECT_EQ(settledLogFrom(from), expected);
        master.reset();
        server.reset();
    }
}

TEST_F(ClipboardWithoutSelection, NothingMovesBeforeTheServersCapabilities)
{
    startPeer();
    startSession();
    ASSERT_TRUE(waitForChannelFrames("clipboard", "Capabilities", 1));
    clipboard().setText("too early");
    serverSendsFormats(0, {"text/plain"});
    serverSendsDataRequest(0);
    serverSendsData(0, "also too early");
    EXPECT_EQ(settledLogFrom(0), QStringList{"Capabilities 01 02"});
    EXPECT_EQ(clipboard().text(), "too early");

    // Granted later, a second grant keeps what the first gave.
    grant({"02"});
    grant({"01"});
    const int from = clipboardLog().size();
    serverSendsDataRequest(0);
    serverSendsFormats(0, {"text/plain"});
    EXPECT_EQ(settledLogFrom(from),
              (QStringList{"DataResponse 1 0 text/plain \"too early\"", "DataRequest 0 text/plain"}));
}

// However fast requests come, each gets an answer of its own, with the text
// as it is when its answer is made.
TEST_F(ClipboardWithoutSelection, EachRequestGetsAnAnswerOfItsOwn)
{
    startClipboardSession({"01", "02"});
    clipboard().setText("first");
    const int from = clipboardLog().size();
    serverSendsDataRequest(0);
    ASSERT_TRUE(settle());
    clipboard().setText("second");
    for (int i = 0; i < 20; ++i)
        serverSendsDataRequest(0);
    // The answers after the first may go out after the settling's marker.
    ASSERT_TRUE(waitFor([&] { return clipboardLog().mid(from).filter("DataResponse").size() >= 21; }));
    QStringList expected{"DataResponse 1 0 text/plain \"first\""};
    for (int i = 0; i < 20; ++i)
        expected << "DataResponse 1 0 text/plain \"second\"";
    EXPECT_EQ(settledLogFrom(from).filter("DataResponse"), expected);
}

// Requests that come while the answer to an earlier one waits to be sent
// are answered in their turn, each once the answer before it has gone, with
// the text as it is then: three requests, three answers, in their order.
TEST_F(ClipboardWithoutSelection, RequestsWhileALargeAnswerWaitsAreEachAnsweredInTurnWithTheTextOfTheirTurn)
{
    for (const int selector : {0, 1}) {
        SCOPED_TRACE(selector);
        // The server's socket takes little, and this much text fills what the
        // sockets between hold many times over.
        startClipboardSession({"01", "02"}, R"({"receiveBuffer": 262144})", "tcp");
        const QString large(12 << 20, QLatin1Char('a'));
        clipboard().setText(large);
        const int from = clipboardLog().size();
        ASSERT_TRUE(server->sessions().first()->transport().stopReading());
        serverSendsDataRequest(selector);
        ASSERT_TRUE(clipboardHandled());
        clipboard().setText("second");
        serverSendsDataRequest(selector);
        serverSendsDataRequest(selector);
        ASSERT_TRUE(clipboardHandled());

        // Heard after the channel, which connected first: the second answer is
        // made before the text changes again, the third after.
        QObject context;
        int marks = 0;
        QObject::connect(master->serverConnection(), &VnServerConnection::markWritten, &context, [&] {
            if (++marks == 1)
                clipboard().setText("third");
        });
        ASSERT_TRUE(server->sessions().first()->transport().resumeReading());
        ASSERT_TRUE(waitForChannelFrames("clipboard", "DataResponse", 3));
        const QStringList answers = settledLogFrom(from).filter("DataResponse");
        const QString answer = QStringLiteral("DataResponse 1 %1 text/plain \"%2\"").arg(selector);
        ASSERT_EQ(answers.size(), 3);
        EXPECT_TRUE(answers[0] == answer.arg(large)) << answers[0].left(80).toStdString();
        EXPECT_EQ(answers.mid(1), (QStringList{answer.arg("second"), answer.arg("third")}));
        master.reset();
        server.reset();
    }
}

// Requests for every kind of answer (text of the clipboard and of the
// selection, another format, another selector) while a large answer waits:
// each answer leaves in the order of its request, and each is made only once
// the one before it has gone, with the text as it is then.
TEST_F(ClipboardWithoutSelection, MixedRequestsWhileALargeAnswerWaitsAreAnsweredInTheirOrder)
{
    startClipboardSession({"01", "02"}, R"({"receiveBuffer": 262144})", "tcp");
    const QString large(12 << 20, QLatin1Char('a'));
    clipboard().setText(large);
    const int from = clipboardLog().size();
    ASSERT_TRUE(server->sessions().first()->transport().stopReading());
    serverSendsDataRequest(0);
    ASSERT_TRUE(clipboardHandled());
    const struct {
        int clipboard;
        QString format;
        QString answer;  // with %1 for the text of the answer's turn
    } requests[] = {
        {1, "text/plain", "DataResponse 1 1 text/plain \"%1\""},
        {0, "image/png", "DataResponse 0 0 image/png \"\""},
        {7, "text/plain", "DataResponse 1 7 text/plain \"\""},
        {0, "text/plain", "DataResponse 1 0 text/plain \"%1\""},
        {1, "TEXT/PLAIN", "DataResponse 0 1 TEXT/PLAIN \"\""},
        {0, "text/plain", "DataResponse 1 0 text/plain \"%1\""},
        {1, "image/png", "DataResponse 0 1 image/png \"\""},
        {1, "text/plain", "DataResponse 1 1 text/plain \"%1\""},
    };
    for (const auto& request : requests)
        serverSendsDataRequest(request.clipboard, request.format);
    ASSERT_TRUE(clipboardHandled());

    // Heard after the channel, which connected first: once the answer before
    // the nth has gone and the nth is made, the text becomes the one of the
    // answer after it.
    const auto turn = [](int answer) { return QStringLiteral("text of answer %1").arg(answer); };
    clipboard().setText(turn(2));
    QObject context;
    int marks = 0;
    QObject::connect(master->serverConnection(), &VnServerConnection::markWritten, &context,
                     [&] { clipboard().setText(turn(++marks + 2)); });
    ASSERT_TRUE(server->sessions().first()->transport().resumeReading());
    // Each answer is made only once the one before it has gone: the wait
    // lasts while they keep coming.
    const int count = int(std::size(requests)) + 1;
    const auto answered = [&] { return int(channelFrames("clipboard", "DataResponse").size()); };
    for (int seen = -1; answered() < count && answered() != seen;) {
        seen = answered();
        waitFor([&] { return answered() > seen; });
    }
    ASSERT_EQ(answered(), count);
    const QStringList answers = settledLogFrom(from).filter("DataResponse");
    ASSERT_EQ(answers.size(), count);
    EXPECT_TRUE(answers[0] == QStringLiteral("DataResponse 1 0 text/plain \"%1\"").arg(large))
        << answers[0].left(80).toStdString();
    QStringList expected;
    for (std::size_t i = 0; i < std::size(requests); ++i)
        expected << QString(requests[i].answer).replace("%1", turn(int(i) + 2));
    // A large text shown by its start and its length.
    const auto shown = [](QStringList lines) {
        for (QString& line : lines) {
            if (line.size() > 100)
                line = QStringLiteral("%1... (%2 characters)").arg(line.left(60)).arg(line.size());
        }
        return lines.join('\n').toStdString();
    };
    EXPECT_EQ(shown(answers.mid(1)), shown(expected));
}

// A server that stops reading and asks for a large clipboard again and
// again: the client holds one answer, the requests after it wait their turn,
// and the session ends once the time limit passes with nothing of it taken.
TEST_F(ClipboardWithoutSelection, AServerThatStopsReadingCostsOneAnswerAndEndsTheSessionInTime)
{
    startClipboardSession({"01", "02"}, R"({"receiveBuffer": 262144})");
    QVector<std::pair<QString, int>> ends;
    QObject::connect(master.get(), &RdpMaster::finished, master.get(), [&](const QString& message, uchar level) {
        ends.append({message, level});
    });
    master->serverConnection()->setWriteTimeLimit(std::chrono::milliseconds(1000));
    clipboard().setText(QString(10 << 20, QLatin1Char('x')));
    const TestSupport::PeakResidentGrowth growth;

    ASSERT_TRUE(server->sessions().first()->transport().stopReading());
    for (int i = 0; i < 100; ++i)
        serverSendsDataRequest(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.isEmpty(); }, 60000));
    EXPECT_EQ(ends.first().first, "The server has taken none of the client's data for 1 seconds");
    EXPECT_EQ(ends.first().second, 11);
    // One answer of 10 MB, with the copies of it on the way: far from the
    // gigabyte that an answer a request would hold.
    if (growth.measures()) {
        EXPECT_LT(growth.kb(), 150 * 1024) << "peak resident memory grew by " << growth.kb() / 1024 << " MB";
    }
}

// Text past the bound is not sent at all (a cut text could paste half a
// command): the server gets no data, and the log says why.
TEST_F(ClipboardWithoutSelection, TextPastTheBoundIsAnsweredAsNoData)
{
    startClipboardSession({"01", "02"});
    const TestSupport::LockedMessageLog log;
    clipboard().setText(QString(VnClipboardChannel::LargestText + 1, QLatin1Char('x')));
    const int from = clipboardLog().size();
    serverSendsDataRequest(0);
    EXPECT_EQ(settledLogFrom(from).filter("DataResponse"), QStringList{"DataResponse 0 0 text/plain \"\""});
    EXPECT_EQ(log.lines().filter("more than the 16777216 the session sends").size(), 1)
        << log.lines().join("\n").toStdString();
}

}  // namespace
