#pragma once

// The server's text as this client prints it, on the terminal or in a log
// line: one line of at most `length` UTF-16 units, cut with "…" (never inside
// a surrogate pair). Control characters, line and paragraph separators, and
// the format characters that reorder what follows them or hide that they are
// there (bidirectional embeddings, overrides, isolates and marks) become
// spaces, so that a server can neither break the line nor make it read as
// something else. Only the part that is printed is looked at.

#include <QString>

namespace VnPrintedText {

// A few hundred characters: more than any honest message says.
constexpr int Length = 300;

QString printed(const QString& text, int length = Length);

}  // namespace VnPrintedText
