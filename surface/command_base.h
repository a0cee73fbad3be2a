#pragma once

#include <list>
#include <memory>

namespace Surface {

class PixelDataStore;
class CommandBase;

// What applying commands changed, newest record first: a reader walks it from
// the back to see the changes in the order they were made. Only the reader
// empties it, so it may hold the records of several frames.
using CommandList = std::list<std::shared_ptr<CommandBase>>;

// One change to the surface store. Commands are immutable once built, so one
// queued on one thread may be applied on another; none of them locks anything
// (the owner of the store and of the applied list serialises every access).
class CommandBase {
public:
    CommandBase() = default;
    CommandBase(const CommandBase&) = default;
    CommandBase& operator=(const CommandBase&) = delete;
    virtual ~CommandBase();

    // Changes the store and inserts a new record of what changed at the front
    // of `applied` (never this command itself). A false result leaves both
    // exactly as they were. The base changes nothing and is refused.
    virtual bool apply(PixelDataStore& store, CommandList& applied) const;

protected:
    // Records a copy of `command` when `changed`; gives `changed` back, so a
    // command that only forwards to the store ends in one line.
    template <class Command>
    static bool recordCopyIf(bool changed, const Command& command, CommandList& applied)
    {
        if (changed)
            applied.push_front(std::make_shared<Command>(command));
        return changed;
    }
};

}  // namespace Surface
