#include "platform/x11/x11_history.h"
#include "platform/x11/x11_services.h"

#include <xcb/record.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace velmar::platform::x11 {

namespace {

// The categories of a recording's replies (the protocol's numbers; xcb names none).
constexpr std::uint8_t RECORDED_FROM_SERVER = 0;
constexpr std::uint8_t RECORDED_FROM_CLIENT = 1;
constexpr std::uint8_t RECORDING_STARTED = 4;
constexpr std::uint8_t RECORDING_ENDED = 5;
constexpr std::uint8_t NO_OPERATION = 127;  // the core request that does nothing

// What the hook thread and the hook object share; whichever ends last frees it.
//
// Presses come from the RECORD extension: the server hands over each core button event
// as it was processed, with its own root position, so a burst of presses keeps every
// point. Only where the server has no RECORD do raw XInput2 events serve; those carry no
// position, and the pointer is queried when the event is handled.
struct HookState {
    xcb_connection_t* conn = nullptr;  // requests, and the mapping notices every client gets
    xcb_connection_t* data = nullptr;  // the recorded events (RECORD only)
    xcb_window_t root = 0;
    unsigned int data_request = 0;  // the EnableContext whose replies carry the events
    std::uint8_t xi_opcode = 0;     // raw XInput2 events when not 0
    std::vector<std::uint8_t> pointer_map;
    int wake[2] = {-1, -1};  // stop() writes to wake[1] so that the thread leaves poll()
    std::atomic<bool> stopping{false};
    std::function<void(const MouseEvent&)> callback;

    // The root's children as the recorded events leave them, for the stack at each
    // press: taken while the server was grabbed (`start`), followed from the marker on.
    std::shared_ptr<PressHistory> history;
    std::optional<Stack> start;  // until the marker arrives
    std::uint32_t marker = 0;    // the token of the marker request
    bool following = false;      // the stack is followed from the recorded events
    Stack stack;
    std::shared_ptr<const Stack> kept;       // the last copy taken; null once the stack changed
    std::shared_ptr<const Stack> published;  // the copy the history has as the stack now

    ~HookState() {
        // Closing the connections ends the recording and frees its context.
        if (data != nullptr) xcb_disconnect(data);
        if (conn != nullptr) xcb_disconnect(conn);
        for (const int fd : wake)
            if (fd >= 0) ::close(fd);
    }
};

std::optional<MouseButton> button_of(std::uint32_t logical) {
    switch (logical) {
    case 1: return MouseButton::left;
    case 2: return MouseButton::middle;
    case 3: return MouseButton::right;
    case 8: return MouseButton::x1;
    case 9: return MouseButton::x2;
    default: return std::nullopt;  // 4 to 7 are wheel steps, 0 a disabled button
    }
}

// The pointer mapping turns the physical button the server recorded into the one the
// applications receive (a left-handed mapping makes the left button a right click).
void read_pointer_map(HookState& s) {
    Reply<xcb_get_pointer_mapping_reply_t> r(
        xcb_get_pointer_mapping_reply(s.conn, xcb_get_pointer_mapping(s.conn), nullptr));
    if (!r) return;  // keep the last one known
    const std::uint8_t* map = xcb_get_pointer_mapping_map(r.get());
    s.pointer_map.assign(map, map + xcb_get_pointer_mapping_map_length(r.get()));
}

std::uint32_t logical_button(const HookState& s, std::uint32_t physical) {
    if (physical == 0 || physical > s.pointer_map.size()) return physical;
    return s.pointer_map[physical - 1];
}

void report(HookState& s, std::uint32_t physical, bool pressed, Point at) {
    const auto button = button_of(logical_button(s, physical));
    if (!button || s.stopping) return;
    MouseEvent event;
    event.point = at;
    event.button = *button;
    event.pressed = pressed;
    if (pressed && s.following && s.history) {
        if (!s.kept) s.kept = std::make_shared<const Stack>(s.stack);
        event.moment = s.history->keep(s.kept);
    }
    s.callback(event);
}

// ---- the stack of the root's children, followed through the recorded events --------

std::vector<StackEntry>::iterator entry_of(HookState& s, xcb_window_t w) {
    return std::find_if(s.stack.begin(), s.stack.end(), [w](const StackEntry& e) { return e.window == w; });
}

void forget(HookState& s, xcb_window_t w) {
    const auto it = entry_of(s, w);
    if (it != s.stack.end()) s.stack.erase(it);
}

// Puts `e` right above `below` (at the bottom for none, on top when `below` is unknown).
void place(HookState& s, StackEntry e, xcb_window_t below) {
    forget(s, e.window);
    auto at = s.stack.end();
    if (below == XCB_NONE) {
        at = s.stack.begin();
    } else if (const auto it = entry_of(s, below); it != s.stack.end()) {
        at = it + 1;
    }
    s.stack.insert(at, e);
}

Rect rect_of(int x, int y, int width, int height, int border) {
    return {x, y, x + width + 2 * border, y + height + 2 * border};
}

// One event the server delivered to the request connection. Only those about the root's
// children count, and only real ones: a synthetic event says nothing about the windows.
void follow(HookState& s, const std::uint8_t* bytes) {
    const std::uint8_t type = bytes[0];
    const xcb_window_t root = s.root;
    switch (type) {
    case XCB_CREATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(bytes);
        if (e->parent != root) return;
        place(s,
              {.window = e->window,
               .rect = rect_of(e->x, e->y, e->width, e->height, e->border_width),
               .border = e->border_width,
               .override_redirect = e->override_redirect != 0,
               .input_only_known = false},
              s.stack.empty() ? XCB_NONE : s.stack.back().window);
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(bytes);
        if (e->event != root) return;
        forget(s, e->window);
        break;
    }
    case XCB_UNMAP_NOTIFY:
    case XCB_MAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(bytes);
        if (e->event != root) return;
        const auto it = entry_of(s, e->window);
        if (it == s.stack.end()) return;
        it->mapped = type == XCB_MAP_NOTIFY;
        if (type == XCB_MAP_NOTIFY) it->override_redirect = e->override_redirect != 0;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(bytes);
        if (e->event != root) return;
        if (e->parent != root) {
            forget(s, e->window);  // into a window manager's frame
            return;
        }
        // Back on the root (a window manager that ended): its size is asked, the rare once.
        Reply<xcb_get_geometry_reply_t> geo(
            xcb_get_geometry_reply(s.conn, xcb_get_geometry(s.conn, e->window), nullptr));
        if (!geo) return;
        place(s,
              {.window = e->window,
               .rect = rect_of(e->x, e->y, geo->width, geo->height, geo->border_width),
               .border = geo->border_width,
               .override_redirect = e->override_redirect != 0,
               .input_only_known = false},
              s.stack.empty() ? XCB_NONE : s.stack.back().window);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(bytes);
        if (e->event != root) return;
        const auto it = entry_of(s, e->window);
        if (it == s.stack.end()) return;
        StackEntry moved = *it;
        moved.rect = rect_of(e->x, e->y, e->width, e->height, e->border_width);
        moved.border = e->border_width;
        moved.override_redirect = e->override_redirect != 0;
        place(s, moved, e->above_sibling);
        break;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_gravity_notify_event_t*>(bytes);
        if (e->event != root) return;
        const auto it = entry_of(s, e->window);
        if (it == s.stack.end()) return;
        it->rect = {e->x, e->y, e->x + it->rect.width(), e->y + it->rect.height()};
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(bytes);
        if (e->event != root) return;
        const auto it = entry_of(s, e->window);
        if (it == s.stack.end()) return;
        const StackEntry moved = *it;
        const bool top = e->place == XCB_PLACE_ON_TOP;
        s.stack.erase(it);
        s.stack.insert(top ? s.stack.end() : s.stack.begin(), moved);
        break;
    }
    default: return;
    }
    s.kept.reset();
}

// Requests recorded from the request connection: only the marker is asked for. From the
// marker on, the stack read under the grab is the one the recorded events change.
void handle_requests(HookState& s, const xcb_record_enable_context_reply_t* r) {
    if (s.following || !s.start) return;
    const std::uint8_t* bytes = xcb_record_enable_context_data(r);
    const int length = xcb_record_enable_context_data_length(r);
    const auto word16 = [&](int at) {
        std::uint16_t v = 0;
        std::memcpy(&v, bytes + at, 2);
        return r->client_swapped ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
    };
    for (int at = 0; at + 4 <= length;) {
        const int units = word16(at + 2);
        if (units == 0) return;  // a big request; never the marker, and its length is elsewhere
        if (bytes[at] == NO_OPERATION && units == 2 && at + 8 <= length) {
            std::uint32_t token = 0;
            std::memcpy(&token, bytes + at + 4, 4);
            if (token == s.marker && !r->client_swapped) {
                s.stack = std::move(*s.start);
                s.start.reset();
                s.kept.reset();
                s.following = true;
                return;
            }
        }
        at += units * 4;
    }
}

// An event on the request connection: raw XInput2 button events, and the notice that
// the pointer mapping changed.
void handle_event(HookState& s, xcb_generic_event_t* ev) {
    const std::uint8_t type = ev->response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY) {
        if (reinterpret_cast<const xcb_mapping_notify_event_t*>(ev)->request == XCB_MAPPING_POINTER)
            read_pointer_map(s);
        return;
    }
    if (type != XCB_GE_GENERIC || s.xi_opcode == 0) return;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
    if (ge->extension != s.xi_opcode) return;
    if (ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS && ge->event_type != XCB_INPUT_RAW_BUTTON_RELEASE) return;
    const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ev);
    Reply<xcb_query_pointer_reply_t> ptr(xcb_query_pointer_reply(s.conn, xcb_query_pointer(s.conn, s.root), nullptr));
    if (!ptr) return;
    report(s, raw->detail, ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS, {ptr->root_x, ptr->root_y});
}

// Hands the stack as it stands to the history, once for each reply of the recording
// that changed it; presses share the copy.
void publish(HookState& s) {
    if (!s.following || s.stopping) return;
    if (!s.kept) s.kept = std::make_shared<const Stack>(s.stack);
    if (s.kept == s.published) return;
    s.published = s.kept;
    s.history->set_now(&s, s.kept);
}

// One reply of the recording: core button events of 32 bytes each. False when the
// recording has ended.
bool handle_recorded(HookState& s, const xcb_record_enable_context_reply_t* r) {
    if (r->category == RECORDING_ENDED) return false;
    if (r->category == RECORDED_FROM_CLIENT) {
        handle_requests(s, r);
        publish(s);  // the stack read at the start
        return true;
    }
    if (r->category != RECORDED_FROM_SERVER) return true;
    const std::uint8_t* bytes = xcb_record_enable_context_data(r);
    const int length = xcb_record_enable_context_data_length(r);
    for (int at = 0; at + 32 <= length && !s.stopping; at += 32) {
        const auto* ev = reinterpret_cast<const xcb_button_press_event_t*>(bytes + at);
        const std::uint8_t type = ev->response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            report(s, ev->detail, type == XCB_BUTTON_PRESS, {ev->root_x, ev->root_y});
        } else if (s.following && (ev->response_type & 0x80) == 0) {
            follow(s, bytes + at);
        }
    }
    publish(s);
    return true;
}

// Handles what waits on the request connection; false once the hook is to stop.
bool drain_events(HookState& s) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(s.conn)) {
        handle_event(s, ev);
        std::free(ev);
        if (s.stopping) return false;
    }
    return !s.stopping;
}

// Passes the presses on until the hook is stopped, the recording ends or the server goes.
void listen(const std::shared_ptr<HookState>& s) {
    const int xfd = xcb_get_file_descriptor(s->conn);
    const int dfd = s->data != nullptr ? xcb_get_file_descriptor(s->data) : -1;
    while (drain_events(*s)) {
        if (s->data != nullptr) {
            // Notices every client gets (mapping changes) reach this connection too.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(s->data)) std::free(ev);
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(s->data, s->data_request, &reply, &error) != 0) {
                std::free(error);
                if (reply == nullptr) return;  // the recording was refused or ended
                const Reply<xcb_record_enable_context_reply_t> r(
                    static_cast<xcb_record_enable_context_reply_t*>(reply));
                if (!handle_recorded(*s, r.get())) return;
                // A mapping change is announced on the request connection before any
                // press it applies to is recorded: look there again before the next reply.
                continue;
            }
            if (xcb_connection_has_error(s->data)) return;
        }
        if (xcb_connection_has_error(s->conn)) return;  // the server went away
        pollfd fds[3] = {{s->wake[0], POLLIN, 0}, {xfd, POLLIN, 0}, {dfd, POLLIN, 0}};
        if (::poll(fds, dfd >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) return;
    }
}

void run(std::shared_ptr<HookState> s) noexcept {
    try {
        listen(s);
    } catch (...) {
        // Nothing leaves the hook thread.
    }
    if (s->history) s->history->set_now(s.get(), nullptr);
    if (!s->stopping)
        platform::report(ReportLevel::warning,
                         "X11: the mouse hook stopped by itself (the X server went away or ended the recording); "
                         "clicks are no longer seen");
}

// A request that does nothing, carrying `token`: once it shows among the recorded
// requests, every event recorded before it was processed before it.
void send_marker(xcb_connection_t* conn, std::uint32_t token) {
    struct {
        std::uint8_t opcode = NO_OPERATION;
        std::uint8_t unused = 0;
        std::uint16_t length = 2;
        std::uint32_t token;
    } request{.token = token};
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t info{2, nullptr, NO_OPERATION, 1};
    xcb_send_request(conn, 0, parts + 2, &info);
}

// Reads the root's children while no other client can change them, and marks in the
// recording the moment they were read; the hook follows them from there. Without that
// (the server refused) presses are judged by the windows as they are when handled.
void start_following(HookState& s) {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* err = xcb_request_check(
        s.conn, xcb_change_window_attributes_checked(s.conn, s.root, XCB_CW_EVENT_MASK, &mask));
    if (err != nullptr) {
        std::free(err);
        return;
    }
    xcb_grab_server(s.conn);
    s.start = read_stack(s.conn, s.root);
    if (s.start) {
        s.marker = xcb_generate_id(s.conn);
        send_marker(s.conn, s.marker);
    }
    xcb_ungrab_server(s.conn);
    xcb_flush(s.conn);
    if (!s.start)
        platform::report(ReportLevel::warning,
                         "X11: the mouse hook could not read the windows; a press is judged by the windows as "
                         "they are when it is handled");
}

// Starts recording the core button events of every device; false when the server
// cannot (no RECORD extension, or it refused).
bool start_recording(HookState& s, const std::string& display) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(s.conn, &xcb_record_id);
    if (ext == nullptr || !ext->present) return false;
    Reply<xcb_record_query_version_reply_t> v(
        xcb_record_query_version_reply(s.conn, xcb_record_query_version(s.conn, 1, 13), nullptr));
    if (!v) return false;
    const xcb_record_context_t context = xcb_generate_id(s.conn);
    xcb_record_range_t range{};
    range.device_events.first = XCB_BUTTON_PRESS;
    range.device_events.last = XCB_BUTTON_RELEASE;
    if (s.history) {
        // The changes of the root's children, in the server's order among the presses, and
        // the marker from which they apply: only the events delivered to the request
        // connection (it selects the root's substructure changes) and its own requests.
        // Other programs' events are not recorded; there are many, and the server and
        // the hook would pay for each.
        range.delivered_events.first = XCB_CREATE_NOTIFY;
        range.delivered_events.last = XCB_CIRCULATE_NOTIFY;
        range.core_requests.first = NO_OPERATION;
        range.core_requests.last = NO_OPERATION;
    }
    // Device events are recorded whichever clients the context names.
    const xcb_record_client_spec_t own = xcb_get_setup(s.conn)->resource_id_base;
    xcb_generic_error_t* err = xcb_request_check(
        s.conn, xcb_record_create_context_checked(s.conn, context, 0, 1, 1, &own, &range));
    if (err != nullptr) {
        std::free(err);
        return false;
    }
    // The recording's replies keep coming on a connection of their own.
    s.data = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(s.data)) {
        xcb_disconnect(s.data);
        s.data = nullptr;
        xcb_record_free_context(s.conn, context);
        return false;
    }
    s.data_request = xcb_record_enable_context(s.data, context).sequence;
    xcb_flush(s.data);
    // The first reply says the recording runs: presses are seen from the moment the
    // hook is installed.
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_record_enable_context_reply_t> first(
        static_cast<xcb_record_enable_context_reply_t*>(xcb_wait_for_reply(s.data, s.data_request, &error)));
    std::free(error);
    if (first && first->category == RECORDING_STARTED) {
        if (s.history) start_following(s);
        return true;
    }
    xcb_disconnect(s.data);
    s.data = nullptr;
    xcb_record_free_context(s.conn, context);
    xcb_flush(s.conn);
    return false;
}

// Raw XInput2 button events from every master device, where RECORD is not offered.
void start_raw_events(HookState& s) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(s.conn, &xcb_input_id);
    if (ext == nullptr || !ext->present) throw Error("The X server offers neither RECORD nor XInput");
    s.xi_opcode = ext->major_opcode;
    Reply<xcb_input_xi_query_version_reply_t> v(
        xcb_input_xi_query_version_reply(s.conn, xcb_input_xi_query_version(s.conn, 2, 2), nullptr));
    if (!v || (v->major_version < 2) || (v->major_version == 2 && v->minor_version < 1))
        throw Error("The X server's XInput is older than 2.1");
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    // Checked, so that presses are seen from the moment this call returns.
    xcb_generic_error_t* err = xcb_request_check(s.conn,
                                                 xcb_input_xi_select_events_checked(s.conn, s.root, 1, &mask.head));
    if (err != nullptr) {
        std::free(err);
        throw Error("The X server refused the global mouse events");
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
    X11Hooks(std::string display, std::shared_ptr<PressHistory> history)
        : display_(std::move(display)), history_(std::move(history)) {}

    std::unique_ptr<MouseHook> install_mouse_hook(std::function<void(const MouseEvent&)> callback) override {
        auto s = std::make_shared<HookState>();
        s->callback = std::move(callback);
        s->history = history_;
        if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw Error("Cannot make the mouse hook's wake-up pipe");
        int screen_number = 0;
        s->conn = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_number);
        if (xcb_connection_has_error(s->conn)) throw Error("The mouse hook cannot reach the X server");
        auto it = xcb_setup_roots_iterator(xcb_get_setup(s->conn));
        for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) throw Error("The mouse hook finds no X screen");
        s->root = it.data->root;
        read_pointer_map(*s);
        if (!start_recording(*s, display_)) {
            start_raw_events(*s);
            platform::report(ReportLevel::info,
                             "X11: the X server offers no RECORD; clicks come from raw XInput2 events, placed where "
                             "the pointer is when each is handled");
        }
        std::thread(run, s).detach();
        return std::make_unique<X11MouseHook>(std::move(s));
    }

private:
    std::string display_;
    std::shared_ptr<PressHistory> history_;
};

}  // namespace

std::shared_ptr<HookApi> make_hooks(std::string display, std::shared_ptr<PressHistory> history) {
    return std::make_shared<X11Hooks>(std::move(display), std::move(history));
}

}  // namespace velmar::platform::x11
