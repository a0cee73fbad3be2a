#pragma once

#include "protocol/types.h"

namespace Protocol {

// A capability is a Blob whose first byte is its id.
constexpr Byte PasswordCapabilityId = 1;    // granted: the client must send Security
constexpr Byte Rfx7CapabilityId = 2;        // grants codec 2
constexpr Byte JpegCapabilityId = 3;        // grants codec 3
constexpr Byte MultiCodecCapabilityId = 4;  // followed by a Blob of codec ids

// A setting is a Blob whose first byte is its id, then its payload.
constexpr Byte KeyboardSettingId = 1;
constexpr Byte GeometrySettingId = 2;
constexpr Byte AutomaticAdjustSettingId = 3;
constexpr Byte CompressionSettingId = 4;
constexpr Byte FrameRateSettingId = 5;
constexpr Byte FrameWindowSettingId = 6;
constexpr Byte SmallBlockImageFormatSettingId = 7;
constexpr Byte BigBlockImageFormatSettingId = 8;
constexpr Byte BigBlockMinimumSizeSettingId = 9;
constexpr Byte HighQualityUpgradesSettingId = 10;

// Tile codec ids, one byte on the wire. There is no codec 0 or 1.
enum Codecs : Byte {
    Rfx7Codec = 2,
    JpegCodec = 3,
    PngCodec = 4,
    GifCodec = 5,
    WebPCodec = 6,
    Rfx7ProgressiveCodec = 7,
};

// Control channel (channel 0) message ids, both directions.
namespace ControlId {
constexpr Byte Disconnect = 1;
constexpr Byte Identity = 2;
constexpr Byte Capabilities = 3;
constexpr Byte Security = 4;
constexpr Byte Settings = 5;
constexpr Byte ChannelOpenRequest = 6;
constexpr Byte ChannelOpen = 7;
constexpr Byte ChannelCloseRequest = 8;
constexpr Byte ChannelClose = 9;
constexpr Byte SurfaceCreate = 10;
constexpr Byte SurfaceDestroy = 11;
constexpr Byte SurfaceResize = 12;
constexpr Byte SurfaceBits = 13;
constexpr Byte SurfaceCopy = 14;
constexpr Byte SurfaceFrameBegin = 15;
constexpr Byte SurfaceFrameEnd = 16;
constexpr Byte SurfaceFrameAck = 17;
constexpr Byte KeyDown = 18;
constexpr Byte KeyUp = 19;
constexpr Byte KeyboardReset = 20;
constexpr Byte MouseMove = 21;
constexpr Byte MouseButtonDown = 22;
constexpr Byte MouseWheel = 24;
constexpr Byte NetworkDetectBegin = 25;
constexpr Byte NetworkDetectEnd = 26;
constexpr Byte NetworkDetectResults = 27;
constexpr Byte PointerCreate = 28;
constexpr Byte PointerSetCachedPointer = 29;
constexpr Byte PointerHide = 30;
constexpr Byte PointerSetSystemPointer = 31;
constexpr Byte PointerPositionUpdate = 32;
}  // namespace ControlId

}  // namespace Protocol
