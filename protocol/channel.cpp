/*
 * Supplies Channel's default hooks, which discard close notices, outgoing frames and errors until
 * a subclass overrides them.
 */
#include "protocol/channel.h"

namespace Protocol {

Channel::Channel(std::string name, Byte number) : name(std::move(name)), number(number) {}

Channel::~Channel() = default;

void Channel::closed() {}

void Channel::sendBytes(std::vector<char>) {}

void Channel::handleError(std::string, Byte) {}

}  // namespace Protocol
