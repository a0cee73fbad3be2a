#pragma once

// The server's text as this client prints it, on the terminal or in a log
// line: one line of at most `length` UTF-16 units, cut with "…" (never inside
// a surrogate pair). Control characters, line and paragraph separators, and
// every format character (the invisible ones: bidirectional embeddings,
// overrides, isolates and marks, zero-width spaces and joiners, tags) become
// one space each, so that a server can neither break the line nor make it
// read as something else. Only the part that is printed is looked at.

#include <QString>

namespace VnPrintedText {

// A few hundred characters: more than any honest message says.
constexpr int Length = 300;

QString printed(const QString& text, int length = Length);

}  // namespace VnPrintedText
