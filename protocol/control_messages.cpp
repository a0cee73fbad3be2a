/*
 * Gives each message class its half of a double dispatch. A caller holding only a base reference
 * calls accept; the virtual call lands in the concrete class, where *this has its exact type, and
 * that type selects the visit overload. The bodies look alike but cannot move into the base class,
 * because overloads are chosen at compile time and *this would then have the base type.
 */
#include "protocol/message_visitor.h"

#include "protocol/capabilities_message.h"
#include "protocol/channel_close_request_message.h"
#include "protocol/channel_open_message.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/disconnect_message.h"
#include "protocol/identity_message.h"
#include "protocol/key_down_message.h"
#include "protocol/key_up_message.h"
#include "protocol/keyboard_reset_message.h"
#include "protocol/mouse_button_down_message.h"
#include "protocol/mouse_move_message.h"
#include "protocol/mouse_wheel_message.h"
#include "protocol/network_detect_results_message.h"
#include "protocol/pointer_create_message.h"
#include "protocol/security_message.h"
#include "protocol/settings_message.h"
#include "protocol/surface_copy_message.h"
#include "protocol/surface_frame_ack_message.h"

// Each class with a visitor slot dispatches to it.
namespace Protocol {

void DisconnectMessage::accept(MessageVisitor& visitor) const
{
    // The static type of *this is const DisconnectMessage here, so the visitor needs an overload
    // that takes a const message.
    visitor.visit(*this);
}
void IdentityMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void CapabilitiesMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void SecurityMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
// This is Protocol::SettingsMessage. The clipboard channel's class of the same name is in
// Protocol::Clipboard and declares no accept of its own.
void SettingsMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void ChannelOpenRequestMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void ChannelOpenMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void ChannelCloseRequestMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void SurfaceCopyMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void SurfaceFrameAckMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void KeyDownMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void KeyUpMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void KeyboardResetMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void MouseMoveMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void MouseButtonDownMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void MouseWheelMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
void NetworkDetectResultsMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}
// Another class with a visitor slot needs its own definition here, or its accept would be left to
// whatever it inherits.
void PointerCreateMessage::accept(MessageVisitor& visitor) const
{
    visitor.visit(*this);
}

}  // namespace Protocol
