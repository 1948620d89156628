#include "platform/x11/x11_backend.h"

#include "platform/empty_backend.h"

#include "platform/x11/x11_atspi.h"
#include "platform/x11/x11_services.h"
#include "platform/x11/x11_windows.h"

namespace velmar::platform {

std::optional<Backend> make_x11_backend(const std::string& display) {
    auto c = x11::Connection::open(display);
    if (!c) return std::nullopt;
    const Backend plain = make_empty_backend();
    auto windows = std::make_shared<x11::X11Windows>(c);
    Backend b;
    b.windows = windows;
    b.displays = std::make_shared<x11::X11Displays>(c);
    b.pictures = std::make_shared<x11::X11Pictures>(c, windows);
    b.icons = x11::make_icons(c);
    b.hooks = x11::make_hooks(display);
    // Without AT-SPI (not built in, or no accessibility bus) Velmar names clicks from window texts.
    b.automation = x11::make_automation([c, windows](Point pt) { return x11::window_at_point(*c, *windows, pt); });
    if (!b.automation) b.automation = plain.automation;
    b.shell = x11::make_shell(plain.shell);
    return b;
}

}  // namespace velmar::platform
