// The diagnostics channel against the test peer as the server: a round of
// counters gives one text of lines and the increase of every timer since the
// round before; the controller logs the text and feeds the graph.

#include "channels/VnDiagnosticsChannel.h"
#include "tests/channels/ChannelSession.h"
#include "windows/VnDiagnosticsWindow.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using ChannelTest::ChannelSessionTest;

struct Round {
    QString text;
    QMap<QString, double> deltas;
    bool onChannelThread = false;
};

// What the channel reported, taken as it signalled: the statistics on the
// connection thread, each round on the channel's own thread.
class RoundLog {
public:
    explicit RoundLog(VnDiagnosticsChannel& channel)
    {
        QObject::connect(
            &channel, &VnDiagnosticsChannel::countersFinished, &context,
            [this, &channel] {
                add(Round{channel.counters(), channel.deltaValues(), QThread::currentThread() == channel.thread()});
            },
            Qt::DirectConnection);
        QObject::connect(
            &channel, &VnDiagnosticsChannel::averageStatistics, &context,
            [this](const QString& name, double average) {
                note(QStringLiteral("average %1 %2").arg(name).arg(average));
            },
            Qt::DirectConnection);
        QObject::connect(
            &channel, &VnDiagnosticsChannel::timerStatistics, &context,
            [this](const QString& name, double average, qulonglong total) {
                note(QStringLiteral("timer %1 %2 %3").arg(name).arg(average).arg(total));
            },
            Qt::DirectConnection);
    }

    QVector<Round> rounds() const
    {
        QMutexLocker locker(&mutex);
        return kept;
    }
    QStringList statistics() const
    {
        QMutexLocker locker(&mutex);
        return values;
    }

private:
    void add(const Round& round)
    {
        QMutexLocker locker(&mutex);
        kept.append(round);
    }
    void note(const QString& line)
    {
        QMutexLocker locker(&mutex);
        values.append(line);
    }

    QObject context;
    mutable QMutex mutex;
    QVector<Round> kept;
    QStringList values;
};

class DiagnosticsChannelTest : public ChannelSessionTest {
protected:
    // Starts the session; the server plays `steps` (JSON) once the test has
    // pressed a key, by which time the log follows the channel.
    std::unique_ptr<RoundLog> startWithRounds(const QString& steps)
    {
        const QString scenario =
            QStringLiteral(R"({"steps": [{"step": "wait-for", "message": "KeyDown"}, %1]})").arg(steps);
        startPeer(scenario.toUtf8().constData());
        startSession();
        const auto channel = waitForChannel<VnDiagnosticsChannel>();
        if (!channel)
            return nullptr;
        auto log = std::make_unique<RoundLog>(*channel);
        master->sendKeyboardEvent(30, true);
        return log;
    }
};

TEST_F(DiagnosticsChannelTest, EachRoundGivesItsLinesAndTheIncreaseOfItsTimers)
{
    // Ids use all 32 bits: 0x102 and 0x202 are not 2.
    const auto log = startWithRounds(R"(
        {"step": "diagnostics-names", "names": [{"id": 1, "name": "Latency"}, {"id": 2, "name": "Encoding"},
                                                {"id": 258, "name": "Transmit"}]},
        {"step": "diagnostics-counters", "counters": [{"id": 1, "average": 1500}, {"id": 2, "average": 250, "total": 3000}]},
        {"step": "diagnostics-counters", "counters": [{"id": 2, "average": 250, "total": 5000},
                                                      {"id": 258, "average": 250, "total": 42},
                                                      {"id": 514, "average": 1, "total": 7}]},
        {"step": "diagnostics-counters", "counters": [{"id": 258, "average": 3, "total": 50}, {"id": 1, "average": 2}]},
        {"step": "diagnostics-counters", "counters": [{"id": 2, "average": 0, "total": 100}]},
        {"step": "diagnostics-counters", "counters": []},
        {"step": "diagnostics-counters", "counters": [{"id": 2, "average": 4294967295, "total": "18446744073709551615"}]}
    )");
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(waitFor([&] { return log->rounds().size() >= 6; }));
    const QVector<Round> rounds = log->rounds();
    const Round expected[] = {
        // A timer's first total is its increase.
        {"Encoding: 3000 (0.250), Latency: 1.500", {{"Encoding", 3000}}},
        {"Encoding: 5000 (0.250), Latency: 1.500, Transmit: 42 (0.250)", {{"Encoding", 2000}, {"Transmit", 42}}},
        // An average changes the text, never the increases; a timer that did
        // not come has no increase.
        {"Encoding: 5000 (0.250), Latency: 0.002, Transmit: 50 (0.003)", {{"Transmit", 8}}},
        // ... and no total to start from in the round after.
        {"Encoding: 100 (0.000), Latency: 0.002, Transmit: 50 (0.003)", {{"Encoding", 100}}},
        {"Encoding: 100 (0.000), Latency: 0.002, Transmit: 50 (0.003)", {}},
        {"Encoding: 18446744073709551615 (4294967.295), Latency: 0.002, Transmit: 50 (0.003)",
         {{"Encoding", 18446744073709551615.0}}},
    };
    ASSERT_EQ(rounds.size(), 6);
    for (int i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rounds[i].text, expected[i].text);
        EXPECT_EQ(rounds[i].deltas, expected[i].deltas);
        // Read there exactly once, however fast the rounds came.
        EXPECT_TRUE(rounds[i].onChannelThread);
    }
    EXPECT_EQ(log->statistics().mid(0, 5),
              (QStringList{"average Latency 1.5", "timer Encoding 0.25 3000", "timer Encoding 0.25 5000",
                           "timer Transmit 0.25 42", "timer Transmit 0.003 50"}));
}

TEST_F(DiagnosticsChannelTest, RoundsReachTheLogAndTheGraph)
{
    static QStringList logged;
    logged.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("varno.diagnostics.debug=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtDebugMsg && context.category == QLatin1String("varno.diagnostics"))
                logged.append(text);
        });
    const auto log = startWithRounds(R"(
        {"step": "diagnostics-names", "names": [{"id": 1, "name": "FrameCount"}, {"id": 2, "name": "FrameToFrame"},
                                                {"id": 3, "name": "Encoding"}, {"id": 4, "name": "BytesSent"}]},
        {"step": "diagnostics-counters", "counters": [{"id": 1, "average": 0, "total": 10},
                                                      {"id": 2, "average": 0, "total": 200},
                                                      {"id": 4, "average": 0, "total": 1000}]},
        {"step": "diagnostics-counters", "counters": [{"id": 1, "average": 0, "total": 30},
                                                      {"id": 2, "average": 0, "total": 600},
                                                      {"id": 3, "average": 0, "total": 80},
                                                      {"id": 4, "average": 0, "total": 5000}]},
        {"step": "diagnostics-counters", "counters": [{"id": 1, "average": 0, "total": 30}]}
    )");
    VnDiagnosticsWindow* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<VnDiagnosticsWindow*>(widget))
            window = found;
    const bool graphed = waitFor([&] { return window && logged.size() >= 3 && window->entries().size() >= 2; });
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(graphed) << (window ? window->entries().size() : -1) << " samples, " << logged.size() << " logged";
    ASSERT_TRUE(waitFor([&] { return log->rounds().size() >= 3; }));

    QStringList texts;
    for (const Round& round : log->rounds())
        texts.append(round.text);
    EXPECT_EQ(logged, texts);
    // A round without new frames makes no sample.
    ASSERT_EQ(window->entries().size(), 2);
    const VnDiagnosticsEntry& first = window->entries()[0];
    EXPECT_EQ(first.frameCount, 10);
    EXPECT_EQ(first.frameToFrame, 20);
    EXPECT_EQ(first.encoding, 0);
    EXPECT_EQ(first.bytesSent, 1000);
    const VnDiagnosticsEntry& second = window->entries()[1];
    EXPECT_EQ(second.frameCount, 20);
    EXPECT_EQ(second.frameToFrame, 20);
    EXPECT_EQ(second.encoding, 4);
    EXPECT_EQ(second.bytesSent, 4000);
    EXPECT_FALSE(window->isVisible());
}

// The channel alone, its rounds finished here while this thread takes none
// of them.
void finishRound(VnDiagnosticsChannel& channel, std::initializer_list<std::pair<const char*, std::uint64_t>> timers)
{
    for (const auto& [name, total] : timers)
        channel.gotTimerCounter(name, {250, total});
    channel.gotCountersFinished();
}

TEST(DiagnosticsRounds, RoundsNotTakenYetMergeBeyondAFew)
{
    VnDiagnosticsChannel channel("diagnostics", 4, nullptr);
    const RoundLog log(channel);
    for (std::uint64_t round = 1; round <= 40; ++round) {
        channel.gotAverageCounter("Latency", {std::uint32_t(round)});
        if (round % 2 == 0)
            finishRound(channel, {{"Encoding", 100 * round}, {"Transmit", 10 * round}});
        else
            finishRound(channel, {{"Encoding", 100 * round}});
    }
    EXPECT_TRUE(log.rounds().isEmpty());
    QCoreApplication::sendPostedEvents();
    const QVector<Round> rounds = log.rounds();
    // Sixteen wait; the later ones join the sixteenth: its lines are the
    // latest, its increases those of all the rounds it holds.
    ASSERT_EQ(rounds.size(), 16);
    EXPECT_EQ(rounds[0].text, "Encoding: 100 (0.250), Latency: 0.001");
    EXPECT_EQ(rounds[0].deltas, (QMap<QString, double>{{"Encoding", 100}}));
    EXPECT_EQ(rounds[1].deltas, (QMap<QString, double>{{"Encoding", 100}, {"Transmit", 20}}));
    EXPECT_EQ(rounds[14].deltas, (QMap<QString, double>{{"Encoding", 100}}));
    EXPECT_EQ(rounds[15].text, "Encoding: 4000 (0.250), Latency: 0.040, Transmit: 400 (0.250)");
    // Transmit comes every other round, each time afresh: 160 + 180 + ... + 400.
    EXPECT_EQ(rounds[15].deltas, (QMap<QString, double>{{"Encoding", 2500}, {"Transmit", 3640}}));
    EXPECT_EQ(channel.counters(), rounds[15].text);
}

TEST(DiagnosticsRounds, TheTextKeepsTheLinesOfAsManyCountersAsTheServerMayName)
{
    VnDiagnosticsChannel channel("diagnostics", 4, nullptr);
    // A server that renames its counters round after round.
    for (std::size_t round = 0; round < 2 * Protocol::Diagnostics::MaxCounterNames; ++round) {
        channel.gotAverageCounter("c" + std::to_string(round), {1000});
        channel.gotCountersFinished();
        QCoreApplication::sendPostedEvents();
    }
    const QStringList lines = channel.counters().split(", ");
    EXPECT_EQ(lines.size(), int(Protocol::Diagnostics::MaxCounterNames));
    EXPECT_TRUE(lines.contains("c0: 1.000"));
    EXPECT_FALSE(lines.contains("c1024: 1.000"));
}

}  // namespace

TEST_F(DiagnosticsChannelTest, TheChannelGoesWhenTheServerClosesIt)
{
    const auto log = startWithRounds(R"(
        {"step": "diagnostics-names", "names": [{"id": 1, "name": "Latency"}]},
        {"step": "diagnostics-counters", "counters": [{"id": 1, "average": 1500}]},
        {"step": "wait-for", "message": "KeyUp"},
        {"step": "channel-close", "name": "diagnostics"}
    )");
    ASSERT_NE(log, nullptr);
    std::weak_ptr<VnDiagnosticsChannel> channel = master->serverConnection()->getChannel<VnDiagnosticsChannel>();
    // The round is handled before the server closes the channel.
    ASSERT_TRUE(waitFor([&] { return log->rounds().size() == 1; }));
    master->sendKeyboardEvent(30, false);
    // Only the controller's handling of the rounds could keep it now.
    EXPECT_TRUE(waitFor([&] { return channel.expired(); }));
}
