#pragma once
// Window queries, displays and window pictures on an X desktop.
//
// A Velmar window handle is the X id of a client window (the one carrying the
// title, class and pid), never of a window manager's frame. The window rectangle
// includes the frame the manager draws around it (_NET_FRAME_EXTENTS); the
// extended frame bounds are that frame less the shadows that a client drawing its
// own decorations leaves invisible (_GTK_FRAME_EXTENTS), as Windows leaves out its
// invisible resize borders.

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_history.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace velmar::platform::x11 {

std::vector<MonitorInfo> read_monitors(const Connection& c);

class X11Windows final : public WindowApi {
public:
    // `history`: the stacks the mouse hook kept at its presses, for window_from_point_at.
    explicit X11Windows(std::shared_ptr<Connection> c, std::shared_ptr<PressHistory> history = {})
        : c_(std::move(c)), history_(std::move(history)) {}

    std::vector<Hwnd> enum_windows() override;
    bool is_window(Hwnd hwnd) override;
    bool is_window_visible(Hwnd hwnd) override;
    bool is_iconic(Hwnd hwnd) override;
    std::optional<Rect> get_window_rect(Hwnd hwnd) override;
    std::int64_t get_window_long(Hwnd hwnd, int index) override;
    std::string get_class_name(Hwnd hwnd) override;
    std::string get_window_text(Hwnd hwnd) override;
    std::optional<std::string> send_get_text(Hwnd hwnd, unsigned timeout_ms) override;
    Pid get_window_thread_process_id(Hwnd hwnd) override;
    std::vector<Pid> get_window_thread_process_ids(const std::vector<Hwnd>& hwnds) override;
    Hwnd get_ancestor(Hwnd hwnd, unsigned flags) override;
    Hwnd window_from_point(Point pt) override;
    Hwnd window_from_point_at(Point pt, std::uint64_t moment) override;
    Hwnd get_foreground_window() override;
    std::optional<LayeredAttributes> get_layered_window_attributes(Hwnd hwnd) override;
    std::optional<std::uint32_t> dwm_cloaked(Hwnd hwnd) override;
    std::optional<Rect> dwm_extended_frame_bounds(Hwnd hwnd) override;
    unsigned get_dpi_for_window(Hwnd hwnd) override;
    int get_system_metrics(int index) override;
    Hmonitor monitor_from_window(Hwnd hwnd, unsigned flags) override;
    Point get_dpi_for_monitor(Hmonitor monitor, int type) override;

    // The client's own area in root coordinates; empty for no window.
    std::optional<Rect> client_rect(xcb_window_t w) const;
    // The root's child that holds `w` (its frame under a window manager); 0 for none.
    xcb_window_t root_child_of(xcb_window_t w) const;

private:
    bool wm_running() const;
    std::vector<xcb_window_t> stacking_bottom_up() const;
    std::vector<xcb_window_t> root_children_of(const std::vector<xcb_window_t>& windows) const;
    xcb_window_t client_of(xcb_window_t w, int depth) const;
    std::vector<xcb_window_t> clients_of(const std::vector<xcb_window_t>& windows, int depth) const;
    xcb_window_t toplevel_client(xcb_window_t w) const;
    std::optional<std::uint32_t> wm_state(xcb_window_t w) const;
    bool has_net_state(xcb_window_t w, xcb_atom_t state) const;
    std::vector<Connection::PropertyQuery> desktop_queries(xcb_window_t w) const;
    std::optional<Rect> window_rect(Hwnd hwnd, std::vector<std::uint32_t>* shadow) const;
    bool is_tool_type(xcb_window_t w, bool& captioned) const;
    bool is_menu(xcb_window_t w) const;
    std::optional<xcb_get_window_attributes_reply_t> attributes(xcb_window_t w) const;

    std::shared_ptr<Connection> c_;
    std::shared_ptr<PressHistory> history_;
};

class X11Displays final : public DisplayApi {
public:
    explicit X11Displays(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
    std::vector<MonitorInfo> enum_display_monitors() override;
    std::unique_ptr<ScreenGrabSession> open_grab_session() override;

private:
    std::shared_ptr<Connection> c_;
};

// Window pictures come from Composite's off-screen copy of a top-level window. A
// window is redirected off screen only once Velmar pictures it, and given back to
// the screen when no picture of it was taken for `keep` (a recording pictures its
// windows at every tick). Windows a compositing manager redirects are read as they are.
class X11Pictures final : public PictureApi {
public:
    X11Pictures(std::shared_ptr<Connection> c, std::shared_ptr<X11Windows> windows,
                std::chrono::milliseconds keep = std::chrono::seconds(10));
    ~X11Pictures() override;
    X11Pictures(const X11Pictures&) = delete;
    X11Pictures& operator=(const X11Pictures&) = delete;
    std::optional<Pixels> print_window(Hwnd hwnd, int width, int height, unsigned flags) override;

private:
    using Clock = std::chrono::steady_clock;
    // A pixmap naming `top`'s off-screen picture, redirecting it first when nobody does; 0 when none.
    xcb_pixmap_t picture_of(xcb_window_t top);
    void redirect_and_settle(xcb_window_t top);
    bool hidden_in_part(xcb_window_t top) const;
    void release_unused(Clock::time_point now);  // under mutex_
    void reap();

    std::shared_ptr<Connection> c_;
    std::shared_ptr<X11Windows> windows_;
    const std::chrono::milliseconds keep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<xcb_window_t, Clock::time_point> redirected_;  // by us: the last picture's time
    std::thread reaper_;
};

}  // namespace velmar::platform::x11
