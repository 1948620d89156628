#pragma once
// Splitting the work on one frame (counting, encoding, decoding) across the cores.

#include <functional>

namespace velmar {

// How many parts a frame's work is split into: the machine's cores, at most 8, so a
// recording never takes the whole machine from the operator's program.
int frame_threads();

// Runs fn(0), …, fn(parts - 1) and returns when every call has returned: part 0 on
// the calling thread, the others on a pool kept for frame work. `fn` must not throw.
// Not for use from inside a part.
void parallel_for(int parts, const std::function<void(int)>& fn);

// Runs fn(0), …, fn(tasks - 1), each once, on up to frame_threads() threads, each
// thread taking the next task nobody has taken yet: a thread the system runs late, or
// a task heavier than the others, holds up no one. `fn` must not throw.
void parallel_tasks(int tasks, const std::function<void(int)>& fn);

}  // namespace velmar
