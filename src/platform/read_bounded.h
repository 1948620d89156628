#pragma once
// The read loop shared by the POSIX and Windows file readers: a file is read up to the
// size it had when it was opened, and never past the limit while it grows.

#include <cstddef>
#include <functional>
#include <string>

namespace velmar::platform::files::detail {

// "it is larger than N bytes".
std::string too_large(std::size_t limit);

// The content of an opened file that measured `size` bytes when it was opened: all of
// it (also what was added since, up to `limit`), or only its first `head` bytes.
// `read_some(into, room)` reads at most `room` bytes into `into` and returns how many,
// 0 at the end of the file; it throws Error itself when the system refuses. Throws
// Error(too_large(limit)) for a file larger than `limit`.
std::string read_bounded(unsigned long long size, std::size_t limit, std::size_t head,
                         const std::function<std::size_t(char* into, std::size_t room)>& read_some);

}  // namespace velmar::platform::files::detail
