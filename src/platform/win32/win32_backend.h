#pragma once
// The Windows backend: user32 and gdi32 for windows, pictures and icons, dwmapi and
// shcore loaded at run time (older systems and Wine lack parts of them), a low-level
// mouse hook on a thread of its own, UI Automation through COM, shell32 for the shell.

#include "platform/platform.h"

namespace velmar::platform {

Backend make_win32_backend();

}  // namespace velmar::platform
