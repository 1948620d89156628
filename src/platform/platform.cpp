#include "platform/platform.h"

#include "platform/empty_backend.h"

#include <cstdio>
#include <mutex>

namespace velmar::platform {

namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

Backend& registry() {
    static Backend b;
    return b;
}

Backend& current() {
    std::lock_guard lock(registry_mutex());
    if (!registry().windows) registry() = make_default_backend();
    return registry();
}

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

ReportSink& sink() {
    static ReportSink s;
    return s;
}

}  // namespace

void set_report_sink(ReportSink s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

void report(ReportLevel level, const std::string& text) noexcept {
    try {
        ReportSink s;
        {
            std::lock_guard lock(sink_mutex());
            s = sink();
        }
        if (s) {
            s(level, text);
        } else if (level == ReportLevel::critical) {
            std::fprintf(stderr, "velmar: %s\n", text.c_str());
        }
    } catch (...) {
        // A report is a courtesy: losing one (out of memory, a faulty sink) must not
        // turn the failure it tells of into another one.
    }
}

void report(ReportLevel level, const char* text) noexcept {
    try {
        report(level, std::string(text));
    } catch (...) {}
}

void install(Backend backend) {
    std::lock_guard lock(registry_mutex());
    registry() = std::move(backend);
}

void install_default_backend() { install(make_default_backend()); }

Backend installed() {
    std::lock_guard lock(registry_mutex());
    if (!registry().windows) registry() = make_default_backend();
    return registry();  // copied under the lock
}

WindowApi& windows() { return *current().windows; }
DisplayApi& displays() { return *current().displays; }
PictureApi& pictures() { return *current().pictures; }
IconApi& icons() { return *current().icons; }
HookApi& hooks() { return *current().hooks; }
AutomationApi& automation() { return *current().automation; }
ShellApi& shell() { return *current().shell; }

void set_app_user_model_id(const std::string& id) { shell().set_app_user_model_id(id); }
void enable_dpi_awareness() { shell().enable_dpi_awareness(); }

}  // namespace velmar::platform
