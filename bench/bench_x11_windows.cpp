// What a change-mode tick pays to find Velmar's own windows on an X desktop
// (process_window_rects of the current process), with many windows of another
// program on a private Xvfb under openbox. Goal: 2 ms a tick at 100 windows, not
// growing with the other program's windows.
#include "platform/empty_backend.h"
#include "platform/x11/x11_backend.h"
#include "velmar/capture/capture.h"

#include "bench_xvfb.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace pf = velmar::platform;
using Clock = std::chrono::steady_clock;

// An Xvfb, with openbox on it when `managed`, stopped by their pids when the benchmark ends.
class Desktop {
public:
    explicit Desktop(bool managed) : xvfb_(1920, 1080) {
        if (xvfb_.name().empty()) return;
        ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
        if (!managed) return;
        std::vector<std::string> args{"openbox", "--sm-disable"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&wm_, argv[0], &actions, nullptr, argv.data(), environ) != 0) wm_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Desktop() {
        if (wm_ <= 0) return;
        ::kill(wm_, SIGTERM);
        ::waitpid(wm_, nullptr, 0);
    }
    const std::string& name() const { return xvfb_.name(); }

private:
    bench::Xvfb xvfb_;
    pid_t wm_ = -1;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

std::size_t listed_clients(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    const std::size_t n = r ? static_cast<std::size_t>(xcb_get_property_value_length(r)) / 4 : 0;
    std::free(r);
    return n;
}

// `count` titled windows of the program `pid` on their own connection, as another program makes them.
void make_windows(xcb_connection_t* c, int count, std::uint32_t pid, const char* title, int x0) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t net_wm_pid = atom(c, "_NET_WM_PID");
    const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    for (int i = 0; i < count; ++i) {
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t values[] = {s->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, static_cast<std::int16_t>(x0 + (i % 40) * 20),
                          static_cast<std::int16_t>(40 + (i % 30) * 20), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          s->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        const std::string name = std::string(title) + " " + std::to_string(i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_name, utf8, 8, static_cast<std::uint32_t>(name.size()),
                            name.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(name.size()), name.data());
        const char cls[] = "bench\0Bench";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls, cls);
        xcb_map_window(c, w);
    }
    xcb_flush(c);
}

// Milliseconds of one call, as median and 90th percentile over the iterations.
void report_spread(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
}

// Two windows of Velmar's own process among `others` windows of another program,
// on a desktop kept from one run of a benchmark to the next of the same size (the
// library runs each several times), its manager given time to settle.
struct Scene {
    int others = -1;
    bool managed = true;
    std::unique_ptr<Desktop> desktop;
    xcb_connection_t* other = nullptr;
    xcb_connection_t* own = nullptr;
    std::string failure;

    Scene(int count, bool with_manager)
        : others(count), managed(with_manager), desktop(std::make_unique<Desktop>(with_manager)) {
        if (desktop->name().empty()) {
            failure = "Xvfb could not be started";
            return;
        }
        other = xcb_connect(desktop->name().c_str(), nullptr);
        own = xcb_connect(desktop->name().c_str(), nullptr);
        if (xcb_connection_has_error(other) || xcb_connection_has_error(own)) {
            failure = "cannot connect to Xvfb";
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(own)).data->root;
        const xcb_atom_t supporting = atom(own, "_NET_SUPPORTING_WM_CHECK");
        const xcb_atom_t stacking = atom(own, "_NET_CLIENT_LIST_STACKING");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        auto wm_up = [&] {
            auto* r = xcb_get_property_reply(own, xcb_get_property(own, 0, root, supporting, XCB_ATOM_WINDOW, 0, 1),
                                             nullptr);
            const bool up = r && xcb_get_property_value_length(r) == 4;
            std::free(r);
            return up;
        };
        while (managed && !wm_up() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (managed) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it takes windows after it says so
        make_windows(own, 2, static_cast<std::uint32_t>(::getpid()), "Velmar", 1000);
        make_windows(other, others, static_cast<std::uint32_t>(::getpid() + 1), "Other", 40);
        for (xcb_connection_t* c : {own, other})
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        const std::size_t want = managed ? static_cast<std::size_t>(others) + 2 : 0;
        while (listed_clients(own, root, stacking) < want && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (listed_clients(own, root, stacking) < want) {
            failure = "openbox did not list every window";
            return;
        }
        if (managed) std::this_thread::sleep_for(std::chrono::seconds(1));  // the manager's work on them ends
        auto backend = pf::make_x11_backend(desktop->name());
        if (!backend) {
            failure = "no X11 backend";
            return;
        }
        pf::install(*backend);
    }
    ~Scene() {
        pf::install(pf::make_empty_backend());
        if (other) xcb_disconnect(other);
        if (own) xcb_disconnect(own);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
};

Scene& scene_with(int others, bool managed) {
    static std::unique_ptr<Scene> kept;
    if (!kept || kept->others != others || kept->managed != managed) {
        kept.reset();
        kept = std::make_unique<Scene>(others, managed);
    }
    return *kept;
}

enum class Part { own_rects, list };

void own_window_rects(benchmark::State& state, Part part) {
    const Scene& scene = scene_with(static_cast<int>(state.range(0)), state.range(1) != 0);
    if (!scene.failure.empty()) {
        state.SkipWithError(scene.failure.c_str());
        return;
    }
    const pf::Pid me = static_cast<pf::Pid>(::getpid());
    const pf::Rect screen{0, 0, 1920, 1080};
    if (velmar::process_window_rects(me, screen).size() != 2) {
        state.SkipWithError("Velmar's two windows were not found");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (part == Part::list)
            benchmark::DoNotOptimize(pf::windows().enum_windows());
        else
            benchmark::DoNotOptimize(velmar::process_window_rects(me, screen));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report_spread(state, ms);
}
void BM_X11OwnWindowRects(benchmark::State& state) { own_window_rects(state, Part::own_rects); }
BENCHMARK(BM_X11OwnWindowRects)
    ->Args({20, 1})
    ->Args({100, 1})
    ->Args({300, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same on a desktop without a window manager.
BENCHMARK(BM_X11OwnWindowRects)
    ->Args({20, 0})
    ->Args({100, 0})
    ->Args({300, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The list of top-level windows alone, which every window question starts from.
void BM_X11EnumWindows(benchmark::State& state) { own_window_rects(state, Part::list); }
BENCHMARK(BM_X11EnumWindows)
    ->Args({20, 1})
    ->Args({100, 1})
    ->Args({300, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
