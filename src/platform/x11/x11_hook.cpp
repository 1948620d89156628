#include "platform/x11/x11_services.h"

#include <xcb/xinput.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace velmar::platform::x11 {

namespace {

// What the hook thread and the hook object share; whichever ends last frees it.
struct HookState {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::uint8_t xi_opcode = 0;
    int wake[2] = {-1, -1};  // stop() writes to wake[1] so that the thread leaves poll()
    std::atomic<bool> stopping{false};
    std::function<void(const MouseEvent&)> callback;

    ~HookState() {
        if (conn != nullptr) xcb_disconnect(conn);
        for (const int fd : wake)
            if (fd >= 0) ::close(fd);
    }
};

std::optional<MouseButton> button_of(std::uint32_t detail) {
    switch (detail) {
    case 1: return MouseButton::left;
    case 2: return MouseButton::middle;
    case 3: return MouseButton::right;
    case 8: return MouseButton::x1;
    case 9: return MouseButton::x2;
    default: return std::nullopt;  // 4 to 7 are wheel steps
    }
}

void handle(HookState& s, xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7F) != XCB_GE_GENERIC) return;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
    if (ge->extension != s.xi_opcode) return;
    if (ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS && ge->event_type != XCB_INPUT_RAW_BUTTON_RELEASE) return;
    const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ev);
    const auto button = button_of(raw->detail);
    if (!button) return;
    // Raw events carry no position: the pointer is where the press happened.
    Reply<xcb_query_pointer_reply_t> ptr(xcb_query_pointer_reply(s.conn, xcb_query_pointer(s.conn, s.root), nullptr));
    if (!ptr) return;
    MouseEvent event;
    event.point = {ptr->root_x, ptr->root_y};
    event.button = *button;
    event.pressed = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
    if (!s.stopping) s.callback(event);
}

void run(std::shared_ptr<HookState> s) noexcept {
    try {
        const int xfd = xcb_get_file_descriptor(s->conn);
        while (!s->stopping) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(s->conn)) {
                handle(*s, ev);
                std::free(ev);
                if (s->stopping) return;
            }
            if (xcb_connection_has_error(s->conn)) return;  // the server went away
            pollfd fds[2] = {{xfd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        }
    } catch (...) {
        // Nothing leaves the hook thread.
    }
}

class X11MouseHook final : public MouseHook {
public:
    explicit X11MouseHook(std::shared_ptr<HookState> s) : s_(std::move(s)) {}
    ~X11MouseHook() override { stop(); }
    void stop() override {
        if (s_->stopping.exchange(true)) return;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(s_->wake[1], &byte, 1);
    }

private:
    std::shared_ptr<HookState> s_;
};

class X11Hooks final : public HookApi {
public:
    explicit X11Hooks(std::string display) : display_(std::move(display)) {}

    std::unique_ptr<MouseHook> install_mouse_hook(std::function<void(const MouseEvent&)> callback) override {
        auto s = std::make_shared<HookState>();
        s->callback = std::move(callback);
        if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw Error("Cannot make the mouse hook's wake-up pipe");
        int screen_number = 0;
        s->conn = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_number);
        if (xcb_connection_has_error(s->conn)) throw Error("The mouse hook cannot reach the X server");
        auto it = xcb_setup_roots_iterator(xcb_get_setup(s->conn));
        for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) throw Error("The mouse hook finds no X screen");
        s->root = it.data->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(s->conn, &xcb_input_id);
        if (ext == nullptr || !ext->present) throw Error("The X server has no XInput extension");
        s->xi_opcode = ext->major_opcode;
        Reply<xcb_input_xi_query_version_reply_t> v(
            xcb_input_xi_query_version_reply(s->conn, xcb_input_xi_query_version(s->conn, 2, 2), nullptr));
        if (!v || (v->major_version < 2) || (v->major_version == 2 && v->minor_version < 1))
            throw Error("The X server's XInput is older than 2.1");
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
        // Checked, so that presses are seen from the moment this call returns.
        xcb_generic_error_t* err = xcb_request_check(
            s->conn, xcb_input_xi_select_events_checked(s->conn, s->root, 1, &mask.head));
        if (err != nullptr) {
            std::free(err);
            throw Error("The X server refused the global mouse events");
        }
        std::thread(run, s).detach();
        return std::make_unique<X11MouseHook>(std::move(s));
    }

private:
    std::string display_;
};

}  // namespace

std::shared_ptr<HookApi> make_hooks(std::string display) { return std::make_shared<X11Hooks>(std::move(display)); }

}  // namespace velmar::platform::x11
