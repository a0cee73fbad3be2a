#include "channels/VnPostedWork.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimer>

#include <utility>

namespace {

// A turn of work ends after the first item that takes it past this; its
// thread then has a turn of its own.
constexpr qint64 TurnMs = 20;

}  // namespace

VnPostedWork::VnPostedWork(QObject* context) : context(context) {}

// Work that is never done waits no more.
VnPostedWork::~VnPostedWork()
{
    for (const Entry& entry : items)
        finished(entry.counted);
}

void VnPostedWork::countIn(std::shared_ptr<VnPostedBacklog> counting)
{
    backlog = std::move(counting);
}

void VnPostedWork::finished(std::size_t counted)
{
    if (backlog)
        backlog->done(counted);
}

void VnPostedWork::post(Item item)
{
    const std::size_t counted = backlog ? VnPostedBacklog::ItemBytes + item.bytes : 0;
    if (backlog)
        backlog->add(counted);
    QMutexLocker locker(&lock);
    const bool replaceable = item.replaceable;
    // The waiting one is left in place with nothing to do: however long the
    // queue, a flood of replaceable work costs each post the same.
    if (replaceable && waitingReplaceable)
        waitingReplaceable->item.work = nullptr;
    items.push_back({std::move(item), counted});
    if (replaceable)
        waitingReplaceable = &items.back();
    if (!posted) {
        posted = true;
        QTimer::singleShot(0, context, [this] { runTurn(); });
    }
}

// Takes what was there when it started, one item at a time, so that what
// arrives meanwhile can still replace waiting work; newer work, and what the
// time of one turn leaves, waits for the next turn.
void VnPostedWork::runTurn()
{
    const QPointer<QObject> alive(context);
    QElapsedTimer turn;
    turn.start();
    std::size_t count = 0;
    {
        QMutexLocker locker(&lock);
        count = items.size();
    }
    for (; count > 0 && !turn.hasExpired(TurnMs); --count) {
        Entry next;
        {
            QMutexLocker locker(&lock);
            if (items.empty())
                break;
            next = std::move(items.front());
            if (waitingReplaceable == &items.front())
                waitingReplaceable = nullptr;
            items.pop_front();
        }
        finished(next.counted);
        if (!next.item.work)
            continue;
        next.item.work();
        // The work may end the context, and this with it.
        if (!alive)
            return;
    }
    QMutexLocker locker(&lock);
    posted = !items.empty();
    if (posted)
        QTimer::singleShot(0, context, [this] { runTurn(); });
}
