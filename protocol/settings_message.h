#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"

namespace Protocol {

// From the client: settings it asks for; from the server: its own settings.
// One Blob per entry, repeated to the end of the frame, without a count.
class SettingsMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::Settings;

    SettingsMessage() = default;
    SettingsMessage(Byte channel, PackedList<Blob> settings) : MessageBase(channel), settings(std::move(settings)) {}

    void accept(MessageVisitor& visitor) const override;

    // Empties the list, then reads blobs until the reader is exactly at the end.
    template <class Reader>
    bool read(Reader& reader)
    {
        return readItemsToEnd(reader, settings);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeItemsToEnd(writer, settings);
    }

    PackedList<Blob> settings;
};

}  // namespace Protocol
