#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

// The work that a channel's protocol callbacks hand from the connection
// thread to the channel's own thread, done there in the order it came.
//
// One posted call at a time takes what has arrived, and works for a few
// milliseconds at most before it posts itself again: however much arrives at
// once, the thread's other work (input, painting, deferred deletes, the other
// channels) goes on between the turns.
class VnPostedWork {
public:
    struct Item {
        std::function<void()> work;
        // Work that newer replaceable work makes pointless: it is dropped
        // while it waits when such work arrives.
        bool replaceable = false;
    };

    // The work runs on the context's thread, and no more once the context
    // has gone; the context owns this.
    explicit VnPostedWork(QObject* context);

    // Any thread.
    void post(Item item);

private:
    void runTurn();

    QObject* const context;
    QMutex lock;
    std::deque<Item> items;
    // The replaceable item still waiting, if any (a deque's elements stay
    // where they are while others come and go at its ends).
    Item* waitingReplaceable = nullptr;
    bool posted = false;
};
