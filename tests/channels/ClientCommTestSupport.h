#pragma once

// Helpers of the client-comm tests: sessions against the test peer that
// look at the client's frames on the channel, and the channel object alone
// with its frames kept by the test.

#include "channels/VnClientCommChannel.h"
#include "tests/session/PeerFixture.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVector>

#include <string>
#include <vector>

namespace ClientCommTest {

class ClientCommPeerTest : public SessionTest::PeerSessionTest {
protected:
    // The client's frames on the channel with this message name ("Settings",
    // "Message", "Response", "Nack"), as the peer summarised them, with the
    // frame's "hex" added.
    QVector<QJsonObject> clientComm(const QString& message) const
    {
        QVector<QJsonObject> frames;
        for (const QJsonObject& record : server->recorder().records(QStringLiteral("in"))) {
            QJsonObject summary = record.value(QStringLiteral("summary")).toObject();
            if (summary.value(QStringLiteral("channelName")) == QLatin1String("clientcomm") &&
                summary.value(QStringLiteral("message")) == message) {
                summary.insert(QStringLiteral("hex"), record.value(QStringLiteral("hex")));
                frames.append(summary);
            }
        }
        return frames;
    }

    // Whether the client has refused a message with this number.
    bool refused(int number) const
    {
        for (const QJsonObject& nack : clientComm(QStringLiteral("Nack"))) {
            if (nack.value(QStringLiteral("number")).toInt() == number)
                return true;
        }
        return false;
    }

    // Rootless: no desktop window, and the channel is number 5, after
    // "multiwindow".
    SessionTest::ControllerStart rootlessStart() const
    {
        SessionTest::ControllerStart start = sessionStart();
        start.geometry = QStringLiteral("rootless");
        return start;
    }
};

// The channel's own reason for a numbered message of a type nobody handles.
inline const QString RefusalReason =
    QStringLiteral(R"({ "error":{"name":"refused", "message":"No listener for type"}})");

// The channel object with what it sends and reports kept here instead of
// going to a connection.
class RecordingClientComm : public VnClientCommChannel {
public:
    RecordingClientComm(RdpMaster* master, std::vector<std::vector<char>>& frames)
        : VnClientCommChannel("clientcomm", 7, master), frames(frames)
    {
    }

    void sendBytes(std::vector<char> frame) override { frames.push_back(std::move(frame)); }
    void handleError(std::string text, Protocol::Byte) override { errors.push_back(std::move(text)); }

    std::vector<std::string> errors;

private:
    std::vector<std::vector<char>>& frames;
};

}  // namespace ClientCommTest
