#pragma once
// The Linux backend: an X desktop reached through xcb. Windows are the clients a
// window manager lists (or the root's mapped children without one), pictures come
// from the root and from Composite, the mouse hook from XInput2 raw events.

#include "platform/platform.h"

#include <optional>
#include <string>

namespace velmar::platform {

// The backend for the named X display ("" = $DISPLAY); empty when no display can be opened.
std::optional<Backend> make_x11_backend(const std::string& display = {});

}  // namespace velmar::platform
