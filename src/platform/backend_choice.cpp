// Which backend Velmar runs on. VELMAR_PLATFORM forces one, so that the empty desktop
// (or the X one under Wine's X server) can be tried on a machine that has another.
#include "platform/empty_backend.h"
#include "platform/platform.h"

#ifdef VELMAR_PLATFORM_X11
#include "platform/x11/x11_backend.h"
#endif
#ifdef _WIN32
#include "platform/win32/win32_backend.h"
#endif

#include <cstdlib>
#include <optional>
#include <string>

namespace velmar::platform {

namespace {

struct Choice {
    Backend backend;
    std::string name;
    std::string click_naming;  // the service that names clicked controls
};

// The named backend when this build has it and it starts.
std::optional<Choice> make_named(const std::string& name) {
    if (name == "empty") return Choice{make_empty_backend(), name, "none (no windows)"};
#ifdef _WIN32
    if (name == "win32") return Choice{make_win32_backend(), name, "UI Automation"};
#endif
#ifdef VELMAR_PLATFORM_X11
    if (name == "x11") {
        auto x11 = make_x11_backend();
        if (!x11) return std::nullopt;
#ifdef VELMAR_HAVE_ATSPI
        // Whether the accessibility bus answers shows only when the tracker joins it.
        return Choice{std::move(*x11), name,
                      "AT-SPI (window texts when no accessibility bus answers); desktop accessibility: " +
                          x11_accessibility_state()};
#else
        return Choice{std::move(*x11), name, "window texts"};
#endif
    }
#endif
    return std::nullopt;
}

Choice usual_choice() {
#ifdef _WIN32
    return *make_named("win32");
#else
    // An X desktop when one can be reached; otherwise Velmar still starts.
    if (auto x11 = make_named("x11")) return std::move(*x11);
    return *make_named("empty");
#endif
}

}  // namespace

Backend make_default_backend() {
    std::optional<Choice> choice;
    const char* forced = std::getenv("VELMAR_PLATFORM");
    if (forced != nullptr && *forced != '\0') {
        choice = make_named(forced);
        if (!choice) {
            report(ReportLevel::critical, std::string("VELMAR_PLATFORM=") + forced +
                                              ": no such backend in this build, or it cannot start; "
                                              "making the usual choice");
        }
    }
    if (!choice) choice = usual_choice();
    report(ReportLevel::info,
           "Platform backend: " + choice->name + "; clicked controls named by: " + choice->click_naming);
    return std::move(choice->backend);
}

}  // namespace velmar::platform
