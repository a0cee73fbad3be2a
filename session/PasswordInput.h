#pragma once

#include <QString>

// The password when the command line gives none, from standard input.
//
// From a pipe or a file it is everything the launcher wrote, line ends
// included (nothing is trimmed), until the input ends or more than 4096
// characters have been read; reading goes in pieces of 32 characters, so it
// is at most 4128 long.
//
// From a terminal the user is asked on standard error ("Password: ") and
// types one line, which is not echoed; the line end is not part of it. A
// signal that ends the program meanwhile leaves the terminal as it was.
QString readPasswordFromStandardInput();
