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

// Whether the desktop's accessibility is on (org.a11y.Status on the session bus), for the
// start-up report: toolkits such as Qt join the accessibility bus only when it was on as
// they started, and only then are their controls named. Asks without starting anything.
std::string x11_accessibility_state();

}  // namespace velmar::platform
