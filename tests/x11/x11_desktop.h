#pragma once
// A private X desktop for the backend's tests: an Xvfb started by its own pid,
// optionally openbox on it, windows made with xcb and programs run against it.

#include "platform/platform.h"

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmar::test {

// Polls `condition` until it holds or `timeout` passes; the last answer. The bound is
// generous: the programs and servers waited for share a busy machine.
bool wait_for(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// Whether a program is on PATH.
bool have_program(const std::string& name);

struct WindowSetup {
    platform::Rect rect;
    std::uint32_t colour = 0;   // 0xRRGGBB background
    std::string title{};        // _NET_WM_NAME (UTF-8) and WM_NAME
    bool wm_name_only = false;  // only WM_NAME, as Latin-1
    std::string wm_class = "velmar-test";
    std::uint32_t pid = 0;              // _NET_WM_PID when not 0
    std::string type{};                 // _NET_WM_WINDOW_TYPE_... suffix, e.g. "UTILITY"
    std::vector<std::uint32_t> icon{};  // _NET_WM_ICON words
    bool override_redirect = false;
    bool map = true;
    xcb_window_t parent = 0;  // 0 = the root
};

class TestDisplay {
public:
    // Nullptr (with the reason in `why`) when Xvfb or the manager cannot be started.
    // `server_args` go to Xvfb as well (e.g. "-extension", "MIT-SHM").
    static std::unique_ptr<TestDisplay> start(bool with_window_manager, std::string& why,
                                              const std::vector<std::string>& server_args = {});
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    const std::string& name() const { return name_; }
    xcb_connection_t* conn() const { return conn_; }
    xcb_window_t root() const { return root_; }

    xcb_window_t create(const WindowSetup& setup);
    void destroy(xcb_window_t w);
    void raise(xcb_window_t w);
    // Waits until the server has handled everything sent so far.
    void sync();
    // Runs a program with DISPLAY set to this display and waits for it; its exit status.
    int run(const std::vector<std::string>& args);
    // Starts a program on this display without waiting: its pid (-1 when it cannot start).
    // The display stops it when it ends.
    int start_program(const std::vector<std::string>& args);
    // The window's own area on the root, without any frame around it.
    platform::Rect client_area(xcb_window_t w);
    // The first top-level client (WM_STATE) whose WM_CLASS instance is `instance`,
    // among those not in `known`; 0 when none.
    xcb_window_t find_client(const std::string& instance, const std::vector<xcb_window_t>& known = {});
    xcb_atom_t atom(const std::string& name);

private:
    TestDisplay() = default;
    int spawn(const std::vector<std::string>& args);

    std::string name_;
    int xvfb_pid_ = -1;
    int wm_pid_ = -1;
    std::vector<int> programs_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
};

// Bytes of the pixel at (x, y) of B G R X rows as 0xRRGGBB.
std::uint32_t rgb_at(const platform::Pixels& p, int x, int y);

}  // namespace velmar::test
