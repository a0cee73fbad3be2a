/*
 * Defines the out-of-line virtual members of the message and visitor base classes.
 */
#include "protocol/message_base.h"

#include "protocol/message_visitor.h"

namespace Protocol {

MessageBase::~MessageBase() = default;

void MessageBase::accept(MessageVisitor&) const {}

MessageVisitor::~MessageVisitor() = default;

}  // namespace Protocol
