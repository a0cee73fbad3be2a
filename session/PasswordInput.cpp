#include "session/PasswordInput.h"

#include "session/ExitStatus.h"

#include <QByteArray>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include <termios.h>
#include <unistd.h>

namespace {

// Reading stops once the password is longer than this...
constexpr int PasswordReadLimit = 4096;
// ...so it is read in pieces of this many characters.
constexpr qint64 PasswordReadChunk = 32;
// A typed line is cut where a piped password would be.
constexpr int TypedLineLimit = PasswordReadLimit + int(PasswordReadChunk);

QString readPiped()
{
    QTextStream input(stdin, QIODevice::ReadOnly);
    input.setCodec("UTF-8");
    QString password;
    while (!input.atEnd() && password.size() <= PasswordReadLimit)
        password += input.read(PasswordReadChunk);
    return password;
}

// What the prompt changed, for the signal handler to put back.
termios savedTerminal;
volatile std::sig_atomic_t echoTurnedOff = 0;

constexpr int PromptEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndExit(int signal)
{
    if (echoTurnedOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    const char newline = '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, &newline, 1);
    _exit(ExitStatus::forSignal(signal));
}

// Echo off while it lives; a signal that would end the program meanwhile
// turns it back on first.
class EchoOff {
public:
    EchoOff()
    {
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndExit;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(PromptEndingSignals); ++i) {
            sigaction(PromptEndingSignals[i], nullptr, &previous[i]);
            // One the program was started with ignored ends nothing.
            if (previous[i].sa_handler != SIG_IGN)
                sigaction(PromptEndingSignals[i], &action, nullptr);
        }
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // What was typed before the prompt would be read as the password.
        echoTurnedOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }

    ~EchoOff()
    {
        if (echoTurnedOff)
            tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoTurnedOff = 0;
        for (std::size_t i = 0; i < std::size(PromptEndingSignals); ++i)
            sigaction(PromptEndingSignals[i], &previous[i], nullptr);
    }

    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct sigaction previous[std::size(PromptEndingSignals)];
};

QString readTyped()
{
    QByteArray line;
    {
        const EchoOff echoOff;
        // Only now, so that nothing typed after the prompt appeared is echoed.
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        while (line.size() < TypedLineLimit) {
            char c = 0;
            const ssize_t got = read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || c == '\n')
                break;
            line.append(c);
        }
    }
    // The Enter the user typed was not echoed either.
    std::fputs("\n", stderr);
    std::fflush(stderr);
    return QString::fromUtf8(line);
}

}  // namespace

QString readPasswordFromStandardInput()
{
    return isatty(STDIN_FILENO) ? readTyped() : readPiped();
}
