/*
 * Plays the server on the clipboard channel and renders the client's frames as text that tests can
 * compare. Outgoing calls convert Qt values to protocol types and pass an encoder to
 * serverSends(), which supplies the channel's number. In the other direction, clipboardLog() turns
 * the recorded frame summaries into lines. grant() waits on that same log, so the wording of the
 * lines matters to the session's start as well as to the tests.
 */
#include "tests/channels/ClipboardSession.h"

#include "tests/peer/ClipboardFrames.h"

#include <QJsonArray>

namespace ChannelTest {

namespace {

const QString Clipboard = QStringLiteral("clipboard");

Protocol::Blob blobOf(const QByteArray& bytes)
{
    return Protocol::Blob(bytes.begin(), bytes.end());
}

// A missing or non-array value gives an empty string, as toArray() then yields an empty array.
QString joined(const QJsonValue& list, const QString& separator)
{
    QStringList items;
    for (const QJsonValue& item : list.toArray())
        items.append(item.toString());
    return items.join(separator);
}

QString lineOf(const QJsonObject& frame)
{
    const QString message = frame.value(QStringLiteral("message")).toString();
    const auto number = [&](const char* key) { return QString::number(frame.value(QLatin1String(key)).toInt()); };
    const auto text = [&](const char* key) { return frame.value(QLatin1String(key)).toString(); };
    // Checked before the message kinds, so a malformed frame shows only its name and that word,
    // never its fields.
    if (frame.value(QStringLiteral("malformed")).toBool())
        return message + QStringLiteral(" malformed");
    // Trimming drops the space left by an empty list: the line is "Capabilities", not
    // "Capabilities " with a blank at its end.
    if (message == QLatin1String("Capabilities"))
        return (message + QLatin1Char(' ') + joined(frame.value(QStringLiteral("capabilities")), QStringLiteral(" ")))
            .trimmed();
    if (message == QLatin1String("Settings"))
        return (message + QLatin1Char(' ') + joined(frame.value(QStringLiteral("settings")), QStringLiteral(" ")))
            .trimmed();
    if (message == QLatin1String("Formats"))
        return QStringLiteral("Formats %1 [%2]")
            .arg(number("clipboard"), joined(frame.value(QStringLiteral("formats")), QStringLiteral(", ")));
    if (message == QLatin1String("DataRequest"))
        return QStringLiteral("DataRequest %1 %2").arg(number("clipboard"), text("format"));
    if (message == QLatin1String("DataResponse"))
        return QStringLiteral("DataResponse %1 %2 %3 \"%4\"")
            .arg(number("status"), number("clipboard"), text("format"), text("text"));
    return message;
}

}  // namespace

void ClipboardSessionTest::startClipboardSession(const QStringList& capabilities, const char* peerJson,
                                                 const QString& transport)
{
    // Must restart before grant() runs, which compares this count with the lines in the log.
    grants = 0;
    startPeer(peerJson, transport);
    startSession();
    ASSERT_TRUE(waitForChannelFrames(Clipboard, QStringLiteral("Capabilities"), 1));
    grant(capabilities);
}

void ClipboardSessionTest::grant(const QStringList& capabilities)
{
    std::list<Protocol::Blob> blobs;
    for (const QString& capability : capabilities)
        blobs.push_back(blobOf(QByteArray::fromHex(capability.toLatin1())));
    // Capturing by reference is fine here because serverSends() calls the encoder before it
    // returns.
    serverSends(Clipboard, [&](Protocol::Byte number) { return Peer::encodeClipboardCapabilities(number, blobs); });
    // The client answers every grant with an empty settings and formats.
    const int answers = ++grants;
    // Counts whole lines equal to this text, so the second grant waits for two of them and the
    // first grant's answer alone does not satisfy it.
    ASSERT_TRUE(waitFor([&] { return clipboardLog().count(QStringLiteral("Formats 0 []")) >= answers; }));
}

void ClipboardSessionTest::serverSendsFormats(int clipboard, const QStringList& formats)
{
    std::list<Protocol::String> names;
    for (const QString& format : formats)
        names.push_back(format.toStdString());
    serverSends(Clipboard, [&](Protocol::Byte number) {
        return Peer::encodeClipboardFormats(number, static_cast<Protocol::Byte>(clipboard), names);
    });
}

void ClipboardSessionTest::serverSendsDataRequest(int clipboard, const QString& format)
{
    serverSends(Clipboard, [&](Protocol::Byte number) {
        return Peer::encodeClipboardDataRequest(number, static_cast<Protocol::Byte>(clipboard), format.toStdString());
    });
}

void ClipboardSessionTest::serverSendsData(int clipboard, const QByteArray& data, const QString& format, int status)
{
    serverSends(Clipboard, [&](Protocol::Byte number) {
        return Peer::encodeClipboardDataResponse(number, static_cast<Protocol::Byte>(status),
                                                 static_cast<Protocol::Byte>(clipboard), format.toStdString(),
                                                 blobOf(data));
    });
}

QStringList ClipboardSessionTest::clipboardLog() const
{
    QStringList lines;
    for (const QJsonObject& frame : channelFrames(Clipboard))
        lines.append(lineOf(frame));
    return lines;
}

// `from` is a line index, usually the log's size noted before a step. A failed settle() is
// reported but does not stop the call, so the lines that did arrive are still returned; an index
// at the end gives an empty list.
QStringList ClipboardSessionTest::settledLogFrom(int from)
{
    EXPECT_TRUE(settle());
    return clipboardLog().mid(from);
}

}  // namespace ChannelTest
