// Steps of the "clientcomm" channel: the types the server enables, its
// messages, and its answers to the client's own.

#include "tests/peer/ChannelSteps.h"
#include "tests/peer/ClientCommFrames.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/StepRegistry.h"

#include <QJsonDocument>

namespace Peer {

namespace {

const QString ChannelName = QStringLiteral("clientcomm");

std::uint16_t messageNumber(StepArguments& a)
{
    // 65535 is the most the 16-bit field on the wire can hold, so the cast drops nothing from a
    // number within that bound.
    return static_cast<std::uint16_t>(a.integer("number", 0, 0, 65535));
}

// "payload" as text, or a JSON object or array written compact; or "hex",
// any bytes.
QByteArray payload(StepArguments& a)
{
    // "hex" wins: when it is present, "payload" is not looked at, not even to check its type.
    if (a.has("hex"))
        return a.hex("hex");
    const QJsonValue value = a.value("payload");
    if (value.isString())
        return value.toString().toUtf8();
    // QJsonObject keeps its keys sorted, so {"b": 1, "a": 2} goes out as {"a":2,"b":1}. A scenario
    // that needs another key order or spacing has to give the payload as a string.
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A missing "payload" is allowed and gives an empty one; null, a number or a boolean is
    // reported.
    if (!value.isUndefined())
        a.fail(QStringLiteral("\"payload\" must be a string, an object or an array"));
    return QByteArray();
}

StepAction settingsStep(StepArguments& a)
{
    QStringList types;
    for (const QJsonValue& type : a.array("types")) {
        // The loop goes on after a bad entry so that every bad one is reported. toString() gives
        // an empty name for it.
        if (!type.isString())
            a.fail(QStringLiteral("\"types\" must hold strings"));
        types.append(type.toString());
    }
    // The types are copied into the encoder, which runs later and must not refer to the step's
    // arguments.
    return onChannel(ChannelName, QStringLiteral("ClientCommSettings"),
                     [=](Protocol::Byte channel) { return encodeClientCommSettings(channel, types); });
}

StepAction messageStep(StepArguments& a)
{
    const std::uint16_t number = messageNumber(a);
    const QString type = a.string("type");
    const QByteArray bytes = payload(a);
    return onChannel(ChannelName, QStringLiteral("ClientCommMessage"),
                     [=](Protocol::Byte channel) { return encodeClientCommMessage(channel, number, type, bytes); });
}

StepAction responseStep(StepArguments& a)
{
    const std::uint16_t number = messageNumber(a);
    const QByteArray bytes = payload(a);
    return onChannel(ChannelName, QStringLiteral("ClientCommResponse"),
                     [=](Protocol::Byte channel) { return encodeClientCommResponse(channel, number, bytes); });
}

StepAction nackStep(StepArguments& a)
{
    const std::uint16_t number = messageNumber(a);
    const QString reason = a.string("reason", QString());
    return onChannel(ChannelName, QStringLiteral("ClientCommNack"),
                     [=](Protocol::Byte channel) { return encodeClientCommNack(channel, number, reason); });
}

}  // namespace

// Makes the steps known under the names that scenarios use. Each function reads its arguments at
// once and returns the action that sends the frame.
void addClientCommSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("cc-settings"), settingsStep);
    registry.add(QStringLiteral("cc-message"), messageStep);
    registry.add(QStringLiteral("cc-response"), responseStep);
    registry.add(QStringLiteral("cc-nack"), nackStep);
}

}  // namespace Peer
