#pragma once

// Sessions against the project's test peer, in this process, on 127.0.0.1:
// the peer runs on the test's own event loop, the controller's connection on
// its thread, and the peer's recorder tells what the client sent.

#include "protocol/ids.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioFile.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/event_loop_wait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace SessionTest {

class PeerSessionTest : public PreferencesTest {
protected:
    void TearDown() override
    {
        server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PreferencesTest::TearDown();
    }

    // `json` as the peer's scenario files have it; "ws" or "tcp".
    void startPeer(const char* json = "{}", const QString& transport = QStringLiteral("ws"))
    {
        Peer::PeerConfig config;
        QString error;
        ASSERT_TRUE(Peer::loadScenarioFile(json, config, &error)) << error.toStdString();
        server = std::make_unique<Peer::PeerServer>(config);
        const bool listening =
            transport == QLatin1String("tcp") ? server->listenTcp(0, &error) : server->listenWebSocket(0, &error);
        ASSERT_TRUE(listening) << error.toStdString();
        url = server->url(transport);
    }

    ControllerStart sessionStart() const
    {
        ControllerStart start;
        start.url = url;
        return start;
    }

    // Wakes with the first event that may have made `condition` hold (the
    // peer's frames and the GUI thread's work come to this thread), and
    // counts only the time spent waiting (tests/support/event_loop_wait.h).
    // Objects deleted later are deleted before each look, as in
    // QTest::qWaitFor.
    static bool waitFor(const std::function<bool()>& condition)
    {
        return TestSupport::waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return condition();
            },
            WaitLimitMs);
    }

    // The frames the client sent, in order; `channel` -1 for all of them.
    QVector<QJsonObject> received(int channel = -1, int id = -1) const
    {
        QVector<QJsonObject> frames;
        for (const QJsonObject& record : server->recorder().records(QStringLiteral("in"))) {
            if ((channel < 0 || record.value(QStringLiteral("channel")).toInt() == channel) &&
                (id < 0 || record.value(QStringLiteral("id")).toInt() == id))
                frames.append(record);
        }
        return frames;
    }

    QStringList receivedHex(int channel, int id) const
    {
        QStringList frames;
        for (const QJsonObject& record : received(channel, id))
            frames.append(record.value(QStringLiteral("hex")).toString());
        return frames;
    }

    // The payloads of the client's client-comm messages (not its answers),
    // in order.
    QStringList clientCommPayloads() const
    {
        QStringList payloads;
        for (const QJsonObject& record : server->recorder().records(QStringLiteral("in"))) {
            const QJsonObject summary = record.value(QStringLiteral("summary")).toObject();
            if (summary.value(QStringLiteral("channelName")) == QLatin1String("clientcomm") &&
                summary.value(QStringLiteral("message")) == QLatin1String("Message"))
                payloads << summary.value(QStringLiteral("payload")).toString();
        }
        return payloads;
    }

    // The names of the channels the client asked for, in order.
    QStringList channelRequests() const
    {
        QStringList names;
        for (const QJsonObject& record : received(0, ChannelOpenRequestId))
            names.append(record.value(QStringLiteral("summary")).toObject().value(QStringLiteral("name")).toString());
        return names;
    }

    // The client's own settings reach the peer first, the last of them the
    // high-quality upgrades setting.
    bool waitForMainSequence() const
    {
        return waitFor([this] { return receivedHex(0, SettingsId).size() >= MainSequenceSettings; });
    }

    bool waitForChannels(int count) const
    {
        return waitFor([this, count] { return server->sessions().size() == 1 && openChannelCount() >= count; });
    }

    int openChannelCount() const
    {
        int count = 0;
        for (const QJsonObject& record : server->recorder().records(QStringLiteral("out"))) {
            if (record.value(QStringLiteral("channel")).toInt() == 0 &&
                record.value(QStringLiteral("id")).toInt() == ChannelOpenId)
                ++count;
        }
        return count;
    }

    static constexpr int SettingsId = Protocol::ControlId::Settings;
    static constexpr int ChannelOpenRequestId = Protocol::ControlId::ChannelOpenRequest;
    static constexpr int ChannelOpenId = Protocol::ControlId::ChannelOpen;
    static constexpr int SurfaceFrameAckId = Protocol::ControlId::SurfaceFrameAck;
    static constexpr int MainSequenceSettings = 9;

    std::unique_ptr<Peer::PeerServer> server;
    QUrl url;
};

}  // namespace SessionTest
