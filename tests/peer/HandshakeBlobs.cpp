/*
 * Builds the handshake blobs the peer sends and reads back which codecs and password support a
 * list of granted capabilities contains. The builders start a FrameBuilder with the id, append the
 * payload and take the finished bytes. Reading works on the same layout: the first byte selects
 * the meaning, and empty blobs or unrelated ids are passed over.
 */
#include "tests/peer/HandshakeBlobs.h"

#include "tests/peer/FrameBuilder.h"

#include "protocol/field_codec.h"
#include "protocol/ids.h"

#include <algorithm>

namespace Peer {

using namespace Protocol;

namespace {

// Drops values outside the codec range and repeats, so the result keeps the order of first
// appearance.
void addCodec(std::vector<Byte>& codecs, Byte codec)
{
    if (codec >= Rfx7Codec && codec <= Rfx7ProgressiveCodec &&
        std::find(codecs.begin(), codecs.end(), codec) == codecs.end())
        codecs.push_back(codec);
}

// The id and one byte of payload.
Blob byteSetting(Byte id, Byte value)
{
    FrameBuilder b{id};
    writeByte(b.writer, value);
    return b.take();
}

}  // namespace

Blob multiCodecCapability(const std::vector<Byte>& codecs)
{
    FrameBuilder b{MultiCodecCapabilityId};
    // Codec ids are not filtered here, unlike in grantedCodecs, so a test can offer ones outside
    // the range. An empty list still writes an empty inner Blob.
    writeBlob(b.writer, Blob(codecs.begin(), codecs.end()));
    return b.take();
}

// With the range 2 to 7 that the header gives, a blob with id 3 and a multi-codec blob holding 3,
// 5 and 9 yield 3, 5.
std::vector<Byte> grantedCodecs(const std::list<Blob>& granted)
{
    std::vector<Byte> codecs;
    for (const auto& blob : granted) {
        if (blob.empty())
            continue;
        const auto id = static_cast<Byte>(blob.front());
        // For these two the capability id is also the codec number, so it is added directly.
        if (id == Rfx7CapabilityId || id == JpegCapabilityId) {
            addCodec(codecs, id);
            continue;
        }
        if (id != MultiCodecCapabilityId)
            continue;
        // Skips the id byte; the blob is known not to be empty here. If the inner Blob can't be
        // read, this grant adds nothing and the loop goes on.
        auto reader = makeReader(blob.begin() + 1, blob.end());
        Blob inner;
        if (readBlob(reader, inner))
            for (char codec : inner)
                addCodec(codecs, static_cast<Byte>(codec));
    }
    return codecs;
}

// Looks at the id alone and ignores any payload; an empty list gives false.
bool grantsPassword(const std::list<Blob>& granted)
{
    return std::any_of(granted.begin(), granted.end(), [](const Blob& blob) {
        return !blob.empty() && static_cast<Byte>(blob.front()) == PasswordCapabilityId;
    });
}

Blob keyboardSetting(std::uint32_t layout, std::uint32_t type)
{
    FrameBuilder b{KeyboardSettingId};
    writeInteger(b.writer, layout);
    writeInteger(b.writer, type);
    return b.take();
}

Blob geometrySetting(std::uint16_t width, std::uint16_t height, std::uint32_t widthMM, std::uint32_t heightMM)
{
    FrameBuilder b{GeometrySettingId};
    writeInteger(b.writer, width);
    writeInteger(b.writer, height);
    // One zero drops both values, so a lone millimetre size is never sent: 520 by 0 leaves just
    // the pixel size.
    if (widthMM != 0 && heightMM != 0) {
        writeInteger(b.writer, widthMM);
        writeInteger(b.writer, heightMM);
    }
    return b.take();
}

Blob automaticAdjustSetting(bool enabled)
{
    return byteSetting(AutomaticAdjustSettingId, enabled ? 1 : 0);
}

// The bytes are written as passed; keeping value between minimum and maximum is up to the caller.
Blob rangeSetting(Byte id, Byte value, Byte minimum, Byte maximum)
{
    FrameBuilder b{id};
    writeByte(b.writer, value);
    writeByte(b.writer, minimum);
    writeByte(b.writer, maximum);
    return b.take();
}

Blob imageFormatSetting(Byte id, Byte codec)
{
    return byteSetting(id, codec);
}

Blob bigBlockMinimumSizeSetting(std::uint16_t width, std::uint16_t height)
{
    FrameBuilder b{BigBlockMinimumSizeSettingId};
    writeInteger(b.writer, width);
    writeInteger(b.writer, height);
    return b.take();
}

Blob highQualityUpgradesSetting(bool enabled)
{
    return byteSetting(HighQualityUpgradesSettingId, enabled ? 1 : 0);
}

}  // namespace Peer
