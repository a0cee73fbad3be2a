#pragma once

namespace TsanQt {

// Addresses that ThreadSanitizer synchronises on for an object: a release
// there happens before every later acquire there. Each role has a table of
// its own that outlives every object, so that a call still pending when its
// sender or receiver is freed keeps its edge. Two objects may share an
// entry, which adds an edge between them but never loses one.
void* emitterKey(const void* object);
void* receiverKey(const void* object);
void* quitKey(const void* thread);

}  // namespace TsanQt
