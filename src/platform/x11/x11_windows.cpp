#include "platform/x11/x11_windows.h"

#include "platform/win_constants.h"

#include <xcb/composite.h>
#include <xcb/randr.h>

#include <algorithm>
#include <climits>

namespace velmar::platform::x11 {

namespace {

using namespace win;

constexpr std::uint32_t ICCCM_ICONIC = 3;
constexpr std::uint32_t ALL_DESKTOPS = 0xFFFFFFFF;

// A handle that can name an X window.
bool valid(Hwnd hwnd) { return hwnd != 0 && hwnd <= 0x1FFFFFFF; }
xcb_window_t xid(Hwnd hwnd) { return static_cast<xcb_window_t>(hwnd); }

}  // namespace

std::vector<MonitorInfo> read_monitors(const Connection& c) {
    std::vector<MonitorInfo> out;
    if (c.has_randr_monitors()) {
        Reply<xcb_randr_get_monitors_reply_t> r(
            xcb_randr_get_monitors_reply(c.get(), xcb_randr_get_monitors(c.get(), c.root(), 1), nullptr));
        if (r) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                if (m->width == 0 || m->height == 0) continue;
                MonitorInfo info;
                info.rect = {m->x, m->y, m->x + m->width, m->y + m->height};
                info.primary = m->primary != 0;
                info.device = c.atom_name(m->name);
                out.push_back(std::move(info));
            }
        }
    }
    if (out.empty()) {
        // No RandR monitors: the whole screen is one monitor.
        const xcb_screen_t* s = c.screen();
        out.push_back({Rect{0, 0, s->width_in_pixels, s->height_in_pixels}, true, "screen"});
    }
    return out;
}

// ---- helpers ---------------------------------------------------------------------------

std::optional<xcb_get_window_attributes_reply_t> X11Windows::attributes(xcb_window_t w) const {
    Reply<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(c_->get(), xcb_get_window_attributes(c_->get(), w), nullptr));
    if (!r) return std::nullopt;
    return *r;
}

bool X11Windows::wm_running() const {
    const auto& a = c_->atoms();
    const auto check = c_->word(c_->root(), a.net_supporting_wm_check, XCB_ATOM_WINDOW);
    if (!check || *check == 0) return false;
    // A stale property names a window that is gone or no longer points at itself.
    return c_->word(*check, a.net_supporting_wm_check, XCB_ATOM_WINDOW) == check;
}

std::optional<std::uint32_t> X11Windows::wm_state(xcb_window_t w) const {
    const xcb_atom_t a = c_->atoms().wm_state;
    return c_->word(w, a, a);
}

// The client inside `w`: `w` itself when it has WM_STATE, else the first
// descendant that has (a manager's frame holds its client a level or two down).
xcb_window_t X11Windows::client_of(xcb_window_t w, int depth) const {
    if (wm_state(w)) return w;
    if (depth == 0) return 0;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_->get(), xcb_query_tree(c_->get(), w), nullptr));
    if (!tree) return 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
        if (const xcb_window_t found = client_of(kids[i], depth - 1)) return found;
    return 0;
}

std::vector<xcb_window_t> X11Windows::stacking_bottom_up() const {
    const auto& a = c_->atoms();
    if (wm_running()) {
        // A manager without the stacking list still lists its clients (oldest first).
        if (auto list = c_->property(c_->root(), a.net_client_list_stacking, XCB_ATOM_WINDOW)) return list->words();
        if (auto list = c_->property(c_->root(), a.net_client_list, XCB_ATOM_WINDOW)) return list->words();
    }
    // No manager: the root's mapped children, bottom first, frames mapped to their clients.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_->get(), xcb_query_tree(c_->get(), c_->root()), nullptr));
    if (!tree) {
        c_->check_alive();
        throw Error("The X server refused the list of windows");
    }
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(n);
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(c_->get(), kids[i]));
    std::vector<xcb_window_t> out;
    for (int i = 0; i < n; ++i) {
        Reply<xcb_get_window_attributes_reply_t> r(xcb_get_window_attributes_reply(c_->get(), cookies[i], nullptr));
        if (!r || r->map_state != XCB_MAP_STATE_VIEWABLE || r->override_redirect) continue;
        const xcb_window_t client = client_of(kids[i], 2);
        out.push_back(client != 0 ? client : kids[i]);
    }
    return out;
}

xcb_window_t X11Windows::root_child_of(xcb_window_t w) const {
    for (int guard = 0; guard < 64; ++guard) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_->get(), xcb_query_tree(c_->get(), w), nullptr));
        if (!tree || w == c_->root()) return 0;
        if (tree->parent == c_->root()) return w;
        w = tree->parent;
    }
    return 0;
}

// The top-level client that `w` belongs to, whether `w` is the client, one of its
// children or the manager's frame around it.
xcb_window_t X11Windows::toplevel_client(xcb_window_t w) const {
    for (int guard = 0; guard < 64; ++guard) {
        if (w == c_->root()) return 0;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_->get(), xcb_query_tree(c_->get(), w), nullptr));
        if (!tree) return 0;
        if (wm_state(w)) return w;
        if (tree->parent == c_->root()) {
            const xcb_window_t client = client_of(w, 2);
            return client != 0 ? client : w;
        }
        w = tree->parent;
    }
    return 0;
}

bool X11Windows::has_net_state(xcb_window_t w, xcb_atom_t state) const {
    const auto states = c_->words(w, c_->atoms().net_wm_state, XCB_ATOM_ATOM);
    return state != XCB_NONE && std::find(states.begin(), states.end(), state) != states.end();
}

bool X11Windows::on_other_desktop(xcb_window_t w) const {
    const auto& a = c_->atoms();
    const auto desktop = c_->word(w, a.net_wm_desktop, XCB_ATOM_CARDINAL);
    if (!desktop || *desktop == ALL_DESKTOPS) return false;
    const auto current = c_->word(c_->root(), a.net_current_desktop, XCB_ATOM_CARDINAL);
    return current && *current != *desktop;
}

// Whether the window's type is one Windows would draw as a tool window; `captioned`
// tells whether it is an ordinary decorated window.
bool X11Windows::is_tool_type(xcb_window_t w, bool& captioned) const {
    const auto& a = c_->atoms();
    const auto types = c_->words(w, a.net_wm_window_type, XCB_ATOM_ATOM);
    captioned = types.empty();  // untyped windows are normal ones
    for (const std::uint32_t t : types) {
        if (std::find(a.tool_types.begin(), a.tool_types.end(), t) != a.tool_types.end()) {
            captioned = false;
            return true;
        }
        if (t == a.type_normal || t == a.type_dialog) {
            captioned = true;
            return false;
        }
    }
    return false;
}

std::optional<Rect> X11Windows::client_rect(xcb_window_t w) const {
    auto geo_cookie = xcb_get_geometry(c_->get(), w);
    auto pos_cookie = xcb_translate_coordinates(c_->get(), w, c_->root(), 0, 0);
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c_->get(), geo_cookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(c_->get(), pos_cookie, nullptr));
    if (!geo || !pos) return std::nullopt;
    return Rect{pos->dst_x, pos->dst_y, pos->dst_x + geo->width, pos->dst_y + geo->height};
}

// ---- WindowApi ---------------------------------------------------------------------------

std::vector<Hwnd> X11Windows::enum_windows() {
    c_->check_alive();
    const auto bottom_up = stacking_bottom_up();
    return std::vector<Hwnd>(bottom_up.rbegin(), bottom_up.rend());
}

bool X11Windows::is_window(Hwnd hwnd) { return valid(hwnd) && attributes(xid(hwnd)).has_value(); }

bool X11Windows::is_window_visible(Hwnd hwnd) {
    if (!valid(hwnd)) return false;
    const auto attrs = attributes(xid(hwnd));
    if (!attrs) return false;
    if (attrs->map_state != XCB_MAP_STATE_UNMAPPED) return true;
    // A minimized client is unmapped by its manager but still shown (as on Windows).
    const auto state = wm_state(xid(hwnd));
    return state && *state == ICCCM_ICONIC;
}

bool X11Windows::is_iconic(Hwnd hwnd) {
    if (!valid(hwnd)) return false;
    // Managers mark windows on other desktops iconic or hidden too; those count as
    // cloaked, not minimized.
    if (on_other_desktop(xid(hwnd))) return false;
    const auto state = wm_state(xid(hwnd));
    if (state && *state == ICCCM_ICONIC) return true;
    return has_net_state(xid(hwnd), c_->atoms().net_wm_state_hidden);
}

std::optional<Rect> X11Windows::get_window_rect(Hwnd hwnd) {
    if (!valid(hwnd)) return std::nullopt;
    auto rect = client_rect(xid(hwnd));
    if (!rect) return std::nullopt;
    const auto ext = c_->words(xid(hwnd), c_->atoms().net_frame_extents, XCB_ATOM_CARDINAL);
    if (ext.size() >= 4) {  // left, right, top, bottom
        rect->left -= static_cast<int>(ext[0]);
        rect->right += static_cast<int>(ext[1]);
        rect->top -= static_cast<int>(ext[2]);
        rect->bottom += static_cast<int>(ext[3]);
    }
    return rect;
}

std::int64_t X11Windows::get_window_long(Hwnd hwnd, int index) {
    if (!valid(hwnd)) return 0;
    const auto attrs = attributes(xid(hwnd));
    if (!attrs) return 0;
    const auto& a = c_->atoms();
    bool captioned = false;
    const bool tool = is_tool_type(xid(hwnd), captioned);
    if (index == GWL_STYLE) {
        std::int64_t style = 0;
        if (is_window_visible(hwnd)) style |= WS_VISIBLE;
        if (is_iconic(hwnd)) style |= WS_MINIMIZE;
        const auto motif = c_->words(xid(hwnd), a.motif_wm_hints, a.motif_wm_hints);
        // Motif hints: flags, functions, decorations; bit 1 of flags says decorations are set.
        const bool undecorated = motif.size() >= 3 && (motif[0] & 2u) != 0 && motif[2] == 0;
        if (captioned && !attrs->override_redirect && !undecorated &&
            !has_net_state(xid(hwnd), a.net_wm_state_fullscreen))
            style |= WS_CAPTION;
        return style;
    }
    if (index == GWL_EXSTYLE) {
        std::int64_t ex = 0;
        if (tool) ex |= WS_EX_TOOLWINDOW;
        if (c_->word(xid(hwnd), a.net_wm_window_opacity, XCB_ATOM_CARDINAL)) ex |= WS_EX_LAYERED;
        if (has_net_state(xid(hwnd), a.net_wm_state_above)) ex |= WS_EX_TOPMOST;
        return ex;
    }
    return 0;
}

std::string X11Windows::get_class_name(Hwnd hwnd) {
    if (!valid(hwnd)) return {};
    const auto p = c_->property(xid(hwnd), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!p) return {};
    // "instance\0class\0": the class names the program.
    const std::string both(p->bytes.begin(), p->bytes.end());
    const auto nul = both.find('\0');
    if (nul == std::string::npos) return latin1_to_utf8(both);
    std::string cls = both.substr(nul + 1);
    if (const auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    return latin1_to_utf8(cls);
}

std::string X11Windows::get_window_text(Hwnd hwnd) {
    if (!valid(hwnd)) return {};
    const auto& a = c_->atoms();
    if (const auto p = c_->property(xid(hwnd), a.net_wm_name, a.utf8_string))
        return std::string(p->bytes.begin(), p->bytes.end());
    const auto p = c_->property(xid(hwnd), XCB_ATOM_WM_NAME);
    if (!p || p->format != 8) return {};
    std::string text(p->bytes.begin(), p->bytes.end());
    if (p->type == a.utf8_string) return text;
    return latin1_to_utf8(text);  // STRING is Latin-1; compound text is read as such
}

std::optional<std::string> X11Windows::send_get_text(Hwnd hwnd, unsigned) {
    // An X window's text is its title; asking it costs no message to the program.
    if (!is_window(hwnd)) return std::nullopt;
    return get_window_text(hwnd);
}

Pid X11Windows::get_window_thread_process_id(Hwnd hwnd) {
    if (!valid(hwnd)) return 0;
    return c_->word(xid(hwnd), c_->atoms().net_wm_pid, XCB_ATOM_CARDINAL).value_or(0);
}

Hwnd X11Windows::get_ancestor(Hwnd hwnd, unsigned flags) {
    if (!valid(hwnd) || xid(hwnd) == c_->root()) return 0;
    if (flags == GA_PARENT) {
        const xcb_window_t top = toplevel_client(xid(hwnd));
        if (top == xid(hwnd)) return c_->root();  // a top-level's parent is the desktop
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c_->get(), xcb_query_tree(c_->get(), xid(hwnd)), nullptr));
        return tree ? tree->parent : 0;
    }
    xcb_window_t top = toplevel_client(xid(hwnd));
    if (flags == GA_ROOTOWNER) {
        // Follow the owners (transient-for) to the first window nobody owns.
        for (int guard = 0; top != 0 && guard < 32; ++guard) {
            const auto owner = c_->word(top, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
            if (!owner || *owner == 0 || *owner == top || *owner == c_->root() || !attributes(*owner)) break;
            top = *owner;
        }
    } else if (flags != GA_ROOT) {
        return 0;
    }
    return top;
}

Hwnd X11Windows::window_from_point(Point pt) {
    for (const Hwnd hwnd : enum_windows()) {
        const auto attrs = attributes(xid(hwnd));
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        const auto rect = get_window_rect(hwnd);
        if (rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom) return hwnd;
    }
    return 0;
}

Hwnd X11Windows::get_foreground_window() {
    if (wm_running()) {
        const auto active = c_->word(c_->root(), c_->atoms().net_active_window, XCB_ATOM_WINDOW);
        if (active && *active != 0) return *active;
        return 0;
    }
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c_->get(), xcb_get_input_focus(c_->get()), nullptr));
    // None (0) and PointerRoot (1) name no window.
    if (!focus || focus->focus <= 1) return 0;
    return toplevel_client(focus->focus);
}

std::optional<LayeredAttributes> X11Windows::get_layered_window_attributes(Hwnd hwnd) {
    if (!valid(hwnd)) return std::nullopt;
    const auto opacity = c_->word(xid(hwnd), c_->atoms().net_wm_window_opacity, XCB_ATOM_CARDINAL);
    if (!opacity) return std::nullopt;
    LayeredAttributes attrs;
    attrs.alpha = static_cast<std::uint8_t>(*opacity >> 24);
    attrs.flags = 2;  // LWA_ALPHA
    return attrs;
}

std::optional<std::uint32_t> X11Windows::dwm_cloaked(Hwnd hwnd) {
    if (!is_window(hwnd)) return std::nullopt;
    return on_other_desktop(xid(hwnd)) ? DWM_CLOAKED_SHELL : 0u;
}

std::optional<Rect> X11Windows::dwm_extended_frame_bounds(Hwnd hwnd) {
    if (!valid(hwnd)) return std::nullopt;
    return client_rect(xid(hwnd));
}

unsigned X11Windows::get_dpi_for_window(Hwnd hwnd) { return is_window(hwnd) ? c_->dpi() : 0; }

int X11Windows::get_system_metrics(int index) {
    const xcb_screen_t* s = c_->screen();
    switch (index) {
    case SM_CXSCREEN:  // the primary monitor
    case SM_CYSCREEN: {
        const auto monitors = read_monitors(*c_);
        const auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.primary; });
        const Rect r = (primary != monitors.end() ? *primary : monitors.front()).rect;
        return index == SM_CXSCREEN ? r.width() : r.height();
    }
    case SM_XVIRTUALSCREEN:  // the root's origin
    case SM_YVIRTUALSCREEN: return 0;
    case SM_CXVIRTUALSCREEN: return s->width_in_pixels;
    case SM_CYVIRTUALSCREEN: return s->height_in_pixels;
    case SM_CMONITORS: return static_cast<int>(read_monitors(*c_).size());
    default: return 0;
    }
}

Hmonitor X11Windows::monitor_from_window(Hwnd hwnd, unsigned) {
    const auto rect = get_window_rect(hwnd);
    if (!rect) return 0;
    const auto monitors = read_monitors(*c_);
    // The monitor with the largest share of the window, else the nearest one.
    std::size_t best = 0;
    long long best_area = -1;
    long long best_distance = LLONG_MAX;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i].rect;
        const long long w = std::min(m.right, rect->right) - std::max(m.left, rect->left);
        const long long h = std::min(m.bottom, rect->bottom) - std::max(m.top, rect->top);
        const long long area = w > 0 && h > 0 ? w * h : 0;
        const long long dx = std::max(
            {0LL, static_cast<long long>(m.left) - rect->right + 1, static_cast<long long>(rect->left) - m.right + 1});
        const long long dy = std::max(
            {0LL, static_cast<long long>(m.top) - rect->bottom + 1, static_cast<long long>(rect->top) - m.bottom + 1});
        const long long distance = dx * dx + dy * dy;
        if (area > best_area || (area == 0 && best_area == 0 && distance < best_distance)) {
            best = i;
            best_area = area;
            best_distance = distance;
        }
    }
    return monitors.empty() ? 0 : best + 1;
}

Point X11Windows::get_dpi_for_monitor(Hmonitor monitor, int) {
    const auto count = read_monitors(*c_).size();
    if (monitor == 0 || monitor > count) throw Error("Unknown monitor");
    const int dpi = static_cast<int>(c_->dpi());
    return {dpi, dpi};
}

// ---- displays ------------------------------------------------------------------------------

namespace {

class X11GrabSession final : public ScreenGrabSession {
public:
    explicit X11GrabSession(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

    Pixels grab(const Rect& rect) override {
        if (!c_) throw Error("The screen grab session is closed");
        if (rect.empty()) throw Error("Cannot grab an empty rectangle of the screen");
        c_->check_alive();
        Pixels out;
        out.width = rect.width();
        out.height = rect.height();
        out.bytes.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);  // black off screen
        const xcb_screen_t* s = c_->screen();
        const Rect part{std::max(rect.left, 0), std::max(rect.top, 0), std::min<int>(rect.right, s->width_in_pixels),
                        std::min<int>(rect.bottom, s->height_in_pixels)};
        if (part.empty()) return out;
        xcb_generic_error_t* err = nullptr;
        Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
            c_->get(),
            xcb_get_image(c_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, static_cast<std::int16_t>(part.left),
                          static_cast<std::int16_t>(part.top), static_cast<std::uint16_t>(part.width()),
                          static_cast<std::uint16_t>(part.height()), ~0u),
            &err));
        if (!img) {
            const int code = err ? err->error_code : 0;
            std::free(err);
            c_->check_alive();
            throw Error("The X server refused to read the screen (error " + std::to_string(code) + ")");
        }
        const auto format = c_->image_format(img->depth, s->root_visual);
        const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
        std::uint8_t* dst = out.bytes.data() + static_cast<std::size_t>(part.top - rect.top) * stride +
                            static_cast<std::size_t>(part.left - rect.left) * 4;
        if (!format || !copy_image_rows(*format, xcb_get_image_data(img.get()),
                                        static_cast<std::size_t>(xcb_get_image_data_length(img.get())), part.width(),
                                        part.height(), dst, stride))
            throw Error("The screen's pixel format is not supported (depth " + std::to_string(img->depth) + ")");
        return out;
    }

    void close() override { c_.reset(); }

private:
    std::shared_ptr<Connection> c_;
};

}  // namespace

std::vector<MonitorInfo> X11Displays::enum_display_monitors() {
    c_->check_alive();
    return read_monitors(*c_);
}

std::unique_ptr<ScreenGrabSession> X11Displays::open_grab_session() {
    c_->check_alive();
    return std::make_unique<X11GrabSession>(c_);
}

// ---- window pictures -------------------------------------------------------------------------

std::optional<Pixels> X11Pictures::print_window(Hwnd hwnd, int width, int height, unsigned) {
    if (width <= 0 || height <= 0) throw Error("Cannot picture a window of no size");
    c_->check_alive();
    if (!c_->has_composite() || !valid(hwnd)) return std::nullopt;
    const auto rect = windows_->get_window_rect(hwnd);
    const xcb_window_t top = windows_->root_child_of(xid(hwnd));
    if (!rect || top == 0) return std::nullopt;
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c_->get(), xcb_get_window_attributes(c_->get(), top), nullptr));
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c_->get(), xcb_get_geometry(c_->get(), top), nullptr));
    // Only a shown top-level has a picture of its own.
    if (!attrs || !geo || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;

    // The top-level's pixmap (border included) lies at its geometry's corner on the root.
    const xcb_pixmap_t pixmap = xcb_generate_id(c_->get());
    xcb_generic_error_t* err = xcb_request_check(c_->get(),
                                                 xcb_composite_name_window_pixmap_checked(c_->get(), top, pixmap));
    if (err != nullptr) {
        std::free(err);
        return std::nullopt;
    }
    struct FreePixmap {
        xcb_connection_t* conn;
        xcb_pixmap_t pixmap;
        ~FreePixmap() {
            xcb_free_pixmap(conn, pixmap);
            xcb_flush(conn);
        }
    } release{c_->get(), pixmap};

    const int border = geo->border_width;
    const Rect pix{geo->x, geo->y, geo->x + geo->width + 2 * border, geo->y + geo->height + 2 * border};
    // The part of the asked picture (placed at the window rectangle) the pixmap covers.
    const Rect want{rect->left, rect->top, rect->left + width, rect->top + height};
    const Rect part{std::max(want.left, pix.left), std::max(want.top, pix.top), std::min(want.right, pix.right),
                    std::min(want.bottom, pix.bottom)};
    Pixels out;
    out.width = width;
    out.height = height;
    out.bytes.assign(static_cast<std::size_t>(width) * height * 4, 0xFF);  // white where nothing is drawn
    if (part.empty()) return out;
    Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        c_->get(),
        xcb_get_image(c_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(part.left - pix.left),
                      static_cast<std::int16_t>(part.top - pix.top), static_cast<std::uint16_t>(part.width()),
                      static_cast<std::uint16_t>(part.height()), ~0u),
        nullptr));
    if (!img) return std::nullopt;
    const auto format = c_->image_format(img->depth, attrs->visual);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::uint8_t* dst = out.bytes.data() + static_cast<std::size_t>(part.top - want.top) * stride +
                        static_cast<std::size_t>(part.left - want.left) * 4;
    if (!format || !copy_image_rows(*format, xcb_get_image_data(img.get()),
                                    static_cast<std::size_t>(xcb_get_image_data_length(img.get())), part.width(),
                                    part.height(), dst, stride))
        return std::nullopt;
    return out;
}

}  // namespace velmar::platform::x11
