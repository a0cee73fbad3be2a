// Steps of the session itself: settings, disconnect, channels, raw frames,
// and waiting for what the client does.

#include "protocol/frame_stream.h"
#include "tests/peer/BlobSpecs.h"
#include "tests/peer/ControlFrames.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/StepRegistry.h"
#include "tests/peer/Transport.h"

#include <QJsonArray>

namespace Peer {

using namespace Protocol;

namespace {

// The arguments are read once, at load. The action keeps copies because `a` is gone by the time it
// runs, and a repeat may run it many times.
StepAction disconnectStep(StepArguments& a)
{
    const QString text = a.string("text", QString());
    const auto level = static_cast<Byte>(a.integer("level", 255, 0, 255));
    const bool close = a.boolean("close", true);
    return [=](ScenarioContext& c) {
        c.send(encodeDisconnect(text.toUtf8().toStdString(), level), QStringLiteral("Disconnect"));
        // With "close": false the connection stays up after the message, which leaves the closing
        // to the client; a wait-close step can then wait for that.
        if (close)
            c.session().transport().close();
    };
}

StepAction settingsStep(StepArguments& a)
{
    std::list<Blob> settings;
    QString error;
    // A bad blob is reported through `a`, so it shows at load. An action is returned all the same,
    // as the factories do throughout, so that the remaining steps are checked too.
    if (!parseSettings(a.array("settings"), settings, &error))
        a.fail(QStringLiteral("\"settings\" %1").arg(error));
    return [=](ScenarioContext& c) { c.send(encodeSettings(settings), QStringLiteral("Settings")); };
}

// A ChannelOpen whether or not the client asked for it.
StepAction channelOpenStep(StepArguments& a)
{
    const QString name = a.string("name");
    // The three-argument integer() makes "number" required, while "result" falls back to 1.
    const auto number = static_cast<Byte>(a.integer("number", 0, 255));
    const auto result = static_cast<Byte>(a.integer("result", 1, 0, 255));
    return [=](ScenarioContext& c) { c.session().sendChannelOpen(name, result, number); };
}

StepAction channelCloseStep(StepArguments& a)
{
    const QString name = a.string("name", QString());
    // -1 stands for "not given". It lies outside 0 to 255, so a scenario that writes -1 itself
    // gets a range problem.
    const int number = static_cast<int>(a.integer("number", -1, 0, 255));
    // True when both or neither are given: no name and -1 compares true with true, "x" and 3
    // compares false with false. Exactly one of them passes.
    if (name.isEmpty() == (number < 0))
        a.fail(QStringLiteral("give the channel's \"name\" or its \"number\""));
    return [=](ScenarioContext& c) {
        // A name is resolved when the step runs, because the channel's number is known only once
        // it is open.
        const auto open =
            name.isEmpty() ? std::optional<Byte>(static_cast<Byte>(number)) : c.session().channelNumber(name);
        if (!open || !c.session().closeChannel(*open))
            c.fail(QStringLiteral("no such channel is open"));
    };
}

// The whole frame in hex, or with "channel" the frame after the number of
// the open channel of that name. A large frame of many alike items is
// "hex", then the "fill" bytes "times" times, then the "tail" bytes.
StepAction rawStep(StepArguments& a)
{
    // "hex" must be present but may be empty, for a frame made of "fill" alone.
    QByteArray bytes = a.hex("hex");
    // Either member calls for the other: the getters below report the one that is missing.
    if (a.has("fill") || a.has("times")) {
        const QByteArray fill = a.hex("fill");
        const qint64 times = a.integer("times", 0, Protocol::LargestFrame);
        // Dividing the room that is left avoids a product that could overflow. With room for 10
        // bytes and a fill of 4, 10 / 4 is 2, so 2 times passes and 3 times (12 bytes) is refused.
        // The isEmpty() test keeps the divisor from being 0.
        if (!fill.isEmpty() && times > (Protocol::LargestFrame - bytes.size()) / fill.size())
            a.fail(QStringLiteral("\"fill\" \"times\" make a frame larger than any may be"));
        else
            bytes += fill.repeated(int(times));
    }
    if (a.has("tail"))
        bytes += a.hex("tail");
    const QString channel = a.string("channel", QString());
    return [=](ScenarioContext& c) {
        // A fresh copy for each run: the captured bytes must stay without the channel number, or a
        // repeat would put one more in front every round.
        QByteArray frame = bytes;
        if (!channel.isEmpty()) {
            const auto number = c.session().channelNumber(channel);
            if (!number)
                return c.fail(QStringLiteral("channel %1 is not open").arg(channel));
            // The first byte of a frame is its channel: "0A 05" on channel 3 goes out as 03 0A 05.
            frame.prepend(static_cast<char>(*number));
        }
        c.send(Frame(frame.begin(), frame.end()), QStringLiteral("raw"));
    };
}

StepAction waitStep(StepArguments& a)
{
    const int ms = static_cast<int>(a.integer("ms", 0, MaximumStepTimeoutMs));
    return [=](ScenarioContext& c) { c.sleep(ms); };
}

// Waits for a frame from the client: on the control channel unless
// "channel" names an open channel, with the message
// id "id" or the recorded "message" name, and with every member of
// "summary" as recorded.
StepAction waitForStep(StepArguments& a)
{
    // A missing and an empty "channel" both turn into an empty name below, which selects the
    // control channel.
    const QJsonValue channel = a.has("channel") ? QJsonValue(a.string("channel", QString())) : QJsonValue();
    const int id = static_cast<int>(a.integer("id", -1, 0, 255));
    const QString message = a.string("message", QString());
    const QJsonObject summary = a.has("summary") ? a.object("summary") : QJsonObject();
    const int timeout = a.timeout();
    // "id" and "message" may be given together, and then both must match. "summary" alone is not
    // enough to wait for.
    if (id < 0 && message.isEmpty())
        a.fail(QStringLiteral("give the \"message\" or the \"id\" to wait for"));
    const QString what = message.isEmpty() ? QStringLiteral("message id %1").arg(id) : message;
    return [=](ScenarioContext& c) {
        const QString channelName = channel.toString();
        const FrameMatcher matches = [=](const ReceivedFrame& frame) {
            // The control channel is told by its number 0, a named one by the name recorded with
            // the frame, so the session need not be asked.
            if (channelName.isEmpty() ? frame.channel != 0 : frame.channelName != channelName)
                return false;
            if (id >= 0 && frame.id != id)
                return false;
            if (!message.isEmpty() && frame.summary.value(QStringLiteral("message")).toString() != message)
                return false;
            // Only the members given are compared; others in the recorded summary do not matter.
            // One that the frame lacks reads as undefined and so never equals a given value.
            for (auto it = summary.begin(); it != summary.end(); ++it)
                if (frame.summary.value(it.key()) != it.value())
                    return false;
            return true;
        };
        c.waitUntil([&c, matches] { return c.takeFrame(matches); }, timeout, what);
    };
}

StepAction waitChannelStep(StepArguments& a)
{
    const QString name = a.string("name");
    const int timeout = a.timeout();
    return [=](ScenarioContext& c) {
        // The name is looked up anew at each check, since the channel may open while the step
        // waits.
        c.waitUntil([&c, name] { return c.session().channelNumber(name).has_value(); }, timeout,
                    QStringLiteral("channel %1 to open").arg(name));
    };
}

StepAction waitCloseStep(StepArguments& a)
{
    const int timeout = a.timeout();
    return [=](ScenarioContext& c) {
        c.waitUntil([&c] { return c.session().isClosed(); }, timeout, QStringLiteral("the client to close"));
    };
}

StepAction closeStep(StepArguments&)
{
    return [](ScenarioContext& c) { c.session().transport().close(); };
}

// Runs the steps of a repeat: what they send goes out without a record
// each (one event tells of the repeat), and none of them may wait.
class RepeatContext : public ScenarioContext {
public:
    explicit RepeatContext(ScenarioContext& outer) : outer(outer) {}

    PeerSession& session() override { return outer.session(); }
    // The label is dropped, as nothing is recorded for the single frame.
    void send(const Frame& frame, const QString&) override { outer.session().sendUnrecorded(frame); }
    void waitUntil(std::function<bool()>, int, const QString&) override { refuseWait(); }
    // Passed on rather than refused: looking for a frame that has already come is not a wait.
    bool takeFrame(const FrameMatcher& matches) override { return outer.takeFrame(matches); }
    void sleep(int) override { refuseWait(); }
    void fail(const QString& error) override
    {
        // Set besides telling the outer context, because repeatStep has to see the failure to stop
        // its loops.
        failed = true;
        outer.fail(error);
    }

    bool failed = false;

private:
    void refuseWait() { fail(QStringLiteral("a repeated step cannot wait")); }

    ScenarioContext& outer;
};

// "steps", "count" times over, at once: floods and frames of many updates.
StepAction repeatStep(StepArguments& a)
{
    const qint64 count = a.integer("count", 1, 10000000);
    const QJsonArray list = a.array("steps");
    std::vector<StepAction> actions;
    for (int i = 0; i < list.size(); ++i) {
        // An item that is not an object reads as an empty one, so its step name is empty too.
        const QJsonObject object = list[i].toObject();
        const QString name = object.value(QStringLiteral("step")).toString();
        // Waiting kinds are found here as well; they fail only when they run and RepeatContext
        // refuses the wait. "repeat" is found too, so repeats nest: 100 rounds of an inner 100 run
        // the inner steps 10000 times, with an inner event for each outer round.
        const StepRegistry::Kind* kind = StepRegistry::builtIn().find(name);
        if (!kind) {
            a.fail(QStringLiteral("step %1 of \"steps\": \"%2\" cannot be repeated").arg(i + 1).arg(name));
            continue;
        }
        // The nested step shares the outer build, so drawing steps inside a repeat follow the same
        // tile state. Its factory runs once, whatever the count.
        StepArguments nested(object, a.build());
        actions.push_back(kind->factory(nested));
        // Asked for only after the factory has run, since until then every member but "step" would
        // count as unknown.
        for (const QString& problem : nested.problems())
            a.fail(QStringLiteral("step %1 of \"steps\": %2").arg(i + 1).arg(problem));
    }
    return [=](ScenarioContext& c) {
        c.session().recorder().recordEvent(QStringLiteral("repeat"), {{QStringLiteral("count"), count}});
        RepeatContext repeated(c);
        // The connection is checked between rounds only, while a failure also ends the round it
        // happens in.
        for (qint64 round = 0; round < count && !repeated.failed && c.session().isOpen(); ++round) {
            for (const StepAction& action : actions) {
                action(repeated);
                if (repeated.failed)
                    return;
            }
        }
    };
}

}  // namespace

void addSessionSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("disconnect"), disconnectStep);
    registry.add(QStringLiteral("settings"), settingsStep);
    registry.add(QStringLiteral("channel-open"), channelOpenStep);
    registry.add(QStringLiteral("channel-close"), channelCloseStep);
    registry.add(QStringLiteral("raw"), rawStep);
    registry.add(QStringLiteral("wait"), waitStep, false);
    // A frame that came before the connection closed still counts.
    registry.add(QStringLiteral("wait-for"), waitForStep, false);
    registry.add(QStringLiteral("wait-channel"), waitChannelStep);
    // This cannot require a connection: it waits for the connection to be gone.
    registry.add(QStringLiteral("wait-close"), waitCloseStep, false);
    registry.add(QStringLiteral("close"), closeStep);
    registry.add(QStringLiteral("repeat"), repeatStep);
}

}  // namespace Peer
