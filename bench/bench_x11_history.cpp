// What the mouse hook's following of the windows costs: another program moving its
// windows as fast as it can, one creating windows as fast as it can (moves or windows a
// second, `per_s`), and Velmar's own processor time while a program moves a window 500
// times a second (goal: at most 20 ms a second). Each run has a private Xvfb; the other
// program is a process of its own, and so are two listeners standing for the window
// manager and the compositor. Compare `per_s` with the hook (hooked:1) to the same
// without Velmar (hooked:0), in medians of several runs; hooked:2 is a hook that follows
// no windows (presses only), for reference.
#include "bench_xvfb.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_services.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::Xvfb;
using Clock = std::chrono::steady_clock;

enum Work { MOVE_FAST = 0, CREATE_FAST = 1, MOVE_500 = 2 };

constexpr int TOPLEVELS = 8;
constexpr int CHILDREN = 16;  // a toolkit's windows inside each top-level
constexpr double SECONDS = 2.0;
constexpr double VELMAR_GOAL_MS_PER_S = 20.0;  // at 500 moves a second

// The other program: toolkit-like windows, each selecting its own structure changes
// as toolkits do.
class Program {
public:
    explicit Program(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Program() { xcb_disconnect(c_); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool ok() const { return root_ != 0; }

    xcb_window_t make_toplevel(int x, int y) {
        const xcb_window_t top = make(root_, x, y, 200, 150);
        for (int i = 0; i < CHILDREN; ++i) make(top, (i % 4) * 50, (i / 4) * 35, 48, 33);
        xcb_map_subwindows(c_, top);
        xcb_map_window(c_, top);
        return top;
    }
    void move(xcb_window_t w, int x, int y) {
        const std::uint32_t xy[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
    }
    void destroy(xcb_window_t w) { xcb_destroy_window(c_, w); }
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
    }
    void flush() {
        xcb_flush(c_);
        drain();
    }
    void round_trip() {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        drain();
    }

private:
    xcb_window_t make(xcb_window_t parent, int x, int y, int w, int h) {
        const xcb_window_t id = xcb_generate_id(c_);
        const std::uint32_t values[] = {
            0xC0C0C0, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        return id;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// A window manager's or compositor's share of the desktop, in a process of its own: it
// hears of every change of the root's children, as both do. Its pid, -1 when it failed.
pid_t start_listener(const std::string& display) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        if (!xcb_connection_has_error(c)) {
            const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            std::free(xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask)));
            char byte = 'l';
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
            while (xcb_generic_event_t* e = xcb_wait_for_event(c)) std::free(e);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool ok = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!ok && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return ok ? pid : -1;
}

// The other program's part, in the forked process: sets up, says so on `ready`, waits for
// `go`, works for SECONDS and writes how much it did.
[[noreturn]] void run_program(const std::string& display, Work work, int ready, int go) {
    long done = -1;
    // The window manager and the compositor.
    const pid_t listeners[] = {start_listener(display), start_listener(display)};
    if (listeners[0] > 0 && listeners[1] > 0) {
        Program p(display);
        if (p.ok()) {
            std::vector<xcb_window_t> tops;
            if (work != CREATE_FAST)
                for (int i = 0; i < TOPLEVELS; ++i) tops.push_back(p.make_toplevel(40 * i, 30 * i));
            p.round_trip();
            char byte = 'r';
            if (::write(ready, &byte, 1) == 1 && ::read(go, &byte, 1) == 1) {
                done = 0;
                const auto start = Clock::now();
                const auto end = start + std::chrono::duration<double>(SECONDS);
                timespec next{};
                ::clock_gettime(CLOCK_MONOTONIC, &next);
                while (Clock::now() < end) {
                    if (work == MOVE_FAST) {
                        // As fast as the server answers: a round trip every 16 moves.
                        for (int i = 0; i < 16; ++i, ++done)
                            p.move(tops[static_cast<std::size_t>(done % TOPLEVELS)], static_cast<int>(done * 7 % 1000),
                                   static_cast<int>(done * 3 % 600));
                        p.round_trip();
                    } else if (work == CREATE_FAST) {
                        const xcb_window_t w = p.make_toplevel(static_cast<int>(done * 7 % 1000), 100);
                        p.round_trip();
                        p.destroy(w);
                        ++done;
                    } else {
                        p.move(tops[0], static_cast<int>(done * 7 % 1000), static_cast<int>(done * 3 % 600));
                        p.flush();
                        ++done;
                        next.tv_nsec += 2'000'000;  // 500 a second
                        if (next.tv_nsec >= 1'000'000'000) {
                            next.tv_nsec -= 1'000'000'000;
                            ++next.tv_sec;
                        }
                        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                    }
                }
                p.round_trip();
            }
        }
    }
    for (const pid_t listener : listeners) {
        if (listener <= 0) continue;
        ::kill(listener, SIGKILL);
        ::waitpid(listener, nullptr, 0);
    }
    const std::string text = std::to_string(done) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(ready, text.data(), text.size());
    ::_exit(0);
}

double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    // Fields after the command: state is the 3rd field, utime the 14th, stime the 15th.
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = paren + 2; i < text.size(); ++i) {
        if (text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(text[i]);
        }
    }
    if (fields.size() < 13) return 0;
    return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// range(0): the work; range(1): 0 without Velmar, 1 with Velmar's mouse hook as the
// backend makes it, 2 with a hook that keeps no window history.
void BM_X11WindowHistory(benchmark::State& state) {
    const auto work = static_cast<Work>(state.range(0));
    const auto hooked = state.range(1);
    for (auto _ : state) {
        Xvfb xvfb(1920, 1080);
        if (xvfb.name().empty()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        int to_parent[2], to_child[2];
        if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        // Forked before the hook's thread exists.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(to_parent[0]);
            ::close(to_child[1]);
            run_program(xvfb.name(), work, to_parent[1], to_child[0]);
        }
        ::close(to_parent[1]);
        ::close(to_child[0]);
        char byte = 0;
        if (child < 0 || ::read(to_parent[0], &byte, 1) != 1) {
            state.SkipWithError("the other program did not start");
            return;
        }
        std::optional<velmar::platform::Backend> backend;
        std::unique_ptr<velmar::platform::MouseHook> hook;
        if (hooked != 0) {
            backend = velmar::platform::make_x11_backend(xvfb.name());
            if (!backend) {
                state.SkipWithError("no backend");
                return;
            }
            if (hooked == 2) backend->hooks = velmar::platform::x11::make_hooks(xvfb.name());
            hook = backend->hooks->install_mouse_hook([](const velmar::platform::MouseEvent&) {});
        }
        const double own0 = own_cpu_seconds();
        const double server0 = process_cpu_seconds(xvfb.pid());
        const auto t0 = Clock::now();
        byte = 'g';
        [[maybe_unused]] const ssize_t sent = ::write(to_child[1], &byte, 1);
        std::string text;
        while (::read(to_parent[0], &byte, 1) == 1 && byte != '\n') text.push_back(byte);
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const double own = own_cpu_seconds() - own0;
        const double server = process_cpu_seconds(xvfb.pid()) - server0;
        ::waitpid(child, nullptr, 0);
        ::close(to_parent[0]);
        ::close(to_child[1]);
        hook.reset();
        backend.reset();
        const long done = text.empty() ? -1 : std::stol(text);
        if (done < 0) {
            state.SkipWithError("the other program failed");
            return;
        }
        state.counters["per_s"] = static_cast<double>(done) / elapsed;  // moves, or windows made
        state.counters["velmar_ms_per_s"] = own * 1e3 / elapsed;
        state.counters["xserver_ms_per_s"] = server * 1e3 / elapsed;
        if (work == MOVE_500 && hooked == 1) {
            state.counters["goal_ms_per_s"] = VELMAR_GOAL_MS_PER_S;
            state.counters["of_goal"] = own * 1e3 / elapsed / VELMAR_GOAL_MS_PER_S;
        }
    }
}
BENCHMARK(BM_X11WindowHistory)
    ->ArgNames({"work", "hooked"})
    ->ArgsProduct({{MOVE_FAST, CREATE_FAST, MOVE_500}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
