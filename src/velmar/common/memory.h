#pragma once
// Handing freed memory back to the system.

#include <cstddef>

namespace velmar {

// Returns the heap's free memory to the system where the C library keeps it: glibc
// holds on to what a large piece of work freed (a long session read, a review of many
// steps) until the process ends. Elsewhere it does nothing (the Windows heap and other
// C libraries give large blocks back by themselves). Large buffers given back with
// give_back_buffer() and not taken again go back too. Safe on any thread.
void give_back_memory();

// A buffer of at least `bytes` for a large picture, mapped from the system apart from
// the heap and reused: one given back is taken again by the next picture it fits,
// without the system having to supply its pages anew. Null when there is no memory.
// Kept apart from the heap, its memory never stays behind in the heap of the thread
// that used it, and the C library's own settings are left as they are. Safe on any
// thread.
void* take_buffer(std::size_t bytes);
// Gives back a buffer of take_buffer() (null does nothing), for reuse until
// give_back_memory(). Matches QImageCleanupFunction.
void give_back_buffer(void* buffer);

}  // namespace velmar
