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
    // Presses are judged by the windows as they stood at the press, kept by the hook.
    auto history = std::make_shared<x11::PressHistory>();
    auto windows = std::make_shared<x11::X11Windows>(c, history);
    Backend b;
    b.windows = windows;
    b.displays = std::make_shared<x11::X11Displays>(c);
    b.pictures = std::make_shared<x11::X11Pictures>(c, windows);
    b.icons = x11::make_icons(c);
    b.hooks = x11::make_hooks(display, history);
    // Without AT-SPI (not built in, or no accessibility bus) Velmar names clicks from window texts.
    b.automation = x11::make_automation([c, windows, history](Point pt, std::uint64_t moment) {
        return x11::window_at_point(*c, *windows, pt, history->at(moment));
    });
    if (!b.automation) b.automation = plain.automation;
    b.shell = x11::make_shell(plain.shell);
    return b;
}

}  // namespace velmar::platform
