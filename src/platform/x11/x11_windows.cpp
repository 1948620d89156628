#include "platform/x11/x11_windows.h"

#include "platform/win_constants.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <unordered_map>

namespace velmar::platform::x11 {

namespace {

using namespace win;

constexpr std::uint32_t ICCCM_ICONIC = 3;
constexpr std::uint32_t ALL_DESKTOPS = 0xFFFFFFFF;
constexpr Pid UNKNOWN_PROCESS = 0x80000000;
constexpr const char* MENU_CLASS = "#32768";  // Windows' class of popup menus

// A handle that can name an X window.
bool valid(Hwnd hwnd) { return hwnd != 0 && hwnd <= 0x1FFFFFFF; }
xcb_window_t xid(Hwnd hwnd) { return static_cast<xcb_window_t>(hwnd); }

// The words of a format-32 property; empty when missing.
std::vector<std::uint32_t> words_of(const std::optional<Property>& p) {
    return p ? p->words() : std::vector<std::uint32_t>{};
}

std::optional<std::uint32_t> word_of(const std::optional<Property>& p) {
    const auto w = words_of(p);
    if (w.empty()) return std::nullopt;
    return w.front();
}

// A window on another desktop than the current one, from the window's _NET_WM_DESKTOP
// and the root's _NET_CURRENT_DESKTOP.
bool other_desktop(const std::optional<Property>& window_desktop, const std::optional<Property>& current_desktop) {
    const auto desktop = word_of(window_desktop);
    if (!desktop || *desktop == ALL_DESKTOPS) return false;
    const auto current = word_of(current_desktop);
    return current && *current != *desktop;
}

bool has_state(const std::optional<Property>& net_wm_state, xcb_atom_t state) {
    const auto states = words_of(net_wm_state);
    return state != XCB_NONE && std::find(states.begin(), states.end(), state) != states.end();
}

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

// client_of(w, depth) for many windows, a level of their trees at a time: one wait for
// the server a level instead of several a window.
std::vector<xcb_window_t> X11Windows::clients_of(const std::vector<xcb_window_t>& windows, int depth) const {
    struct Node {
        bool client = false;  // has WM_STATE
        std::vector<xcb_window_t> kids;
    };
    xcb_connection_t* conn = c_->get();
    const xcb_atom_t state = c_->atoms().wm_state;
    std::unordered_map<xcb_window_t, Node> nodes;
    std::vector<xcb_window_t> level(windows);
    for (int left = depth; !level.empty(); --left) {
        std::vector<xcb_query_tree_cookie_t> trees;
        if (left > 0)
            for (const xcb_window_t w : level) trees.push_back(xcb_query_tree(conn, w));
        std::vector<Connection::PropertyQuery> queries;
        for (const xcb_window_t w : level) queries.push_back({w, state, state});
        const auto states = c_->properties(queries);
        std::vector<xcb_window_t> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            Node& node = nodes[level[i]];
            node.client = word_of(states[i]).has_value();
            if (left == 0) continue;
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, trees[i], nullptr));
            if (node.client || !tree) continue;
            const xcb_window_t* kids = xcb_query_tree_children(tree.get());
            node.kids.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
            next.insert(next.end(), node.kids.begin(), node.kids.end());
        }
        level = std::move(next);
    }
    // As client_of walks: the window itself, else its children from the top down.
    const std::function<xcb_window_t(xcb_window_t, int)> find = [&](xcb_window_t w, int left) -> xcb_window_t {
        const Node& node = nodes[w];
        if (node.client) return w;
        if (left == 0) return 0;
        for (auto it = node.kids.rbegin(); it != node.kids.rend(); ++it)
            if (const xcb_window_t found = find(*it, left - 1)) return found;
        return 0;
    };
    std::vector<xcb_window_t> out;
    out.reserve(windows.size());
    for (const xcb_window_t w : windows) out.push_back(find(w, depth));
    return out;
}

// Every top-level window bottom first, as EnumWindows lists them (reversed): the
// manager's clients in its stacking order, or the root's mapped children without a
// manager; shown override-redirect windows (menus, combo lists, tooltips: Windows'
// popups) where the X stacking order puts them.
std::vector<xcb_window_t> X11Windows::stacking_bottom_up() const {
    const auto& a = c_->atoms();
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
    std::vector<bool> shown(n), popup(n);
    for (int i = 0; i < n; ++i) {
        Reply<xcb_get_window_attributes_reply_t> r(xcb_get_window_attributes_reply(c_->get(), cookies[i], nullptr));
        shown[i] = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        popup[i] = r && r->override_redirect;
    }

    std::optional<std::vector<xcb_window_t>> managed;
    if (wm_running()) {
        // A manager without the stacking list still lists its clients (oldest first).
        if (auto list = c_->property(c_->root(), a.net_client_list_stacking, XCB_ATOM_WINDOW))
            managed = list->words();
        else if (auto clients = c_->property(c_->root(), a.net_client_list, XCB_ATOM_WINDOW))
            managed = clients->words();
    }
    if (!managed) {
        // No manager: the root's mapped children, bottom first, frames mapped to their clients.
        std::vector<xcb_window_t> framed;  // shown, not popups
        for (int i = 0; i < n; ++i)
            if (shown[i] && !popup[i]) framed.push_back(kids[i]);
        const std::vector<xcb_window_t> clients = clients_of(framed, 2);
        std::vector<xcb_window_t> out;
        std::size_t next = 0;
        for (int i = 0; i < n; ++i) {
            if (!shown[i]) continue;
            const xcb_window_t client = popup[i] ? 0 : clients[next++];
            out.push_back(client != 0 ? client : kids[i]);
        }
        return out;
    }

    std::vector<int> popups;  // positions among the root's children, bottom first
    for (int i = 0; i < n; ++i)
        if (shown[i] && popup[i]) popups.push_back(i);
    if (popups.empty()) return *managed;
    // Each popup goes right above the topmost listed client whose frame lies below it.
    // Frames are found from the top of the list down and only as far as the popups
    // need, in growing batches: popups usually lie above most frames.
    std::unordered_map<xcb_window_t, int> position;  // of each root child, the last one for a repeated id
    for (int i = 0; i < n; ++i) position[kids[i]] = i;
    const std::size_t count = managed->size();
    std::vector<int> frame_at(count, -1);
    std::size_t found = 0;  // the topmost `found` clients have their frame's position
    const auto find_frames = [&](std::size_t want) {
        want = std::min(std::max({want, 2 * found, std::size_t{8}}), count);
        const std::vector<xcb_window_t> batch(managed->begin() + static_cast<std::ptrdiff_t>(count - want),
                                              managed->begin() + static_cast<std::ptrdiff_t>(count - found));
        const std::vector<xcb_window_t> frames = root_children_of(batch);
        for (std::size_t k = 0; k < frames.size(); ++k)
            if (const auto it = position.find(frames[k]); frames[k] != 0 && it != position.end())
                frame_at[count - want + k] = it->second;
        found = want;
    };
    std::vector<std::vector<xcb_window_t>> above(count + 1);
    for (const int i : popups) {
        std::size_t slot = 0;
        for (std::size_t m = count; m > 0; --m) {
            if (count - (m - 1) > found) find_frames(count - (m - 1));
            if (frame_at[m - 1] < i) {
                slot = m;
                break;
            }
        }
        above[slot].push_back(kids[i]);
    }
    std::vector<xcb_window_t> out(above[0]);
    for (std::size_t m = 0; m < managed->size(); ++m) {
        out.push_back((*managed)[m]);
        out.insert(out.end(), above[m + 1].begin(), above[m + 1].end());
    }
    return out;
}

xcb_window_t X11Windows::root_child_of(xcb_window_t w) const { return root_children_of({w}).front(); }

// root_child_of for many windows, climbing all of them a level at a time: one wait
// for the server a level (two or three under a manager) instead of one a window and level.
std::vector<xcb_window_t> X11Windows::root_children_of(const std::vector<xcb_window_t>& windows) const {
    xcb_connection_t* conn = c_->get();
    std::vector<xcb_window_t> out(windows.size(), 0);
    std::vector<xcb_window_t> at(windows);
    std::vector<std::size_t> climbing;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i] != c_->root()) climbing.push_back(i);
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (int guard = 0; guard < 64 && !climbing.empty(); ++guard) {
        cookies.clear();
        for (const std::size_t i : climbing) cookies.push_back(xcb_query_tree(conn, at[i]));
        std::size_t still = 0;
        for (std::size_t k = 0; k < climbing.size(); ++k) {
            const std::size_t i = climbing[k];
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, cookies[k], nullptr));
            if (!tree) continue;  // gone: 0
            if (tree->parent == c_->root()) {
                out[i] = at[i];
                continue;
            }
            at[i] = tree->parent;
            if (at[i] != c_->root()) climbing[still++] = i;  // the root itself has no child to name
        }
        climbing.resize(still);
    }
    return out;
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
    return has_state(c_->property(w, c_->atoms().net_wm_state, XCB_ATOM_ATOM), state);
}

// A window's desktop and the current one. The properties an answer about a window
// needs are asked together, so that each answer waits for the server once, not once a
// property (Velmar's own windows are asked about at every change-mode tick).
std::vector<Connection::PropertyQuery> X11Windows::desktop_queries(xcb_window_t w) const {
    const auto& a = c_->atoms();
    return {{w, a.net_wm_desktop, XCB_ATOM_CARDINAL}, {c_->root(), a.net_current_desktop, XCB_ATOM_CARDINAL}};
}

// Whether the window's type is one Windows would draw as a tool window; `captioned`
// tells whether it is an ordinary decorated window.
bool X11Windows::is_tool_type(xcb_window_t w, bool& captioned) const {
    const auto& a = c_->atoms();
    const auto types = c_->words(w, a.net_wm_window_type, XCB_ATOM_ATOM);
    captioned = types.empty();  // untyped windows are normal ones
    for (const std::uint32_t t : types) {
        if (std::find(a.menu_types.begin(), a.menu_types.end(), t) != a.menu_types.end()) {
            captioned = false;
            return false;
        }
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

// A popup menu (a context menu, a menu bar's menu): Windows gives every such window the
// menu class "#32768", which makes it part of the application in a hide-desktop frame.
bool X11Windows::is_menu(xcb_window_t w) const {
    const auto& a = c_->atoms();
    for (const std::uint32_t t : c_->words(w, a.net_wm_window_type, XCB_ATOM_ATOM)) {
        if (std::find(a.menu_types.begin(), a.menu_types.end(), t) != a.menu_types.end()) return true;
        if (std::find(a.tool_types.begin(), a.tool_types.end(), t) != a.tool_types.end() || t == a.type_normal ||
            t == a.type_dialog)
            return false;  // the first type the window manager knows decides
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
    const auto& a = c_->atoms();
    auto queries = desktop_queries(xid(hwnd));
    queries.push_back({xid(hwnd), a.wm_state, a.wm_state});
    queries.push_back({xid(hwnd), a.net_wm_state, XCB_ATOM_ATOM});
    const auto p = c_->properties(queries);
    // Managers mark windows on other desktops iconic or hidden too; those count as
    // cloaked, not minimized.
    if (other_desktop(p[0], p[1])) return false;
    const auto state = word_of(p[2]);
    if (state && *state == ICCCM_ICONIC) return true;
    return has_state(p[3], a.net_wm_state_hidden);
}

std::optional<Rect> X11Windows::get_window_rect(Hwnd hwnd) { return window_rect(hwnd, nullptr); }

// The window rectangle; with `shadow`, the window's _GTK_FRAME_EXTENTS read alongside.
std::optional<Rect> X11Windows::window_rect(Hwnd hwnd, std::vector<std::uint32_t>* shadow) const {
    if (!valid(hwnd)) return std::nullopt;
    xcb_connection_t* conn = c_->get();
    const xcb_window_t w = xid(hwnd);
    const auto geo_cookie = xcb_get_geometry(conn, w);
    const auto pos_cookie = xcb_translate_coordinates(conn, w, c_->root(), 0, 0);
    std::vector<Connection::PropertyQuery> queries{{w, c_->atoms().net_frame_extents, XCB_ATOM_CARDINAL}};
    if (shadow) queries.push_back({w, c_->atoms().gtk_frame_extents, XCB_ATOM_CARDINAL});
    const auto p = c_->properties(queries);
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn, geo_cookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(conn, pos_cookie, nullptr));
    if (!geo || !pos) return std::nullopt;
    if (shadow) *shadow = words_of(p[1]);
    std::optional<Rect> rect = Rect{pos->dst_x, pos->dst_y, pos->dst_x + geo->width, pos->dst_y + geo->height};
    const auto ext = words_of(p[0]);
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
    if (is_menu(xid(hwnd))) return std::string(MENU_CLASS);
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
    if (const auto pid = c_->word(xid(hwnd), c_->atoms().net_wm_pid, XCB_ATOM_CARDINAL); pid && *pid != 0) return *pid;
    if (!attributes(xid(hwnd))) return 0;  // no window
    // Many programs never say their pid; the server knows which local process made the window.
    if (const auto pid = c_->client_pid(xid(hwnd))) return *pid;
    // A program on another machine: the windows of one X connection are one program.
    // The id lies above every Linux pid (at most 2^22), so it names no local process.
    const std::uint32_t client = xid(hwnd) & ~xcb_get_setup(c_->get())->resource_id_mask;
    return UNKNOWN_PROCESS | client;
}

// As get_window_thread_process_id answers each window, with every question sent
// before any answer is read: one wait for the server for the whole list instead of
// one a window.
std::vector<Pid> X11Windows::get_window_thread_process_ids(const std::vector<Hwnd>& hwnds) {
    xcb_connection_t* conn = c_->get();
    const xcb_atom_t net_wm_pid = c_->atoms().net_wm_pid;
    std::vector<Pid> out(hwnds.size(), 0);
    std::vector<xcb_get_property_cookie_t> said(hwnds.size());
    for (std::size_t i = 0; i < hwnds.size(); ++i)
        if (valid(hwnds[i])) said[i] = xcb_get_property(conn, 0, xid(hwnds[i]), net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
    std::vector<std::size_t> unsaid;  // windows that do not say their pid
    for (std::size_t i = 0; i < hwnds.size(); ++i) {
        if (!valid(hwnds[i])) continue;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn, said[i], nullptr));
        if (r && r->type == XCB_ATOM_CARDINAL && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4) {
            const std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
            if (pid != 0) {
                out[i] = pid;
                continue;
            }
        }
        unsaid.push_back(i);
    }
    if (unsaid.empty()) return out;
    std::vector<xcb_get_window_attributes_cookie_t> exists;
    std::vector<std::uint32_t> resources;
    for (const std::size_t i : unsaid) {
        exists.push_back(xcb_get_window_attributes(conn, xid(hwnds[i])));
        resources.push_back(xid(hwnds[i]));
    }
    const auto made_by = c_->client_pids(resources);
    const std::uint32_t client_mask = ~xcb_get_setup(conn)->resource_id_mask;
    for (std::size_t k = 0; k < unsaid.size(); ++k) {
        Reply<xcb_get_window_attributes_reply_t> r(xcb_get_window_attributes_reply(conn, exists[k], nullptr));
        if (!r) continue;  // no window
        out[unsaid[k]] = made_by[k] ? *made_by[k] : UNKNOWN_PROCESS | (resources[k] & client_mask);
    }
    return out;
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

Hwnd X11Windows::window_from_point_at(Point pt, std::uint64_t moment) {
    const std::shared_ptr<const Stack> stood = history_ ? history_->at(moment) : nullptr;
    if (!stood) return window_from_point(pt);
    // The root's child that took the press; a popup closed since (its geometry is kept)
    // still counts, one opened since does not.
    const StackEntry* hit = stack_entry_at(*stood, pt, c_->get());
    if (hit == nullptr) return 0;
    if (hit->override_redirect) return hit->window;
    const xcb_window_t client = client_of(hit->window, 2);
    return client != 0 ? client : hit->window;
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
    if (!valid(hwnd)) return std::nullopt;
    const auto exists = xcb_get_window_attributes(c_->get(), xid(hwnd));
    const auto p = c_->properties(desktop_queries(xid(hwnd)));
    Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c_->get(), exists, nullptr));
    if (!attrs) return std::nullopt;
    return other_desktop(p[0], p[1]) ? DWM_CLOAKED_SHELL : 0u;
}

std::optional<Rect> X11Windows::dwm_extended_frame_bounds(Hwnd hwnd) {
    // What shows of the window: its frame with the manager's decorations, less the
    // shadows a client drawing its own decorations keeps inside its window (the
    // counterpart of Windows' invisible resize borders).
    std::vector<std::uint32_t> shadow;
    auto rect = window_rect(hwnd, &shadow);
    if (!rect) return std::nullopt;
    if (shadow.size() < 4 || std::any_of(shadow.begin(), shadow.begin() + 4, [](std::uint32_t v) { return v > 4096; }))
        return rect;
    // left, right, top, bottom
    const Rect visible{rect->left + static_cast<int>(shadow[0]), rect->top + static_cast<int>(shadow[2]),
                       rect->right - static_cast<int>(shadow[1]), rect->bottom - static_cast<int>(shadow[3])};
    return visible.empty() ? rect : std::optional<Rect>(visible);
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

// One MIT-SHM segment, attached on both sides. The client's mapping goes with its
// last owner: the grab session, or a view of its pixels that outlives the session.
struct ShmSegment {
    xcb_shm_seg_t id = 0;
    void* address = nullptr;
    std::size_t size = 0;
    std::atomic<bool> lent{false};  // a view of its pixels is alive: no grab writes into it

    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() {
        if (address != nullptr) ::shmdt(address);
    }
};

// Segments a session keeps; while this many views are alive, grabs are copies.
constexpr std::size_t MAX_SEGMENTS = 3;

// The screen's pixels come through shared-memory segments that the session keeps
// from its first grab to its close (GetImage through the socket where the server
// offers no MIT-SHM). grab() writes every byte of its answer once; grab_shared()
// of a rectangle on the screen lends a segment as it is, and the next grab writes
// into a segment no view holds.
class X11GrabSession final : public ScreenGrabSession {
public:
    explicit X11GrabSession(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
    ~X11GrabSession() override { release_segments(); }
    X11GrabSession(const X11GrabSession&) = delete;
    X11GrabSession& operator=(const X11GrabSession&) = delete;

    Pixels grab(const Rect& rect) override {
        const Rect part = on_screen_part(rect);
        Pixels out = compose(rect, part, part.empty() ? nullptr : read_screen(part).rows);
        socket_image_.reset();
        return out;
    }

    SharedPixels grab_shared(const Rect& rect) override {
        const Rect part = on_screen_part(rect);
        ScreenRows read;
        if (!part.empty()) read = read_screen(part);
        if (read.segment && part == rect) {
            read.segment->lent.store(true, std::memory_order_relaxed);
            const auto* first = static_cast<const std::uint8_t*>(read.segment->address);
            SharedPixels out{rect.width(), rect.height(), static_cast<std::size_t>(rect.width()) * 4, {}};
            // The deleter frees the segment for the next grabs; its copy of the
            // segment keeps the mapping once the session is gone.
            out.data = std::shared_ptr<const std::uint8_t>(first,
                                                           [segment = std::move(read.segment)](const std::uint8_t*) {
                                                               segment->lent.store(false, std::memory_order_release);
                                                           });
            return out;
        }
        auto owned = std::make_shared<Pixels>(compose(rect, part, read.rows));
        socket_image_.reset();
        const std::uint8_t* first = owned->bytes.data();
        return {owned->width, owned->height, static_cast<std::size_t>(owned->width) * 4,
                std::shared_ptr<const std::uint8_t>(std::move(owned), first)};
    }

    void close() override {
        release_segments();
        c_.reset();
    }

private:
    struct ScreenRows {
        const std::uint8_t* rows = nullptr;   // B G R X without padding; valid until the next grab
        std::shared_ptr<ShmSegment> segment;  // set when `rows` are this segment's own bytes
    };

    // The rectangle's part on the screen (empty when none); throws for a closed
    // session or an empty rectangle.
    Rect on_screen_part(const Rect& rect) const {
        if (!c_) throw Error("The screen grab session is closed");
        if (rect.empty()) throw Error("Cannot grab an empty rectangle of the screen");
        c_->check_alive();
        const xcb_screen_t* s = c_->screen();
        return {std::max(rect.left, 0), std::max(rect.top, 0), std::min<int>(rect.right, s->width_in_pixels),
                std::min<int>(rect.bottom, s->height_in_pixels)};
    }

    // The rectangle's pixels from the part's `rows`, black off screen, every byte written once.
    static Pixels compose(const Rect& rect, const Rect& part, const std::uint8_t* rows) {
        Pixels out;
        out.width = rect.width();
        out.height = rect.height();
        const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
        const std::size_t total = stride * static_cast<std::size_t>(out.height);
        if (part.empty()) {
            out.bytes.assign(total, 0);  // all of it off screen: black
            return out;
        }
        const std::size_t row = static_cast<std::size_t>(part.width()) * 4;
        const std::size_t left = static_cast<std::size_t>(part.left - rect.left) * 4;
        const std::size_t right = stride - left - row;
        out.bytes.reserve(total);
        out.bytes.insert(out.bytes.end(), static_cast<std::size_t>(part.top - rect.top) * stride, 0);
        for (int y = 0; y < part.height(); ++y) {
            out.bytes.insert(out.bytes.end(), left, 0);
            const std::uint8_t* src = rows + row * static_cast<std::size_t>(y);
            out.bytes.insert(out.bytes.end(), src, src + row);
            out.bytes.insert(out.bytes.end(), right, 0);
        }
        out.bytes.insert(out.bytes.end(), total - out.bytes.size(), 0);
        return out;
    }

    ScreenRows read_screen(const Rect& part) {
        const xcb_screen_t* s = c_->screen();
        const auto x = static_cast<std::int16_t>(part.left), y = static_cast<std::int16_t>(part.top);
        const auto w = static_cast<std::uint16_t>(part.width()), h = static_cast<std::uint16_t>(part.height());
        // Room for the widest pixel format the server may answer in (32 bits, rows padded to 32).
        const std::size_t need = static_cast<std::size_t>(w) * h * 4;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        int depth = 0;
        Reply<xcb_get_image_reply_t>& img = socket_image_;
        img.reset();
        xcb_generic_error_t* err = nullptr;
        std::shared_ptr<ShmSegment> segment = segment_for(need);
        if (segment) {
            Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
                c_->get(),
                xcb_shm_get_image(c_->get(), s->root, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0),
                &err));
            if (r) {
                data = static_cast<const std::uint8_t*>(segment->address);
                size = std::min<std::size_t>(r->size, segment->size);
                depth = r->depth;
            }
        } else {
            img.reset(xcb_get_image_reply(
                c_->get(), xcb_get_image(c_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, x, y, w, h, ~0u), &err));
            if (img) {
                data = xcb_get_image_data(img.get());
                size = static_cast<std::size_t>(xcb_get_image_data_length(img.get()));
                depth = img->depth;
            }
        }
        if (data == nullptr) {
            const int code = err ? err->error_code : 0;
            std::free(err);
            c_->check_alive();
            throw Error("The X server refused to read the screen (error " + std::to_string(code) + ")");
        }
        const auto format = c_->image_format(depth, s->root_visual);
        if (!format) throw Error("The screen's pixel format is not supported (depth " + std::to_string(depth) + ")");
        const bool plain = format->bits_per_pixel == 32 && format->lsb_first && format->red_mask == 0xFF0000 &&
                           format->green_mask == 0xFF00 && format->blue_mask == 0xFF;
        if (plain && size >= need) return {data, std::move(segment)};  // 32-bit rows carry no padding
        converted_.resize(need);
        const bool read = copy_image_rows(*format, data, size, w, h, converted_.data(),
                                          static_cast<std::size_t>(w) * 4);
        img.reset();
        if (!read) throw Error("The screen's pixel format is not supported (depth " + std::to_string(depth) + ")");
        return {converted_.data(), nullptr};
    }

    // A segment of at least `bytes` that no view holds: a kept one, else a new one
    // in place of a free smaller one or beside the others while there is room. None
    // when all are held, or when shared memory cannot be had (a remote server, no
    // MIT-SHM), then for the rest of the session.
    std::shared_ptr<ShmSegment> segment_for(std::size_t bytes) {
        if (segment_failed_) return nullptr;
        if (!c_->has_shm()) {
            segment_failed_ = true;  // told once per session
            report(ReportLevel::info, "X11: the X server offers no MIT-SHM; screen grabs come through the socket");
            return nullptr;
        }
        const auto unheld = [](const std::shared_ptr<ShmSegment>& s) {
            return !s->lent.load(std::memory_order_acquire);
        };
        for (const auto& s : segments_)
            if (s->size >= bytes && unheld(s)) return s;
        const auto spare = std::find_if(segments_.begin(), segments_.end(), unheld);
        if (spare == segments_.end() && segments_.size() >= MAX_SEGMENTS) return nullptr;
        auto made = attach_segment(bytes);
        if (!made) {
            segment_failed_ = true;
            report(ReportLevel::warning,
                   "X11: no MIT-SHM segment could be shared with the X server (a remote server?); screen grabs come "
                   "through the socket for the rest of this session");
            release_segments();
            return nullptr;
        }
        if (spare != segments_.end()) {
            xcb_shm_detach(c_->get(), (*spare)->id);
            *spare = made;
        } else {
            segments_.push_back(made);
        }
        return made;
    }

    std::shared_ptr<ShmSegment> attach_segment(std::size_t bytes) {
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* address = ::shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        auto segment = std::make_shared<ShmSegment>();
        segment->address = address;
        segment->size = bytes;
        segment->id = xcb_generate_id(c_->get());
        xcb_generic_error_t* err = xcb_request_check(c_->get(), xcb_shm_attach_checked(c_->get(), segment->id, id, 0));
        // Marked for removal now that both sides hold it: it goes when both let go, crash or not.
        ::shmctl(id, IPC_RMID, nullptr);
        if (err != nullptr) {
            std::free(err);
            return nullptr;  // the client's mapping goes with `segment`
        }
        return segment;
    }

    // Detaches the server from every segment; a segment a view still holds keeps
    // its client mapping until the view goes.
    void release_segments() {
        if (segments_.empty()) return;
        if (c_) {
            for (const auto& s : segments_) xcb_shm_detach(c_->get(), s->id);
            xcb_flush(c_->get());
        }
        segments_.clear();
    }

    std::shared_ptr<Connection> c_;
    std::vector<std::shared_ptr<ShmSegment>> segments_;
    bool segment_failed_ = false;
    std::vector<std::uint8_t> converted_;        // rows of a screen that is not 32-bit B G R X
    Reply<xcb_get_image_reply_t> socket_image_;  // the last answer without shared memory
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

X11Pictures::X11Pictures(std::shared_ptr<Connection> c, std::shared_ptr<X11Windows> windows,
                         std::chrono::milliseconds keep)
    : c_(std::move(c)), windows_(std::move(windows)), keep_(keep), reaper_([this] { reap(); }) {}

X11Pictures::~X11Pictures() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    reaper_.join();
    // Whatever is still redirected goes back to the screen when the connection closes.
}

// Gives windows back to the screen once they were not pictured for a while.
void X11Pictures::reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (redirected_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto oldest = redirected_.begin()->second;
        for (const auto& [w, used] : redirected_) oldest = std::min(oldest, used);
        wake_.wait_until(lock, oldest + keep_);
        release_unused(Clock::now());
    }
}

void X11Pictures::release_unused(Clock::time_point now) {
    bool released = false;
    for (auto it = redirected_.begin(); it != redirected_.end();) {
        if (now - it->second < keep_) {
            ++it;
            continue;
        }
        // A window that is gone took its redirection with it: the error is dropped.
        xcb_discard_reply(
            c_->get(),
            xcb_composite_unredirect_window_checked(c_->get(), it->first, XCB_COMPOSITE_REDIRECT_AUTOMATIC).sequence);
        it = redirected_.erase(it);
        released = true;
    }
    if (released) xcb_flush(c_->get());
}

xcb_pixmap_t X11Pictures::picture_of(xcb_window_t top) {
    auto name = [&] {
        const xcb_pixmap_t pixmap = xcb_generate_id(c_->get());
        xcb_generic_error_t* err = xcb_request_check(c_->get(),
                                                     xcb_composite_name_window_pixmap_checked(c_->get(), top, pixmap));
        if (err == nullptr) return pixmap;
        std::free(err);  // not redirected by anyone
        return xcb_pixmap_t{0};
    };
    std::lock_guard lock(mutex_);
    xcb_pixmap_t pixmap = name();
    if (pixmap == 0) {
        redirect_and_settle(top);
        pixmap = name();
        if (pixmap == 0) {
            static std::atomic<bool> told{false};
            report_once(told, ReportLevel::warning,
                        "X11: the X server refused to redirect a window for its picture; it gets none (told once)");
            return 0;
        }
        redirected_[top] = Clock::now();
        wake_.notify_all();
    } else if (const auto it = redirected_.find(top); it != redirected_.end()) {
        it->second = Clock::now();
    }
    return pixmap;
}

// Whether part of `top` is hidden: under a shown window above it, or off the screen.
bool X11Pictures::hidden_in_part(xcb_window_t top) const {
    xcb_connection_t* conn = c_->get();
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, c_->root()), nullptr));
    if (!tree) return true;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    const int at = static_cast<int>(std::find(kids, kids + n, top) - kids);
    if (at == n) return true;
    std::vector<xcb_get_geometry_cookie_t> geometry;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (int i = at; i < n; ++i) {
        geometry.push_back(xcb_get_geometry(conn, kids[i]));
        attributes.push_back(xcb_get_window_attributes(conn, kids[i]));
    }
    auto box = [](const xcb_get_geometry_reply_t& g) {
        return Rect{g.x, g.y, g.x + g.width + 2 * g.border_width, g.y + g.height + 2 * g.border_width};
    };
    Rect mine;
    bool hidden = false;
    for (std::size_t i = 0; i < geometry.size(); ++i) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn, geometry[i], nullptr));
        Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(conn, attributes[i], nullptr));
        if (hidden || !g || !attrs) continue;
        const Rect r = box(*g);
        if (i == 0) {
            mine = r;
            hidden = r.left < 0 || r.top < 0 || r.right > c_->screen()->width_in_pixels ||
                     r.bottom > c_->screen()->height_in_pixels;
        } else if (attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
            hidden = std::max(r.left, mine.left) < std::min(r.right, mine.right) &&
                     std::max(r.top, mine.top) < std::min(r.bottom, mine.bottom);
        }
    }
    return hidden;
}

// Redirects `top` and, when part of it is hidden, waits until its program has drawn
// that part: redirecting copies what the screen shows of the window and asks the
// program to draw the rest. The wait ends once the window has drawn and then been
// still for a moment, and never lasts more than a few tenths of a second (a program
// that does not answer). Translucent windows need none of this: the server keeps
// them redirected all along.
void X11Pictures::redirect_and_settle(xcb_window_t top) {
    constexpr auto STILL = std::chrono::milliseconds(30);
    constexpr auto LONGEST = std::chrono::milliseconds(300);
    xcb_connection_t* conn = c_->get();
    xcb_damage_damage_t damage = 0;
    if (c_->damage_event() != 0 && hidden_in_part(top)) {
        damage = xcb_generate_id(conn);
        xcb_damage_create(conn, damage, top, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    xcb_generic_error_t* err = xcb_request_check(
        conn, xcb_composite_redirect_window_checked(conn, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    std::free(err);  // a refusal shows when the pixmap is named
    xcb_flush(conn);
    if (damage == 0) return;
    // Nothing else is asked for on this connection: its events are damage notes and
    // errors of requests whose failure does not matter.
    auto ours = [&](xcb_generic_event_t* ev) {
        const bool drawn = (ev->response_type & 0x7F) == c_->damage_event() &&
                           reinterpret_cast<xcb_damage_notify_event_t*>(ev)->damage == damage;
        std::free(ev);
        return drawn;
    };
    // What the redirection itself drew (the copy from the screen, backgrounds) has
    // arrived with the answer to it; only the program's drawing counts from here.
    while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(conn)) ours(ev);
    xcb_damage_subtract(conn, damage, XCB_NONE, XCB_NONE);
    xcb_flush(conn);
    const auto start = Clock::now();
    std::optional<Clock::time_point> drawn_at;
    while (Clock::now() - start < LONGEST && (!drawn_at || Clock::now() - *drawn_at < STILL)) {
        if (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            if (ours(ev)) {
                xcb_damage_subtract(conn, damage, XCB_NONE, XCB_NONE);
                xcb_flush(conn);
                drawn_at = Clock::now();
            }
            continue;
        }
        if (xcb_connection_has_error(conn)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    xcb_damage_destroy(conn, damage);
    xcb_flush(conn);
}

std::optional<Pixels> X11Pictures::print_window(Hwnd hwnd, int width, int height, unsigned) {
    if (width <= 0 || height <= 0) throw Error("Cannot picture a window of no size");
    c_->check_alive();
    if (!c_->has_composite()) {
        static std::atomic<bool> told{false};
        report_once(told, ReportLevel::info,
                    "X11: the X server offers no Composite 0.2; windows get no pictures of their own");
        return std::nullopt;
    }
    if (!valid(hwnd)) return std::nullopt;
    const auto rect = windows_->get_window_rect(hwnd);
    const xcb_window_t top = windows_->root_child_of(xid(hwnd));
    if (!rect || top == 0) return std::nullopt;
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(c_->get(), xcb_get_window_attributes(c_->get(), top), nullptr));
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c_->get(), xcb_get_geometry(c_->get(), top), nullptr));
    // Only a shown top-level has a picture of its own.
    if (!attrs || !geo || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;

    // The top-level's pixmap (border included) lies at its geometry's corner on the root.
    const xcb_pixmap_t pixmap = picture_of(top);
    if (pixmap == 0) return std::nullopt;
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
    // A 32-bit window's transparent parts show the white it is printed on, not black.
    if (format->alpha_mask != 0) over_white(dst, part.width(), part.height(), stride);
    return out;
}

}  // namespace velmar::platform::x11
