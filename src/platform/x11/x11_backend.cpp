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
    b.automation = x11::make_automation([windows](Point pt) -> Pid {
        const Hwnd top = windows->window_from_point(pt);
        return top != 0 ? windows->get_window_thread_process_id(top) : 0;
    });
    if (!b.automation) b.automation = plain.automation;
    b.shell = x11::make_shell(plain.shell);
    return b;
}

}  // namespace velmar::platform
