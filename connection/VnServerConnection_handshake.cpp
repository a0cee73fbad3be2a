// The client side of the handshake, the server's settings, the settings the
// client asks for, and the answer to the server's network measurement.

#include "connection/VnServerConnection.h"

#include "connection/LogCategories.h"
#include "connection/VnPrintedText.h"
#include "protocol/codec_negotiation.h"
#include "protocol/field_codec.h"
#include "protocol/network_detect_results_message.h"
#include "protocol/security_message.h"

#include <QDebug>
#include <QImageReader>
#include <QTimer>

#include <array>

namespace {

// A setting blob: its id, then each value little-endian at its own width.
template <class... Values>
Protocol::Blob settingBlob(Protocol::Byte id, Values... values)
{
    Protocol::Blob blob;
    auto writer = Protocol::makeWriter(blob);
    // The fold below runs left to right, so the values follow the id in argument order. The
    // argument's type decides its width, which is why the callers cast: quint16(1920) adds the
    // bytes 80 07, quint32(1920) adds 80 07 00 00.
    Protocol::writeByte(writer, id);
    (Protocol::writeInteger(writer, values), ...);
    return blob;
}

// The range settings carry a value, a minimum and a maximum; the client asks
// for a value only.
Protocol::Blob rangeBlob(Protocol::Byte id, int value)
{
    // The cast keeps the low eight bits, so a value must lie within 0 to 255 to arrive as given:
    // 300 would go out as 44.
    return settingBlob(id, quint8(value), quint8(0), quint8(0));
}

template <class Reader, class... Values>
bool readAll(Reader& reader, Values&... values)
{
    // The fold stops at the first value that cannot be read. Those after it keep what the caller
    // set, so callers start their variables at 0.
    return (Protocol::readInteger(reader, values) && ...);
}

struct CodecLog {
    Protocol::Byte codec;
    const char* text;
};

// The order in which granted codecs are looked for and logged.
constexpr std::array<CodecLog, 6> grantableCodecs{{
    {Protocol::Rfx7Codec, "RFX7 Capability"},
    {Protocol::Rfx7ProgressiveCodec, "RFX7 Progressive Capability"},
    {Protocol::JpegCodec, "JPEG Capability"},
    {Protocol::PngCodec, "PNG Capability"},
    {Protocol::GifCodec, "GIF Capability"},
    {Protocol::WebPCodec, "WebP Capability"},
}};

}  // namespace

void VnServerConnection::gotServerIdentity(Protocol::Byte version, std::string name)
{
    qCDebug(connectionLog) << "Protocol version" << int(version) << "identity"
                           << VnPrintedText::printed(QString::fromStdString(name));

    // The names are in lower case because contains() below compares them exactly with the reader's
    // list. The map is kept for later: gotImageCodecSurfaceBits looks up a tile's format name in
    // it.
    imageFormatNames.insert(Protocol::GifCodec, "gif");
    imageFormatNames.insert(Protocol::PngCodec, "png");
    imageFormatNames.insert(Protocol::JpegCodec, "jpeg");
    imageFormatNames.insert(Protocol::WebPCodec, "webp");

    // Rfx7 in both forms, then the image codecs the image reader can read,
    // ascending by id (the map's order).
    Protocol::Blob codecs{char(Protocol::Rfx7Codec), char(Protocol::Rfx7ProgressiveCodec)};
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (auto it = imageFormatNames.cbegin(); it != imageFormatNames.cend(); ++it) {
        if (readable.contains(it.value()))
            codecs.push_back(char(it.key()));
    }
    // The blob is the capability id, the number of codecs, then one byte for each codec. With all
    // four image formats readable the number is 6, two for Rfx7 and four for the images; with none
    // it is 2.
    Protocol::Blob multiCodec{char(Protocol::MultiCodecCapabilityId)};
    Protocol::writeLength(multiCodec, std::uint32_t(codecs.size()));
    multiCodec.insert(multiCodec.end(), codecs.begin(), codecs.end());

    sendCapabilities({{char(Protocol::Rfx7CapabilityId)},
                      {char(Protocol::JpegCapabilityId)},
                      std::move(multiCodec),
                      {char(Protocol::PasswordCapabilityId)}});
}

void VnServerConnection::gotNegotiatedCapabilities(Protocol::PackedList<Protocol::Blob> capabilities)
{
    for (const Protocol::BytesView blob : capabilities) {
        for (const CodecLog& grantable : grantableCodecs) {
            // The set is asked first, so a codec that several blobs grant is logged once. Codecs
            // granted by an earlier call stay in the set, as nothing here removes them.
            if (!negotiatedCodecs.contains(grantable.codec) && Protocol::codecNegotiated(blob, grantable.codec)) {
                negotiatedCodecs.insert(grantable.codec);
                qCDebug(connectionLog) << grantable.text;
            }
        }
    }
    for (const Protocol::BytesView blob : capabilities) {
        // The test for an empty blob must come first, since front() of an empty view is undefined.
        if (!blob.empty() && Protocol::Byte(blob.front()) == Protocol::PasswordCapabilityId) {
            passwordCapability = true;
            qCDebug(connectionLog) << "Password Capability";
        }
    }
    // Emitted even when no codec was granted, so a listener learns of that result too.
    emit supportedCodecsChanged(negotiatedCodecs);

    // The credentials go out only if the password capability was granted and the connection is in
    // exactly this state. That is why the loop above has to be finished before this test.
    if (passwordCapability && state == CapabilitiesNegotiated)
        sendMessage(Protocol::SecurityMessage(0, user.toStdString(), Protocol::Blob(password.begin(), password.end())));
}

void VnServerConnection::gotSettings(Protocol::PackedList<Protocol::Blob> settings)
{
    // Kept in a variable because the flag is changed just below, while put() still needs to know
    // whether this was the first message.
    const bool first = !mainSequenceEntered;
    if (first) {
        // The first settings message ends the handshake: its timer is stopped, so it cannot run
        // out later, and listeners are told once. The flag is set before the signal, so code that
        // the signal runs already sees the main sequence as entered.
        mainSequenceEntered = true;
        handshakeTimer->stop();
        emit enteredMainSequence();
    }
    VnPendingSettings::Runs message;
    for (const Protocol::BytesView blob : settings) {
        // A blob that cannot be read is skipped by itself; the other settings of the message still
        // count.
        if (const std::optional<VnPendingSettings::Value> value = readSetting(blob))
            message.add(*value);
    }
    // The message is put in as a whole, after the loop, so its settings are not handed over
    // piecemeal. The signal carries no values: a listener fetches them with takeServerSettings.
    if (pendingSettings.put(message, first))
        emit serverSettingsWaiting();
}

std::vector<VnPendingSettings::Batch> VnServerConnection::takeServerSettings()
{
    return pendingSettings.take();
}

// A blob shorter than its layout, of an unknown id, or empty says nothing;
// bytes after the layout are ignored.
std::optional<VnPendingSettings::Value> VnServerConnection::readSetting(Protocol::BytesView blob)
{
    if (blob.empty())
        return std::nullopt;
    VnPendingSettings::Value value;
    value.id = Protocol::Byte(blob.front());
    auto& fields = value.fields;
    // The reader starts behind the id. For a blob of one byte its start is its end, so the first
    // read fails and the setting is dropped.
    auto reader = Protocol::makeReader(blob.data() + 1, blob.data() + blob.size());
    switch (value.id) {
        case Protocol::KeyboardSettingId: {
            quint32 layout = 0, type = 0;
            if (!readAll(reader, layout, type))
                return std::nullopt;
            fields = {layout, type, 0, 0};
            return value;
        }
        case Protocol::GeometrySettingId: {
            quint16 width = 0, height = 0;
            quint32 widthMM = 0, heightMM = 0;
            if (!readAll(reader, width, height))
                return std::nullopt;
            // The millimetres are optional. A blob with just 1920 and 1080 gives {1920, 1080, 0,
            // 0}, and one that ends after the width in millimetres keeps that width with a height
            // of 0. The results of these reads therefore do not reject the blob.
            if (readAll(reader, widthMM))
                readAll(reader, heightMM);
            fields = {width, height, widthMM, heightMM};
            return value;
        }
        case Protocol::AutomaticAdjustSettingId:
        case Protocol::HighQualityUpgradesSettingId: {
            quint8 on = 0;
            if (!readAll(reader, on))
                return std::nullopt;
            // Any value but 0 counts as on, so whoever takes the setting sees only 0 or 1.
            fields[0] = on != 0 ? 1 : 0;
            return value;
        }
        case Protocol::CompressionSettingId:
        case Protocol::FrameRateSettingId:
        case Protocol::FrameWindowSettingId: {
            quint8 current = 0, min = 0, max = 0;
            if (!readAll(reader, current, min, max))
                return std::nullopt;
            // The order is current, minimum, maximum, the same as rangeBlob writes. All three must
            // be there, even if only the first matters to the reader of the setting.
            fields = {current, min, max, 0};
            return value;
        }
        case Protocol::SmallBlockImageFormatSettingId:
        case Protocol::BigBlockImageFormatSettingId: {
            quint8 codec = 0;
            if (!readAll(reader, codec))
                return std::nullopt;
            fields[0] = codec;
            return value;
        }
        case Protocol::BigBlockMinimumSizeSettingId: {
            quint16 width = 0, height = 0;
            if (!readAll(reader, width, height))
                return std::nullopt;
            fields = {width, height, 0, 0};
            return value;
        }
        default:
            return std::nullopt;
    }
}

void VnServerConnection::sendSetting(Protocol::Blob blob)
{
    sendSettings({std::move(blob)});
}

void VnServerConnection::sendKeyboardSetting(uint layout, uint type)
{
    sendSetting(settingBlob(Protocol::KeyboardSettingId, quint32(layout), quint32(type)));
}

void VnServerConnection::sendGeometrySetting(QSize size)
{
    sendSetting(settingBlob(Protocol::GeometrySettingId, quint16(size.width()), quint16(size.height())));
}

void VnServerConnection::sendGeometrySetting(QSize size, QSize sizeMM)
{
    // A physical size with one side at 0 is of no use, so both sides are left out and the short
    // form is sent. A size of 0 x 300 mm gives a blob of 5 bytes, the id and two 16-bit values;
    // the long form takes 13.
    if (sizeMM.width() == 0 || sizeMM.height() == 0)
        return sendGeometrySetting(size);
    sendSetting(settingBlob(Protocol::GeometrySettingId, quint16(size.width()), quint16(size.height()),
                            quint32(sizeMM.width()), quint32(sizeMM.height())));
}

void VnServerConnection::sendAutomaticAdjustSetting(bool on)
{
    sendSetting(settingBlob(Protocol::AutomaticAdjustSettingId, quint8(on)));
}

void VnServerConnection::sendCompressionSetting(int level)
{
    sendSetting(rangeBlob(Protocol::CompressionSettingId, level));
}

void VnServerConnection::sendFrameRateSetting(int framesPerSecond)
{
    sendSetting(rangeBlob(Protocol::FrameRateSettingId, framesPerSecond));
}

void VnServerConnection::sendFrameWindowSetting(int frames)
{
    sendSetting(rangeBlob(Protocol::FrameWindowSettingId, frames));
}

void VnServerConnection::sendSmallBlockImageFormatSetting(Protocol::Codecs codec)
{
    sendSetting(settingBlob(Protocol::SmallBlockImageFormatSettingId, quint8(codec)));
}

void VnServerConnection::sendBigBlockImageFormatSetting(Protocol::Codecs codec)
{
    sendSetting(settingBlob(Protocol::BigBlockImageFormatSettingId, quint8(codec)));
}

void VnServerConnection::sendBigBlockMinimumSizeSetting(ushort width, ushort height)
{
    sendSetting(settingBlob(Protocol::BigBlockMinimumSizeSettingId, quint16(width), quint16(height)));
}

void VnServerConnection::sendHighQualityUpgradesSetting(bool on)
{
    sendSetting(settingBlob(Protocol::HighQualityUpgradesSettingId, quint8(on)));
}

void VnServerConnection::sendAutomaticAdjustSettings(bool on, int compression, int frameRate, int frameWindow)
{
    // The four settings travel in one list, with the switch ahead of the values it goes with. Four
    // calls of the single senders would hand over four lists instead.
    sendSettings({settingBlob(Protocol::AutomaticAdjustSettingId, quint8(on)),
                  rangeBlob(Protocol::CompressionSettingId, compression),
                  rangeBlob(Protocol::FrameRateSettingId, frameRate),
                  rangeBlob(Protocol::FrameWindowSettingId, frameWindow)});
}

void VnServerConnection::gotNetworkDetectBegin()
{
    // Clock and byte count start afresh together, so the time and the bytes reported at the end
    // cover the same stretch. A second Begin before an End discards what was measured so far.
    networkDetectTimer.start();
    networkDetectBytes = 0;
}

void VnServerConnection::gotNetworkDetectEnd(std::uint64_t value)
{
    // An End without a Begin measured nothing.
    const std::uint64_t elapsedMs = networkDetectTimer.isValid() ? std::uint64_t(networkDetectTimer.elapsed()) : 0;
    // The server's value goes back unchanged beside the elapsed milliseconds and the bytes. In any
    // other state the End gets no answer.
    if (state == Established)
        sendMessage(Protocol::NetworkDetectResultsMessage(0, value, elapsedMs, networkDetectBytes));
}
