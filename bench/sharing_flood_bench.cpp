// How quickly the GUI thread answers while the server floods the session with
// participant lists: the test peer, on a thread of its own, sends a list of
// 10,000 participants every 100 ms to a real session (rootless, on the
// offscreen platform), and a prober thread posts a call to the GUI thread
// every 10 ms and notes how long each waited. The reference is the same flood
// with the sharing panel closed, in the same run: what the controller and the
// channel cost by themselves.
#include "session/RdpInstance.h"
#include "tests/peer/ClientCommFrames.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioFile.h"
#include "windows/RdpSharingWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Participants = 10000;
constexpr int ListIntervalMs = 100;
constexpr int Lists = 50;
constexpr int ProbeIntervalMs = 10;
// A run that has not settled by then is reported as failed.
constexpr int GiveUpMs = 180000;

QJsonObject participant(int index, bool renamed)
{
    const QString id = QStringLiteral("p%1").arg(index, 5, 10, QLatin1Char('0'));
    return {{"client", id},
            {"role", index == 0 ? "master" : "viewer"},
            {"status", index % 7 == 0 ? "lobby" : "viewing"},
            {"name", (renamed ? QStringLiteral("Renamed %1") : QStringLiteral("Participant %1")).arg(index)},
            {"login", id},
            {"version", "1.0"}};
}

QByteArray shareMessage(const char* method, const QJsonObject& params)
{
    return QJsonDocument(QJsonObject{{"method", method}, {"params", params}}).toJson(QJsonDocument::Compact);
}

// The server side, living on its own thread so that a busy GUI thread cannot
// slow the flood down.
class FloodServer : public QObject {
public:
    explicit FloodServer(bool changing) : changing(changing)
    {
        for (int i = 0; i < Participants; ++i)
            clients.append(participant(i, false));
    }

    // On the server's thread.
    QUrl start()
    {
        Peer::PeerConfig config;
        QString error;
        const bool loaded = Peer::loadScenarioFile(R"({"steps": [
            {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
            {"step": "cc-settings", "types": ["vn-share"]}]})",
                                                   config, &error);
        server = std::make_unique<Peer::PeerServer>(config);
        server->recorder().setKeepRecords(false);
        if (!loaded || !server->listenWebSocket(0, &error))
            return {};
        connect(server.get(), &Peer::PeerServer::sessionStarted, this, [this](Peer::PeerSession* session) {
            connect(session, &Peer::PeerSession::scenarioFinished, this, [this, session] { flood(session); });
        });
        return server->url(QStringLiteral("ws"));
    }

    void stop() { server.reset(); }

    std::atomic<int> sent{0};
    std::atomic<bool> finished{false};

private:
    void flood(Peer::PeerSession* session)
    {
        const QPointer<Peer::PeerSession> guarded(session);
        send(session, shareMessage("me-notify", {{"me", participant(0, false)}}));
        auto* const timer = new QTimer(this);
        timer->setInterval(ListIntervalMs);
        connect(timer, &QTimer::timeout, this, [this, timer, guarded] {
            if (!guarded || sent >= Lists) {
                timer->stop();
                finished = true;
                return;
            }
            if (changing) {
                const int index = 1 + sent % (Participants - 1);
                clients.replace(index, participant(index, sent / (Participants - 1) % 2 == 0));
            }
            send(guarded, shareMessage("client-notify", {{"clients", clients}}));
            ++sent;
        });
        timer->start();
    }

    static void send(Peer::PeerSession* session, const QByteArray& payload)
    {
        const Protocol::Byte channel = session->channelNumber(QStringLiteral("clientcomm")).value_or(0);
        session->send(Peer::encodeClientCommMessage(channel, 0, QStringLiteral("vn-share"), payload),
                      {{"message", "ClientCommMessage"}});
    }

    bool changing;
    QJsonArray clients;
    std::unique_ptr<Peer::PeerServer> server;
};

// Posts a call to the GUI thread every few milliseconds and keeps how long
// each one waited there.
class Prober {
public:
    Prober()
        : thread([this] {
            while (!stopping) {
                const Clock::time_point posted = Clock::now();
                QMetaObject::invokeMethod(
                    qApp,
                    [this, posted] {
                        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(ProbeIntervalMs));
            }
        })
    {
    }
    ~Prober()
    {
        stopping = true;
        thread.join();
    }

    // GUI thread only.
    std::vector<double> waits;

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Turns the GUI thread's event loop until the condition holds or the run has
// taken too long.
bool spinUntil(const std::function<bool()>& condition, const QElapsedTimer& started)
{
    // Wakes the loop now and then, without keeping the thread busy.
    QTimer tick;
    tick.start(50);
    while (!condition()) {
        if (started.elapsed() > GiveUpMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Args: panel open (0/1), lists that change one participant each time (0/1).
void BM_ParticipantListFlood(benchmark::State& state)
{
    const bool panelOpen = state.range(0) != 0;
    const bool changing = state.range(1) != 0;
    for (auto _ : state) {
        QThread serverThread;
        serverThread.start();
        FloodServer server(changing);
        server.moveToThread(&serverThread);
        QUrl url;
        QMetaObject::invokeMethod(
            &server, [&] { url = server.start(); }, Qt::BlockingQueuedConnection);
        if (url.isEmpty()) {
            state.SkipWithError("the test peer does not listen");
            break;
        }

        QElapsedTimer started;
        started.start();
        auto instance = std::make_unique<RdpInstance>(nullptr);
        int listsHandled = 0;
        QObject::connect(instance.get(), &RdpInstance::clientsChanged, [&] { ++listsHandled; });
        std::unique_ptr<RdpSharingWidget> panel;
        if (panelOpen) {
            panel = std::make_unique<RdpSharingWidget>(instance.get(), nullptr);
            panel->show();
        }
        instance->startRunning(QNetworkRequest(url), QNetworkProxy(QNetworkProxy::NoProxy), QStringLiteral("bench"),
                               QStringLiteral("bench"), QStringLiteral("rootless"), QStringLiteral("Flood"), false,
                               {{QStringLiteral("RealHost"), QStringLiteral("bench")}});
        const bool flooding = spinUntil([&] { return server.sent > 0; }, started);

        double afterStopMs = 0;
        std::vector<double> waits;
        bool settled = false;
        {
            const Prober prober;
            settled = flooding && spinUntil([&] { return server.finished.load(); }, started);
            // What the GUI thread still had to do once the server had stopped:
            // how long a call posted then waits.
            const Clock::time_point stopped = Clock::now();
            bool reached = false;
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    reached = true;
                    afterStopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
                },
                Qt::QueuedConnection);
            settled = settled && spinUntil([&] { return reached; }, started);
            // Whatever the channel posted behind that call.
            QCoreApplication::processEvents();
            waits = prober.waits;
        }
        const int rows = instance->clients().size();
        panel.reset();
        instance.reset();
        QMetaObject::invokeMethod(
            &server, [&] { server.stop(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!settled) {
            state.SkipWithError("the session did not settle in time");
            break;
        }

        const double worst = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
        state.SetIterationTime(worst / 1000);
        state.counters["wait_p50_ms"] = percentile(waits, 0.5);
        state.counters["wait_p99_ms"] = percentile(waits, 0.99);
        state.counters["wait_max_ms"] = worst;
        state.counters["after_stop_ms"] = afterStopMs;
        state.counters["lists_sent"] = server.sent.load();
        state.counters["lists_handled"] = listsHandled;
        state.counters["rows"] = rows;
    }
}

BENCHMARK(BM_ParticipantListFlood)
    ->ArgNames({"panel", "changing"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // No display needed, and the preferences of this run go with it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    // The session's own chatter would drown the table.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
    QCoreApplication::setApplicationName(QStringLiteral("Varno"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
