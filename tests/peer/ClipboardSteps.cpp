// Steps of the "clipboard" channel: the server's capabilities and settings,
// its formats, its requests for the client's data and its own data.

#include "tests/peer/ChannelSteps.h"
#include "tests/peer/ClipboardFrames.h"
#include "tests/peer/StepRegistry.h"

namespace Peer {

using namespace Protocol;

namespace {

const QString Channel = QStringLiteral("clipboard");

// 0 the system clipboard, 1 the primary selection; any byte goes.
Byte clipboardOf(StepArguments& a)
{
    return static_cast<Byte>(a.integer("clipboard", 0, 0, 255));
}

// A step without "format" means text/plain. Requests and responses share this default, so a pair
// that both leave it out still agree.
String formatOf(StepArguments& a)
{
    return a.string("format", QStringLiteral("text/plain")).toStdString();
}

// The blobs are read now and captured by value, because the lambda encodes the frame only once it
// is handed the channel's number, and must not depend on the arguments then.
StepAction capabilitiesStep(StepArguments& a)
{
    const std::list<Blob> capabilities = hexBlobs(a, "capabilities");
    return onChannel(Channel, QStringLiteral("Capabilities"),
                     [=](Byte number) { return encodeClipboardCapabilities(number, capabilities); });
}

StepAction settingsStep(StepArguments& a)
{
    // "settings" may be left out: the list is then empty and the message goes out with no settings
    // in it.
    const std::list<Blob> settings = a.has("settings") ? hexBlobs(a, "settings") : std::list<Blob>{};
    return onChannel(Channel, QStringLiteral("Settings"),
                     [=](Byte number) { return encodeClipboardSettings(number, settings); });
}

StepAction formatsStep(StepArguments& a)
{
    const Byte clipboard = clipboardOf(a);
    std::list<String> formats;
    for (const QJsonValue& item : a.array("formats")) {
        // toString() turns any other JSON type into an empty string, so without this check a
        // number in the list would pass as an empty format name.
        if (!item.isString())
            a.fail(QStringLiteral("\"formats\" must hold strings"));
        formats.push_back(item.toString().toStdString());
    }
    return onChannel(Channel, QStringLiteral("Formats"),
                     [=](Byte number) { return encodeClipboardFormats(number, clipboard, formats); });
}

StepAction dataRequestStep(StepArguments& a)
{
    const Byte clipboard = clipboardOf(a);
    const String format = formatOf(a);
    return onChannel(Channel, QStringLiteral("DataRequest"),
                     [=](Byte number) { return encodeClipboardDataRequest(number, clipboard, format); });
}

// The data as "text" (UTF-8) or as "hex" bytes; none when neither is given.
StepAction dataResponseStep(StepArguments& a)
{
    // The range 0 to 255 is checked before the cast, so no status is cut down to another value; 1
    // stands when none is given.
    const auto status = static_cast<Byte>(a.integer("status", 1, 0, 255));
    const Byte clipboard = clipboardOf(a);
    const String format = formatOf(a);
    // With both given, the line below would take "hex" and drop "text" unnoticed.
    if (a.has("text") && a.has("hex"))
        a.fail(QStringLiteral("give the data as \"text\" or as \"hex\", not both"));
    // "text": "é" and "hex": "C3 A9" give the same two bytes. The empty default for "text" is what
    // makes a response without data.
    const QByteArray bytes = a.has("hex") ? a.hex("hex") : a.string("text", QString()).toUtf8();
    const Blob data(bytes.begin(), bytes.end());
    return onChannel(Channel, QStringLiteral("DataResponse"),
                     [=](Byte number) { return encodeClipboardDataResponse(number, status, clipboard, format, data); });
}

}  // namespace

// Only the functions are registered here; each runs later with the arguments of its step.
void addClipboardSteps(StepRegistry& registry)
{
    registry.add(QStringLiteral("clipboard-capabilities"), capabilitiesStep);
    registry.add(QStringLiteral("clipboard-settings"), settingsStep);
    registry.add(QStringLiteral("clipboard-formats"), formatsStep);
    registry.add(QStringLiteral("clipboard-data-request"), dataRequestStep);
    registry.add(QStringLiteral("clipboard-data-response"), dataResponseStep);
}

}  // namespace Peer
