#pragma once

// Messages of the "multiwindow" channel: the server describes its top-level
// windows, the client reports what the user does to their local mirrors.

#include "protocol/channel_capabilities_message.h"
#include "protocol/field_codec.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"
#include "protocol/types.h"

#include <cstdint>
#include <vector>

namespace Protocol::MultiWindow {

namespace MessageId {
constexpr Byte Capabilities = 0;      // both ways
constexpr Byte UpdateWindow = 2;      // from the server
constexpr Byte DeleteWindow = 3;      // from the server
constexpr Byte ActivateWindow = 4;    // both ways, one window id
constexpr Byte DeactivateWindow = 5;  // from the client
constexpr Byte RaiseWindow = 6;       // both ways, one window id
constexpr Byte RestackWindow = 7;     // from the client
constexpr Byte Syscommand = 8;        // from the client
constexpr Byte MoveWindow = 9;        // from the client
constexpr Byte ZOrder = 10;           // from the server
constexpr Byte MonitorLayout = 11;    // from the client
constexpr Byte DesktopSync = 12;      // from the server
}  // namespace MessageId

// Window commands the client sends for user actions on a mirrored window.
enum Syscommands : std::uint16_t {
    MinimizeCommand = 1,
    MaximizeCommand = 2,
    RestoreCommand = 3,
    CloseCommand = 4,
};

// One UpdateWindow: the options, the mask of the members it carries, and
// those members. A member whose bit is clear keeps its zero or empty default.
struct UpdateWindowData {
    using OptionalFields = std::uint32_t;

    // In wire order. Bits above SurfaceOffsetField carry nothing but stay set.
    enum OptionalField : OptionalFields {
        OwnerField = 0x001,
        WindowTypeField = 0x002,
        ShowStateField = 0x004,
        TitleField = 0x008,
        PositionField = 0x010,
        SizeField = 0x020,
        SurfaceField = 0x040,
        RectsField = 0x080,
        IconsField = 0x100,
        SurfaceOffsetField = 0x200,
    };

    enum Option : Byte {
        AllFieldsOption = 0x1,      // complete state: absent members mean their defaults
        ModalityGivenOption = 0x2,  // ModalOption states the modality
        ModalOption = 0x4,          // modal to the owner, with ModalityGivenOption only
    };

    enum ShowState : Byte {
        MinimizedState = 0x1,
        MaximizedState = 0x2,
        FullScreenState = 0x4,
    };

    // Returns when every bit of `requested` is set; otherwise throws
    // std::runtime_error. Asking for an absent member is a programming error
    // of the caller, never bad input: readers test the bit in `fields` first.
    void check(OptionalFields requested) const;

    template <class Reader>
    bool read(Reader& reader)
    {
        if (!readInteger(reader, options) || !readInteger(reader, fields))
            return false;
        return (!carries(OwnerField) || readInteger(reader, owner)) &&
               (!carries(WindowTypeField) || readInteger(reader, windowType)) &&
               (!carries(ShowStateField) || readInteger(reader, showState)) &&
               (!carries(TitleField) || readString(reader, title)) &&
               (!carries(PositionField) || (readInteger(reader, x) && readInteger(reader, y))) &&
               (!carries(SizeField) || (readInteger(reader, width) && readInteger(reader, height))) &&
               (!carries(SurfaceField) || readInteger(reader, surface)) &&
               (!carries(RectsField) || readList(reader, rects)) && (!carries(IconsField) || readList(reader, icons)) &&
               (!carries(SurfaceOffsetField) || (readInteger(reader, surfaceX) && readInteger(reader, surfaceY)));
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, options);
        writeInteger(writer, fields);
        if (carries(OwnerField))
            writeInteger(writer, owner);
        if (carries(WindowTypeField))
            writeInteger(writer, windowType);
        if (carries(ShowStateField))
            writeByte(writer, showState);
        if (carries(TitleField))
            writeString(writer, title);
        if (carries(PositionField)) {
            writeInteger(writer, x);
            writeInteger(writer, y);
        }
        if (carries(SizeField)) {
            writeInteger(writer, width);
            writeInteger(writer, height);
        }
        if (carries(SurfaceField))
            writeInteger(writer, surface);
        if (carries(RectsField))
            writeList(writer, rects);
        if (carries(IconsField))
            writeList(writer, icons);
        if (carries(SurfaceOffsetField)) {
            writeInteger(writer, surfaceX);
            writeInteger(writer, surfaceY);
        }
    }

    Byte options = 0;
    OptionalFields fields = 0;
    Word owner = 0;  // 0: no owner
    Word windowType = 0;
    Byte showState = 0;  // ShowState bits; 0 is normal
    String title;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    Word surface = 0;
    std::vector<Rect> rects;
    PackedList<Blob> icons;  // PNG images
    std::int16_t surfaceX = 0;
    std::int16_t surfaceY = 0;

private:
    bool carries(OptionalField bit) const { return (fields & bit) != 0; }
};

using CapabilitiesMessage = ChannelCapabilitiesMessage<MessageId::Capabilities>;

class UpdateWindowMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::UpdateWindow;

    UpdateWindowMessage() = default;
    UpdateWindowMessage(Byte channel, Word window, UpdateWindowData data)
        : MessageBase(channel), window(window), data(std::move(data))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, window) && data.read(reader);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, window);
        data.write(writer);
    }

    Word window = 0;
    UpdateWindowData data;
};

// The messages that name one window and nothing else.
template <Byte id>
class WindowMessage : public MessageBase {
public:
    static constexpr Byte messageId = id;

    WindowMessage() = default;
    WindowMessage(Byte channel, Word window) : MessageBase(channel), window(window) {}

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, window);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, window);
    }

    Word window = 0;
};

using ActivateWindowMessage = WindowMessage<MessageId::ActivateWindow>;
using DeactivateWindowMessage = WindowMessage<MessageId::DeactivateWindow>;
using RaiseWindowMessage = WindowMessage<MessageId::RaiseWindow>;

// `window` now lies directly below `sibling`.
class RestackWindowMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::RestackWindow;

    RestackWindowMessage() = default;
    RestackWindowMessage(Byte channel, Word window, Word sibling)
        : MessageBase(channel), window(window), sibling(sibling)
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, window) && readInteger(reader, sibling);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, window);
        writeInteger(writer, sibling);
    }

    Word window = 0;
    Word sibling = 0;  // the window directly above `window`
};

class SyscommandMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Syscommand;

    SyscommandMessage() = default;
    SyscommandMessage(Byte channel, Word window, std::uint16_t command)
        : MessageBase(channel), window(window), command(command)
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, window) && readInteger(reader, command);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, window);
        writeInteger(writer, command);
    }

    Word window = 0;
    std::uint16_t command = 0;  // a Syscommands value
};

// The geometry the user gave the window, in session coordinates.
class MoveWindowMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::MoveWindow;

    MoveWindowMessage() = default;
    MoveWindowMessage(Byte channel, Word window, Rect rect) : MessageBase(channel), window(window), rect(rect) {}

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, window) && readRect(reader, rect);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, window);
        writeRect(writer, rect);
    }

    Word window = 0;
    Rect rect;
};

// Window ids from the bottom of the stack to the top.
class ZOrderMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::ZOrder;

    ZOrderMessage() = default;
    ZOrderMessage(Byte channel, std::vector<Word> windows) : MessageBase(channel), windows(std::move(windows)) {}

    template <class Reader>
    bool read(Reader& reader)
    {
        return readList(reader, windows);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeList(writer, windows);
    }

    std::vector<Word> windows;
};

// One rectangle per local monitor, in session coordinates.
class MonitorLayoutMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::MonitorLayout;

    MonitorLayoutMessage() = default;
    MonitorLayoutMessage(Byte channel, std::vector<Rect> monitors) : MessageBase(channel), monitors(std::move(monitors))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readList(reader, monitors);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeList(writer, monitors);
    }

    std::vector<Rect> monitors;
};

}  // namespace Protocol::MultiWindow
