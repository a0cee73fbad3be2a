#pragma once

#include <QString>

// What the program's exit status tells a launcher or a script. 0 is a
// session the user (or the server, at level 255) ended; every failure has a
// status of its own, apart from 1 and 2, which the command line had long
// before the others.
namespace ExitStatus {

// The session-end level of a user's quit, and of a server's Disconnect that
// gives no level of its own.
constexpr unsigned char UnspecifiedLevel = 255;

constexpr int Ended = 0;
constexpr int CommandLineRejected = 1;
constexpr int UrlMissing = 2;
constexpr int NoDisplay = 3;
// The session-end levels that the program itself reports are their own
// statuses...
constexpr int ProtocolError = 4;
constexpr int ConnectionFailed = 11;
constexpr int ConnectionClosed = 12;
constexpr int UnrequestedChannel = 13;
// ...and a server that ends the session with any other level of its own
// gives this one.
constexpr int EndedByServer = 10;
// SIGINT and SIGTERM end the program with 128 plus their number, as a shell
// reports a command they ended.
constexpr int SignalBase = 128;

// The status of a session that ended with `level`.
int forSessionEnd(unsigned char level);
// Plain arithmetic, so that a signal handler may use it.
constexpr int forSignal(int signal)
{
    return SignalBase + signal;
}

// The table above as the help text shows it.
QString description();

}  // namespace ExitStatus
