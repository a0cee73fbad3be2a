#include "tests/channels/ChannelSession.h"

#include "channels/VnClipboardChannel.h"
#include "channels/VnMultiWindowChannel.h"
#include "connection/VnPostedBacklog.h"
#include "tests/peer/ClipboardFrames.h"
#include "tests/peer/MultiWindowFrames.h"

namespace ChannelTest {

void ChannelSessionTest::TearDown()
{
    master.reset();
    PeerSessionTest::TearDown();
}

void ChannelSessionTest::startSession()
{
    auto start = sessionStart();
    start.geometry = QStringLiteral("rootless");
    master = SessionTest::startController(start);
}

void ChannelSessionTest::serverSends(const QString& channel, const std::function<Peer::Frame(Protocol::Byte)>& encode)
{
    ASSERT_EQ(server->sessions().size(), 1);
    Peer::PeerSession& session = *server->sessions().first();
    const auto number = session.channelNumber(channel);
    ASSERT_TRUE(number.has_value()) << channel.toStdString() << " is not open";
    session.send(encode(*number), QJsonObject{{QStringLiteral("sentBy"), QStringLiteral("test")}});
}

QVector<QJsonObject> ChannelSessionTest::channelFrames(const QString& channel, const QString& message) const
{
    QVector<QJsonObject> frames;
    for (const QJsonObject& record : server->recorder().records(QStringLiteral("in"))) {
        const QJsonObject summary = record.value(QStringLiteral("summary")).toObject();
        if (summary.value(QStringLiteral("channelName")).toString() == channel &&
            (message.isEmpty() || summary.value(QStringLiteral("message")).toString() == message))
            frames.append(summary);
    }
    return frames;
}

bool ChannelSessionTest::waitForChannelFrames(const QString& channel, const QString& message, int count) const
{
    return waitFor([&] { return channelFrames(channel, message).size() >= count; });
}

// Each channel does its work on this thread in the order its frames came,
// so once a marker that came last has been seen here, the work of every
// frame before it on that channel has run; the key press then follows
// whatever that work sent. The channel of the rootless windows works in
// turns of its own: it has a marker of its own, the server's capabilities,
// which it answers with its monitor layout.
bool ChannelSessionTest::settle()
{
    const auto multiWindow = master->serverConnection()->getChannel<VnMultiWindowChannel>();
    if (multiWindow) {
        const int layouts = channelFrames(QStringLiteral("multiwindow"), QStringLiteral("MonitorLayout")).size();
        serverSends(QStringLiteral("multiwindow"),
                    [](Protocol::Byte number) { return Peer::encodeMultiWindowCapabilities(number, {}); });
        if (!waitForChannelFrames(QStringLiteral("multiwindow"), QStringLiteral("MonitorLayout"), layouts + 1))
            return false;
    }
    return clipboardHandled() && postedWorkDone() && flushClient();
}

bool ChannelSessionTest::postedWorkDone()
{
    const std::shared_ptr<VnPostedBacklog> backlog = master->serverConnection()->postedBacklog();
    return waitFor([&] { return backlog->bytes() == 0; });
}

bool ChannelSessionTest::clipboardHandled()
{
    const auto clipboard = waitForChannel<VnClipboardChannel>();
    if (!clipboard)
        return false;
    // A later session has a channel object of its own.
    if (watchedChannel != clipboard.get()) {
        watchedChannel = clipboard.get();
        QObject::connect(
            clipboard.get(), &VnClipboardChannel::settings, &context,
            [this](const Protocol::PackedList<Protocol::Blob>&) {
                QMetaObject::invokeMethod(
                    &context, [this] { ++markersSeen; }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }
    serverSends(QStringLiteral("clipboard"),
                [](Protocol::Byte number) { return Peer::encodeClipboardSettings(number, {}); });
    const int marker = ++markersSent;
    return waitFor([&] { return markersSeen >= marker; });
}

bool ChannelSessionTest::flushClient()
{
    const int scancode = nextScancode++;
    master->sendKeyboardEvent(scancode, true);
    return waitFor([&] {
        for (const QJsonObject& record : received(0, -1)) {
            const QJsonObject summary = record.value(QStringLiteral("summary")).toObject();
            if (summary.value(QStringLiteral("message")).toString() == QLatin1String("KeyDown") &&
                summary.value(QStringLiteral("scancode")).toInt() == scancode)
                return true;
        }
        return false;
    });
}

}  // namespace ChannelTest
