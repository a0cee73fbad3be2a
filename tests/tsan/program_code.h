#pragma once

namespace TsanQt {

// Whether a return address lies in the program's own code (the executable,
// with the project's libraries linked into it) rather than in a shared
// library. The layer annotates the program's calls only: Qt's calls between
// its own libraries, like the rest of Qt, stay out of ThreadSanitizer's
// sight, so that Qt's internal locking order is not checked as the
// program's.
bool calledByProgram(const void* returnAddress);

}  // namespace TsanQt
