#pragma once
// The X desktop's icons, mouse hook and shell, made by the backend assembly.

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_history.h"

namespace velmar::platform::x11 {

std::shared_ptr<IconApi> make_icons(std::shared_ptr<Connection> c);
// Each hook opens its own connection to `display` ("" = $DISPLAY). With a history, every
// press names its moment there (MouseEvent::moment) with the windows as they stood.
std::shared_ptr<HookApi> make_hooks(std::string display, std::shared_ptr<PressHistory> history = {});
// Opens files through xdg-open; everything else as `posix` answers it.
std::shared_ptr<ShellApi> make_shell(std::shared_ptr<ShellApi> posix);

// The icon sizes in a _NET_WM_ICON list (width, height, then ARGB rows, repeated);
// the one a caller wanting `size` pixels gets: the smallest not below it, else the largest.
struct IconEntry {
    int width = 0;
    int height = 0;
    std::size_t offset = 0;  // index of the first pixel word
};
std::vector<IconEntry> icon_entries(const std::vector<std::uint32_t>& words);
std::optional<IconEntry> pick_icon(const std::vector<IconEntry>& entries, int size);

}  // namespace velmar::platform::x11
