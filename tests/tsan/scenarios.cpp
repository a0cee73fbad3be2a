// Two threads that hand data over through Qt, one scenario a run: either
// ordered by what Qt promises, or racing in spite of a Qt call nearby. The
// layer's test runs each scenario and checks that ThreadSanitizer reports
// exactly the races. Results travel back only through the mechanism a
// scenario checks, or not at all: a scenario that goes wrong aborts.
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/tsan/scenarios.h"

namespace {

// Set and read without ordering anything: ThreadSanitizer takes a relaxed
// atomic for no synchronisation at all.
class Signal {
public:
    void raise() { raised.store(true, std::memory_order_relaxed); }
    void await() const
    {
        while (!raised.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool> raised{false};
};

void expect(bool condition)
{
    if (!condition)
        std::abort();
}

// A thread with an event loop, and an object that lives on it.
class Worker {
public:
    Worker()
    {
        context.moveToThread(&thread);
        thread.start();
    }
    ~Worker()
    {
        thread.quit();
        thread.wait();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    QThread thread;
    QObject context;
};

int queuedCall(bool racy)
{
    Worker worker;
    int value = 1;
    Signal read;
    value = 42;
    QMetaObject::invokeMethod(
        &worker.context,
        [&] {
            const int seen = value;
            expect(seen == 42 || racy);
            read.raise();
        },
        Qt::QueuedConnection);
    if (racy)
        value = 43;
    read.await();
    return 0;
}

int blockingCall(bool)
{
    Worker worker;
    int result = 0;
    QMetaObject::invokeMethod(
        &worker.context, [&] { result = 42; }, Qt::BlockingQueuedConnection);
    expect(result == 42);
    return 0;
}

int singleShot(bool)
{
    Worker worker;
    int value = 42;
    Signal read;
    QTimer::singleShot(0, &worker.context, [&] {
        expect(value == 42);
        read.raise();
    });
    read.await();
    return 0;
}

// Lives on the worker's thread and reads, on each event, what its poster wrote.
class Reader : public QObject {
public:
    explicit Reader(const int& value, Signal& read) : value(value), read(read) {}

    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        expect(value == 42);
        read.raise();
        return true;
    }

private:
    const int& value;
    Signal& read;
};

int postedEvent(bool)
{
    Worker worker;
    int value = 0;
    Signal read;
    auto* reader = new Reader(value, read);
    reader->moveToThread(&worker.thread);
    QObject::connect(&worker.thread, &QThread::finished, reader, &QObject::deleteLater);
    value = 42;
    QCoreApplication::postEvent(reader, new QEvent(QEvent::User));
    read.await();
    return 0;
}

int queuedSignal(bool racy)
{
    Worker worker;
    Emitter emitter;
    int value = 0;
    Signal read;
    QObject::connect(
        &emitter, &Emitter::sent, &worker.context,
        [&](const Payload& payload) {
            expect(payload.numbers == std::vector<int>{1, 2, 3});
            const int seen = value;
            expect(seen == 42 || racy);
            read.raise();
        },
        Qt::QueuedConnection);
    value = 42;
    emit emitter.sent(Payload{{1, 2, 3}});
    if (racy)
        value = 43;
    read.await();
    return 0;
}

// Reads, as it goes, what its owner wrote before deleting it later.
class Deleted : public QObject {
public:
    explicit Deleted(Signal& gone) : gone(gone) {}
    ~Deleted() override
    {
        expect(value == 42);
        gone.raise();
    }

    int value = 0;

private:
    Signal& gone;
};

int deleteLater(bool)
{
    Worker worker;
    Signal gone;
    auto* deleted = new Deleted(gone);
    deleted->moveToThread(&worker.thread);
    deleted->value = 42;
    deleted->deleteLater();
    gone.await();
    return 0;
}

// Two threads count together, each under the mutex it is given.
int counting(QMutex& first, QMutex& second)
{
    int counter = 0;
    {
        Worker one;
        Worker two;
        Signal oneDone;
        Signal twoDone;
        const auto count = [&](QMutex& mutex, Signal& done) {
            for (int i = 0; i < 1000; ++i) {
                const QMutexLocker locker(&mutex);
                ++counter;
            }
            done.raise();
        };
        QMetaObject::invokeMethod(&one.context, [&] { count(first, oneDone); });
        QMetaObject::invokeMethod(&two.context, [&] { count(second, twoDone); });
        oneDone.await();
        twoDone.await();
    }
    // Both threads are gone: their counting happens before.
    return counter == 2000 ? 0 : 1;
}

int mutex(bool racy)
{
    QMutex first;
    QMutex second;
    return counting(first, racy ? second : first);
}

int waitCondition(bool)
{
    // The worker unlocks the mutex after it raises `taken`: the mutex goes
    // after the worker.
    QMutex mutex;
    QWaitCondition ready;
    bool given = false;
    int value = 0;
    Signal taken;
    Worker worker;
    QMetaObject::invokeMethod(&worker.context, [&] {
        QMutexLocker locker(&mutex);
        while (!given)
            ready.wait(&mutex);
        expect(value == 42);
        taken.raise();
    });
    {
        const QMutexLocker locker(&mutex);
        value = 42;
        given = true;
        ready.wakeOne();
    }
    taken.await();
    return 0;
}

int threadPool(bool racy)
{
    QThreadPool pool;
    int input = 21;
    int output = 0;
    pool.start(QRunnable::create([&] { output = 2 * input; }));
    if (racy)
        input = 22;
    expect(pool.waitForDone());
    expect(output == 42 || racy);
    // And a function given to the pool itself.
    pool.start([&] { output = input; });
    expect(pool.waitForDone());
    return 0;
}

// Lives on the worker's thread, goes when the thread finishes, and records
// what it saw on the way.
class Leaving : public QObject {
public:
    Leaving(const int& asked, int& seen) : asked(asked), seen(seen) {}
    ~Leaving() override { seen = asked; }

private:
    const int& asked;
    int& seen;
};

int threadEnd(bool racy)
{
    QThread thread;
    int asked = 0;
    int seen = 0;
    auto* leaving = new Leaving(asked, seen);
    leaving->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, leaving, &QObject::deleteLater);
    thread.start();
    asked = 42;
    thread.quit();
    if (racy) {
        // Finished, but not waited for: isFinished() turns true as the thread
        // starts to finish, before its deferred deletes run, so the value read
        // may be either.
        while (!thread.isFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const volatile int early = seen;
        static_cast<void>(early);
    }
    expect(thread.wait());
    expect(seen == 42);
    return 0;
}

// An image's pixels, written on this thread, read on the worker's from a copy
// that shares them. Racing, this thread writes on through a pointer it took
// before it shared them (a write through bits() after sharing would copy).
int sharedImage(bool racy)
{
    Worker worker;
    QImage image(16, 16, QImage::Format_ARGB32);
    uchar* const pixels = image.bits();
    pixels[0] = 42;
    Signal read;
    QMetaObject::invokeMethod(&worker.context, [copy = image, &read, racy] {
        const uchar seen = copy.constBits()[0];
        expect(seen == 42 || racy);
        read.raise();
    });
    if (racy)
        pixels[0] = 43;
    read.await();
    return 0;
}

using Scenario = int (*)(bool racy);

const std::map<std::string, Scenario> scenarios{
    {"queued-call", queuedCall},
    {"blocking-call", blockingCall},
    {"single-shot", singleShot},
    {"posted-event", postedEvent},
    {"queued-signal", queuedSignal},
    {"delete-later", deleteLater},
    {"mutex", mutex},
    {"wait-condition", waitCondition},
    {"thread-pool", threadPool},
    {"thread-end", threadEnd},
    {"shared-image", sharedImage},
};

}  // namespace

// scenarios <name> [racy]
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qRegisterMetaType<Payload>();
    const auto scenario = argc > 1 ? scenarios.find(argv[1]) : scenarios.end();
    if (scenario == scenarios.end()) {
        std::fprintf(stderr, "usage: %s <scenario> [racy]\n", argv[0]);
        return 2;
    }
    return scenario->second(argc > 2 && std::string(argv[2]) == "racy");
}
