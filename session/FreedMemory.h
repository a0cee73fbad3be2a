#pragma once

// Keeps the memory the program frees for its own later use rather than
// handing it back to the system at once. Called first thing in main, before
// any thread starts.
void keepFreedMemoryForReuse();
