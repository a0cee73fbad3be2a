#include "session/TerminationSignals.h"

#include "session/ExitStatus.h"
#include "session/LogCategories.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM};
// Those of them that the program handles: one it was started with ignored
// (by `trap '' INT TERM`; a background job of a non-interactive shell
// ignores SIGINT) stays ignored, as whoever started it asked.
bool handled[std::size(HandledSignals)] = {};

// The handler may only write to a descriptor: the event loop reads the
// other end. [0] is read, [1] written.
int wakeUpPipe[2] = {-1, -1};
// Two signals may reach two threads at once: exactly one of them is first.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void exitAtOnce(int signal)
{
    _exit(ExitStatus::forSignal(signal));
}

extern "C" void handleTerminationSignal(int signal)
{
    if (firstSignal.exchange(signal) != 0)
        exitAtOnce(signal);
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(wakeUpPipe[1], &number, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Whatever the process was doing goes on; the event loop does the rest.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
        if (handled[i])
            sigaction(HandledSignals[i], &action, nullptr);
    }
}

bool isIgnored(int signal)
{
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    firstSignal = 0;
    if (pipe2(wakeUpPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(sessionLog, "Cannot watch for SIGINT and SIGTERM: %s", std::strerror(errno));
        return;
    }
    notifier = new QSocketNotifier(wakeUpPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::handleWakeUp);
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
        handled[i] = !isIgnored(HandledSignals[i]);
    setHandler(handleTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier)
        return;
    // Not the default handling: a signal during the rest of the way out
    // would end the process by the signal, not with its status.
    setHandler(exitAtOnce);
    delete notifier;
    for (int& end : wakeUpPipe) {
        close(end);
        end = -1;
    }
}

void TerminationSignals::handleWakeUp()
{
    unsigned char number = 0;
    while (read(wakeUpPipe[0], &number, 1) == 1)
        emit received(number);
}
