#pragma once

#include "protocol/types.h"

#include <QMutex>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The server's settings on their way from the connection thread to the GUI
// thread. A Settings message may repeat one id millions of times, and the
// server may send messages faster than the GUI takes them: what waits is one
// run of values per id, the run of every message since the GUI last took
// them, so the GUI's work and the preferences it writes follow what the
// values can change, not how many there were.
//
// A run keeps the newest value and the lowest and highest of all. The GUI's
// setters store a value kept in order by what they make of it (they clamp),
// so whether any value of a run would have changed a setting is whether the
// lowest or the highest does: applying those, then the newest, leaves the
// setting, its preferences and what the GUI shows as applying every value in
// turn would.
//
// The server's first Settings message waits in a batch of its own, as its
// receiver treats it apart.
class VnPendingSettings {
public:
    // One setting, read: its id and its fields in the order of its layout
    // (a range's value, minimum and maximum; a size's width and height; ...),
    // the missing ones 0. Values of one id compare field by field.
    struct Value {
        Protocol::Byte id = 0;
        std::array<std::uint32_t, 4> fields{};

        bool operator<(const Value& other) const { return fields < other.fields; }
        bool operator==(const Value& other) const { return id == other.id && fields == other.fields; }
        bool operator!=(const Value& other) const { return !(*this == other); }
    };

    // The values of one id in a run of messages.
    struct Run {
        Value newest;
        Value lowest;
        Value highest;

        explicit Run(const Value& value) : newest(value), lowest(value), highest(value) {}
        // Takes `value` as the newest.
        void add(const Value& value);
        // Takes the later run `later` after this one.
        void add(const Run& later);
        // What to apply in turn: the lowest and the highest where they are
        // not the newest, then the newest.
        std::vector<Value> toApply() const;
    };

    // The ids the client reads; other ids say nothing.
    static constexpr std::size_t IdCount = 11;

    // What one message, or a run of them, holds.
    class Runs {
    public:
        void add(const Value& value);
        void add(const Runs& later);
        // The runs, by id.
        std::vector<Run> runs() const;
        bool empty() const;

    private:
        std::array<std::optional<Run>, IdCount> byId;
    };

    struct Batch {
        bool first = false;  // the server's first Settings message, alone
        Runs runs;
    };

    // Connection thread. Adds one message's settings after those waiting.
    // True when nothing waited: the receiver is to be told.
    bool put(const Runs& message, bool first);
    // Any thread. What waits, oldest first (at most two batches: the first
    // message's, then the later ones'), and nothing waits any more.
    std::vector<Batch> take();

private:
    QMutex lock;
    std::vector<Batch> waiting;
};
