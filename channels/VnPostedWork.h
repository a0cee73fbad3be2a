#pragma once

#include "connection/VnPostedBacklog.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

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
        // What the work holds from the message, in bytes, beyond itself.
        std::size_t bytes = 0;
    };

    // The work runs on the context's thread, and no more once the context
    // has gone; the context owns this.
    explicit VnPostedWork(QObject* context);
    ~VnPostedWork();
    VnPostedWork(const VnPostedWork&) = delete;
    VnPostedWork& operator=(const VnPostedWork&) = delete;

    // Before anything is posted: the work waiting is counted in `backlog`,
    // so that the connection stops reading while too much of it waits.
    void countIn(std::shared_ptr<VnPostedBacklog> backlog);
    // Any thread.
    void post(Item item);

private:
    struct Entry {
        Item item;
        std::size_t counted = 0;
    };

    void runTurn();
    void finished(std::size_t counted);

    QObject* const context;
    std::shared_ptr<VnPostedBacklog> backlog;
    QMutex lock;
    std::deque<Entry> items;
    // The replaceable item still waiting, if any (a deque's elements stay
    // where they are while others come and go at its ends).
    Entry* waitingReplaceable = nullptr;
    bool posted = false;
};
