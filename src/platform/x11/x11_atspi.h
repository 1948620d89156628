#pragma once
// UI Automation on the X desktop through AT-SPI: the element under a point of an
// accessible program (Qt, GTK, ...), with its name, role and parents.

#include "platform/platform.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace velmar::platform::x11 {

// The process that owns the top window at a point (0 = unknown); its application is
// searched first, since AT-SPI knows nothing about stacking order.
using PidAtPoint = std::function<Pid(Point)>;

// Null when Velmar was built without AT-SPI.
std::shared_ptr<AutomationApi> make_automation(PidAtPoint pid_at_point);

// How many element handles `client` still holds (0 for a client that is not an AT-SPI one).
std::size_t held_elements(const AutomationClient& client);

}  // namespace velmar::platform::x11
