#pragma once
// Handing freed memory back to the system.

namespace velmar {

// Returns the heap's free memory to the system where the C library keeps it: glibc
// holds on to what a large piece of work freed (a long session read, a review of many
// steps) until the process ends. Elsewhere it does nothing (the Windows heap and other
// C libraries give large blocks back by themselves). Safe on any thread.
void give_back_memory();

}  // namespace velmar
