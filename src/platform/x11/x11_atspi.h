#pragma once
// UI Automation on the X desktop through AT-SPI: the element under a point of an
// accessible program (Qt, GTK, ...), with its name, role and parents.

#include "platform/platform.h"
#include "platform/x11/x11_history.h"
#include "platform/x11/x11_windows.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace velmar::platform::x11 {

// The top-most window at a point as the X server stacks it: AT-SPI knows nothing about
// stacking, so X says which program's element can be there at all.
struct WindowAtPoint {
    Pid pid = 0;         // its process; 0 when X cannot tell
    bool popup = false;  // a menu, list or tip the window manager does not manage
    Rect area;           // the client's own area
    Rect frame;          // with what the window manager draws around it
};
// The window at a point as it stood at a press's moment (0 = now).
using WindowAt = std::function<std::optional<WindowAtPoint>(Point, std::uint64_t moment)>;

// Empty when no window is at the point (the bare desktop) or the server refused. With
// `stood`, the root's children as they stood at a press decide; without, as they are.
std::optional<WindowAtPoint> window_at_point(const Connection& c, X11Windows& windows, Point pt,
                                             std::shared_ptr<const Stack> stood = {});

// Null when Velmar was built without AT-SPI.
std::shared_ptr<AutomationApi> make_automation(WindowAt window_at);

// How many element handles `client` still holds (0 for a client that is not an AT-SPI one).
std::size_t held_elements(const AutomationClient& client);

}  // namespace velmar::platform::x11
