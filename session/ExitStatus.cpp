/*
 * Turns the level a session ended with into the program's exit status, and supplies the help text
 * that lists the statuses.
 */
#include "session/ExitStatus.h"

#include <QCoreApplication>

namespace ExitStatus {

int forSessionEnd(unsigned char level)
{
    // Level 255 gives 0, level 12 gives 12 and level 7 gives 10. A server's level 1, 2 or 3 also
    // gives 10, so it cannot pass for a command line or display failure.
    switch (level) {
        case UnspecifiedLevel:
            return Ended;
        case ProtocolError:
        case ConnectionFailed:
        case ConnectionClosed:
        case UnrequestedChannel:
            return level;
        default:
            return EndedByServer;
    }
}

QString description()
{
    // The numbers are literal text, not built from the constants, so a changed status must be
    // changed here too.
    return QCoreApplication::translate(
        "main",
        "Exit status:\n"
        "  0    the session was ended by the user, or by the server without an error (level 255)\n"
        "  1    the command line was rejected\n"
        "  2    no --url was given\n"
        "  3    no X display could be opened\n"
        "  4    protocol error: the server sent what the program cannot take (level 4)\n"
        "  10   the server ended the session with a level of its own (for instance a wrong password)\n"
        "  11   the connection could not be made or failed: refused, host not found, TLS refused, reset,\n"
        "       or the server took too little of what the program sent (level 11)\n"
        "  12   the connection closed without the server ending the session (level 12)\n"
        "  13   the server opened a channel the program did not ask for (level 13)\n"
        "  130  SIGINT, 143 SIGTERM: the session was ended by that signal\n"
        "With statuses 3 to 13 one line on standard error says why.\n");
}

}  // namespace ExitStatus
