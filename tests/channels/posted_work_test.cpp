// The work that the channels' protocol callbacks hand to the channel's
// thread: done in the order it came, in turns that leave the thread's other
// work room, and no more once its context has gone.

#include "channels/VnPostedWork.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(PostedWork, ABurstIsDoneInOrderInTurnsWithOtherWorkBetween)
{
    QObject context;
    VnPostedWork work(&context);
    QStringList done;
    // Each item takes longer than a turn may: a turn does one.
    for (int item = 0; item < 5; ++item) {
        work.post({[&done, item] {
            QThread::msleep(25);
            done << QString::number(item);
        }});
        if (item == 0)
            QTimer::singleShot(0, &context, [&done] { done << "other"; });
    }
    EXPECT_TRUE(done.isEmpty());
    while (done.size() < 6)
        QCoreApplication::sendPostedEvents();
    EXPECT_EQ(done, (QStringList{"0", "other", "1", "2", "3", "4"}));
}

TEST(PostedWork, WorkFromAnotherThreadComesInItsOrderAndReplaceableWorkGivesWayToNewer)
{
    QObject context;
    VnPostedWork work(&context);
    QStringList done;
    std::thread other([&] {
        work.post({[&] { done << "a"; }});
        work.post({[&] { done << "list 1"; }, true});
        work.post({[&] { done << "b"; }});
        work.post({[&] { done << "list 2"; }, true});
    });
    other.join();
    while (done.size() < 3)
        QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(done, (QStringList{"a", "b", "list 2"}));
}

TEST(PostedWork, NothingRunsOnceTheContextHasGone)
{
    auto context = std::make_unique<QObject>();
    auto work = std::make_unique<VnPostedWork>(context.get());
    int done = 0;
    work->post({[&] {
        ++done;
        // The work ends its context, and its queue with it.
        work.reset();
        context.reset();
    }});
    work->post({[&] { ++done; }});
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(done, 1);
}

}  // namespace
