#include "platform/x11/x11_connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace velmar::platform::x11 {

std::vector<std::uint32_t> Property::words() const {
    std::vector<std::uint32_t> out;
    if (format != 32) return out;
    out.resize(bytes.size() / 4);
    if (out.empty()) return out;
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::shared_ptr<Connection> Connection::open(const std::string& display) {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (conn == nullptr || xcb_connection_has_error(conn)) {
        if (conn != nullptr) xcb_disconnect(conn);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(conn);
        return nullptr;
    }
    return std::shared_ptr<Connection>(new Connection(conn, it.data));
}

Connection::Connection(xcb_connection_t* conn, xcb_screen_t* screen) : conn_(conn), screen_(screen) {
    // All atoms in one round trip.
    static const char* const names[] = {
        "UTF8_STRING",
        "WM_STATE",
        "WM_CHANGE_STATE",
        "_NET_SUPPORTING_WM_CHECK",
        "_NET_CLIENT_LIST",
        "_NET_CLIENT_LIST_STACKING",
        "_NET_WM_NAME",
        "_NET_WM_PID",
        "_NET_FRAME_EXTENTS",
        "_GTK_FRAME_EXTENTS",
        "_NET_ACTIVE_WINDOW",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_FULLSCREEN",
        "_NET_WM_STATE_ABOVE",
        "_NET_WM_DESKTOP",
        "_NET_CURRENT_DESKTOP",
        "_NET_WM_WINDOW_OPACITY",
        "_NET_WM_ICON",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG",
        "_MOTIF_WM_HINTS",
        // Window types that Windows would call tool windows.
        "_NET_WM_WINDOW_TYPE_UTILITY",
        "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_DND",
        // Menus: popup menus to Windows, never tool windows.
        "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    };
    constexpr std::size_t count = sizeof(names) / sizeof(names[0]);
    constexpr std::size_t first_tool = 23;
    constexpr std::size_t first_menu = first_tool + 9;
    xcb_intern_atom_cookie_t cookies[count];
    for (std::size_t i = 0; i < count; ++i)
        cookies[i] = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    std::vector<xcb_atom_t> got(count, XCB_NONE);
    for (std::size_t i = 0; i < count; ++i) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn_, cookies[i], nullptr));
        if (r) got[i] = r->atom;
    }
    Atoms& a = atoms_;
    std::size_t k = 0;
    for (xcb_atom_t* slot : {&a.utf8_string,         &a.wm_state,
                             &a.wm_change_state,     &a.net_supporting_wm_check,
                             &a.net_client_list,     &a.net_client_list_stacking,
                             &a.net_wm_name,         &a.net_wm_pid,
                             &a.net_frame_extents,   &a.gtk_frame_extents,
                             &a.net_active_window,   &a.net_wm_state,
                             &a.net_wm_state_hidden, &a.net_wm_state_fullscreen,
                             &a.net_wm_state_above,  &a.net_wm_desktop,
                             &a.net_current_desktop, &a.net_wm_window_opacity,
                             &a.net_wm_icon,         &a.net_wm_window_type,
                             &a.type_normal,         &a.type_dialog,
                             &a.motif_wm_hints})
        *slot = got[k++];
    a.tool_types.assign(got.begin() + first_tool, got.begin() + first_menu);
    a.menu_types.assign(got.begin() + first_menu, got.end());

    // Composite 0.2 names window pixmaps. Nothing is redirected here: a window is
    // redirected while Velmar takes its pictures (see X11Pictures).
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_composite_id);
    if (ext != nullptr && ext->present) {
        Reply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(conn_, xcb_composite_query_version(conn_, 0, 4), nullptr));
        composite_ = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    // Damage tells when a newly redirected window has drawn itself.
    ext = xcb_get_extension_data(conn_, &xcb_damage_id);
    if (ext != nullptr && ext->present) {
        Reply<xcb_damage_query_version_reply_t> v(
            xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr));
        if (v) damage_event_ = ext->first_event + XCB_DAMAGE_NOTIFY;
    }
    ext = xcb_get_extension_data(conn_, &xcb_randr_id);
    if (ext != nullptr && ext->present) {
        Reply<xcb_randr_query_version_reply_t> v(
            xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
        randr_monitors_ = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    ext = xcb_get_extension_data(conn_, &xcb_shm_id);
    if (ext != nullptr && ext->present) {
        Reply<xcb_shm_query_version_reply_t> v(
            xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
        shm_ = v != nullptr;
    }
    ext = xcb_get_extension_data(conn_, &xcb_res_id);
    if (ext != nullptr && ext->present) {
        Reply<xcb_res_query_version_reply_t> v(
            xcb_res_query_version_reply(conn_, xcb_res_query_version(conn_, 1, 2), nullptr));
        res_ = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    }
}

Connection::~Connection() { xcb_disconnect(conn_); }

void Connection::check_alive() const {
    if (xcb_connection_has_error(conn_)) throw Error("The connection to the X server is lost");
}

std::optional<Property> Connection::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
    return std::move(properties({{window, name, type}}).front());
}

std::vector<std::optional<Property>> Connection::properties(const std::vector<PropertyQuery>& queries) const {
    std::vector<std::optional<Property>> out(queries.size());
    std::vector<std::optional<xcb_get_property_cookie_t>> cookies(queries.size());
    // Long enough for any icon list; the server sends only what is there.
    for (std::size_t i = 0; i < queries.size(); ++i)
        if (queries[i].name != XCB_NONE)
            cookies[i] = xcb_get_property(conn_, 0, queries[i].window, queries[i].name, queries[i].type, 0, 1u << 24);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (!cookies[i]) continue;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn_, *cookies[i], nullptr));
        if (!r || r->type == XCB_NONE) continue;
        if (queries[i].type != XCB_GET_PROPERTY_TYPE_ANY && r->type != queries[i].type) continue;
        Property p;
        p.type = r->type;
        p.format = r->format;
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
        p.bytes.assign(data, data + xcb_get_property_value_length(r.get()));
        out[i] = std::move(p);
    }
    return out;
}

std::vector<std::uint32_t> Connection::words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
    const auto p = property(window, name, type);
    return p ? p->words() : std::vector<std::uint32_t>{};
}

std::optional<std::uint32_t> Connection::word(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
    const auto w = words(window, name, type);
    if (w.empty()) return std::nullopt;
    return w.front();
}

std::optional<std::uint32_t> Connection::client_pid(std::uint32_t resource) const {
    return client_pids({resource}).front();
}

std::vector<std::optional<std::uint32_t>> Connection::client_pids(const std::vector<std::uint32_t>& resources) const {
    std::vector<std::optional<std::uint32_t>> out(resources.size());
    if (!res_) return out;
    std::vector<xcb_res_query_client_ids_cookie_t> cookies;
    cookies.reserve(resources.size());
    for (const std::uint32_t resource : resources) {
        xcb_res_client_id_spec_t wanted{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        cookies.push_back(xcb_res_query_client_ids(conn_, 1, &wanted));
    }
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_res_query_client_ids_reply_t> r(xcb_res_query_client_ids_reply(conn_, cookies[i], nullptr));
        if (!r) continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
                xcb_res_client_id_value_value_length(it.data) < 1)
                continue;
            const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
            if (pid != 0) {
                out[i] = pid;
                break;
            }
        }
    }
    return out;
}

std::string Connection::atom_name(xcb_atom_t atom) const {
    Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atom), nullptr));
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

std::optional<ImageFormat> Connection::image_format(int depth, xcb_visualid_t visual) const {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    ImageFormat f;
    f.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) {
            f.bits_per_pixel = it.data->bits_per_pixel;
            f.scanline_pad = it.data->scanline_pad;
        }
    }
    if (f.bits_per_pixel == 0) return std::nullopt;
    if (visual == 0) visual = screen_->root_visual;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s)) {
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != visual) continue;
                f.red_mask = v.data->red_mask;
                f.green_mask = v.data->green_mask;
                f.blue_mask = v.data->blue_mask;
                if (depth == 32) f.alpha_mask = ~(f.red_mask | f.green_mask | f.blue_mask);
                return f;
            }
        }
    }
    return std::nullopt;
}

unsigned Connection::dpi() const {
    const auto p = property(root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
    if (!p) return 96;
    std::istringstream lines(std::string(p->bytes.begin(), p->bytes.end()));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string key = "Xft.dpi:";
        if (line.compare(0, key.size(), key) != 0) continue;
        const double value = std::strtod(line.c_str() + key.size(), nullptr);
        if (value >= 24 && value <= 960) return static_cast<unsigned>(value + 0.5);
    }
    return 96;
}

namespace {

int shift_of(std::uint32_t mask) {
    int s = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask, int shift) {
    const std::uint32_t max = mask >> shift;
    if (max == 0) return 0;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
}

}  // namespace

bool copy_image_rows(const ImageFormat& f, const std::uint8_t* src, std::size_t src_size, int width, int height,
                     std::uint8_t* dst, std::size_t dst_stride) {
    if (f.bits_per_pixel != 32 && f.bits_per_pixel != 24) return false;
    const int pad = std::max(f.scanline_pad, 8);
    const std::size_t stride = (static_cast<std::size_t>(width) * f.bits_per_pixel + pad - 1) / pad * pad / 8;
    if (src_size < stride * static_cast<std::size_t>(height)) return false;
    const int bytes_pp = f.bits_per_pixel / 8;
    const bool plain = bytes_pp == 4 && f.lsb_first && f.red_mask == 0xFF0000 && f.green_mask == 0xFF00 &&
                       f.blue_mask == 0xFF;
    const int rs = shift_of(f.red_mask), gs = shift_of(f.green_mask), bs = shift_of(f.blue_mask);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + stride * y;
        std::uint8_t* d = dst + dst_stride * y;
        if (plain) {
            std::memcpy(d, s, static_cast<std::size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x, s += bytes_pp, d += 4) {
            std::uint32_t px = 0;
            for (int b = 0; b < bytes_pp; ++b) {
                const int at = f.lsb_first ? b : bytes_pp - 1 - b;
                px |= static_cast<std::uint32_t>(s[at]) << (8 * b);
            }
            d[0] = channel(px, f.blue_mask, bs);
            d[1] = channel(px, f.green_mask, gs);
            d[2] = channel(px, f.red_mask, rs);
            d[3] = f.alpha_mask != 0 ? channel(px, f.alpha_mask, shift_of(f.alpha_mask)) : 255;
        }
    }
    return true;
}

void over_white(std::uint8_t* rows, int width, int height, std::size_t stride) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = rows + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned clear = 255u - p[3];  // what the white page adds through the window
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, p[c] + clear));
            p[3] = 255;
        }
    }
}

std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace velmar::platform::x11
