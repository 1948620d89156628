#pragma once
// Files that come from outside (a session folder someone sent, a settings file): read
// without trusting what the name points at, and replaced without writing through it.
// Qt-free; paths are UTF-8.

#include "platform/platform.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace velmar::platform::files {

// Whether read_file may go through a symbolic link (or, on Windows, a junction or
// another name-surrogate reparse point) at the last part of the path.
enum class Links { follow, refuse };

// The whole content of the regular file at `path`. Anything else (a folder, a pipe, a
// device, a socket; a link when `links` is refuse) is refused without blocking on the
// opening, and so is a file larger than `limit` bytes. Throws Error with a readable
// text ("not a regular file", "larger than N bytes" or the system's own reason).
// With `head`, only the file's first `head` bytes are read (the checks stay the same).
std::string read_file(const std::string& path, std::size_t limit, Links links,
                      std::size_t head = std::numeric_limits<std::size_t>::max());

// Writes `content` as the file at `path`, replacing the whole previous file in one
// step: the content goes to a new file beside it (created exclusively, so no name
// planted in the folder is opened), is flushed to the disk, and is then renamed over
// `path`. A link at `path` is replaced itself, never written through. On failure the
// previous file is unchanged and the new one is removed. Throws Error with the
// system's reason.
void write_file_replacing(const std::string& path, std::string_view content);

// Removes what write_file_replacing leaves behind when the process dies between creating
// its new file and renaming it: regular files beside `path` named "." + its name + "." +
// decimal digits + ".tmp". Links, folders and every other name are left alone, and a
// file that cannot be removed is passed over (nothing is thrown).
void remove_replacing_leftovers(const std::string& path);

// Whether `entry` (a name in the folder of a file called `name`) has the form of
// write_file_replacing's new files.
inline bool is_replacing_leftover(std::string_view entry, std::string_view name) {
    constexpr std::string_view tail = ".tmp";
    if (entry.size() <= name.size() + 2 + tail.size() || entry[0] != '.') return false;
    if (entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.') return false;
    if (entry.substr(entry.size() - tail.size()) != tail) return false;
    const std::string_view digits = entry.substr(name.size() + 2, entry.size() - name.size() - 2 - tail.size());
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return !digits.empty();
}

}  // namespace velmar::platform::files
