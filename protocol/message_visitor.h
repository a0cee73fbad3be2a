#pragma once

namespace Protocol {

class DisconnectMessage;
class IdentityMessage;
class CapabilitiesMessage;
class SecurityMessage;
class SettingsMessage;
class ChannelOpenRequestMessage;
class ChannelOpenMessage;
class ChannelCloseRequestMessage;
class SurfaceCopyMessage;
class SurfaceFrameAckMessage;
class KeyDownMessage;
class KeyUpMessage;
class KeyboardResetMessage;
class MouseMoveMessage;
class MouseButtonDownMessage;
class MouseWheelMessage;
class NetworkDetectResultsMessage;
class PointerCreateMessage;

// One operation per control message class that has a visitor slot, in
// message id order. Nothing in the program visits messages; the interface
// lets tools walk decoded traffic without a switch on ids.
class MessageVisitor {
public:
    virtual ~MessageVisitor();

    virtual void visit(const DisconnectMessage&) {}
    virtual void visit(const IdentityMessage&) {}
    virtual void visit(const CapabilitiesMessage&) {}
    virtual void visit(const SecurityMessage&) {}
    virtual void visit(const SettingsMessage&) {}
    virtual void visit(const ChannelOpenRequestMessage&) {}
    virtual void visit(const ChannelOpenMessage&) {}
    virtual void visit(const ChannelCloseRequestMessage&) {}
    virtual void visit(const SurfaceCopyMessage&) {}
    virtual void visit(const SurfaceFrameAckMessage&) {}
    virtual void visit(const KeyDownMessage&) {}
    virtual void visit(const KeyUpMessage&) {}
    virtual void visit(const KeyboardResetMessage&) {}
    virtual void visit(const MouseMoveMessage&) {}
    virtual void visit(const MouseButtonDownMessage&) {}
    virtual void visit(const MouseWheelMessage&) {}
    virtual void visit(const NetworkDetectResultsMessage&) {}
    virtual void visit(const PointerCreateMessage&) {}
};

}  // namespace Protocol
