/*
 * Helps the channel steps in two phases. While a step is built, forEachEntry and hexBlobs check
 * nested arguments and report problems through StepArguments. onChannel then wraps an encoder in
 * an action that looks up the channel number only when it runs.
 */
#include "tests/peer/ChannelSteps.h"

#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioContext.h"

#include <QJsonObject>

namespace Peer {

StepAction onChannel(const QString& channel, const QString& message, std::function<Frame(Protocol::Byte)> encode)
{
    return [=](ScenarioContext& c) {
        const auto number = c.session().channelNumber(channel);
        if (!number)
            return c.fail(QStringLiteral("channel %1 is not open").arg(channel));
        c.send(encode(*number), message);
    };
}

void forEachEntry(StepArguments& a, const char* key, const std::function<void(StepArguments&)>& read)
{
    const QJsonArray entries = a.array(key);
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].isObject()) {
            a.fail(QStringLiteral("\"%1\" entry %2 must be an object").arg(QLatin1String(key)).arg(i + 1));
            continue;
        }
        // The entry collects problems of its own, so they are copied to the step afterwards, with
        // a position counted from 1: index 0 is reported as entry 1.
        StepArguments entry(entries[i].toObject(), a.build());
        read(entry);
        for (const QString& problem : entry.problems())
            a.fail(QStringLiteral("\"%1\" entry %2: %3").arg(QLatin1String(key)).arg(i + 1).arg(problem));
    }
}

std::list<Protocol::Blob> hexBlobs(StepArguments& a, const char* key)
{
    std::list<Protocol::Blob> blobs;
    for (const QJsonValue& item : a.array(key)) {
        QByteArray bytes;
        if (!item.isString() || !StepArguments::parseHex(item.toString(), bytes)) {
            a.fail(QStringLiteral("\"%1\" must hold hex texts").arg(QLatin1String(key)));
            // One bad item also drops the blobs read before it: the caller gets an empty list and
            // a single report.
            return {};
        }
        blobs.emplace_back(bytes.begin(), bytes.end());
    }
    return blobs;
}

}  // namespace Peer
