#pragma once
// One xcb connection shared by the window, display, picture and icon answers
// (xcb is thread-safe), its atoms and the property readers they all use.

#include "platform/platform.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmar::platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;

    // The values of a format-32 property (xcb hands them in host order).
    std::vector<std::uint32_t> words() const;
};

struct Atoms {
    xcb_atom_t utf8_string, wm_state, wm_change_state;
    xcb_atom_t net_supporting_wm_check, net_client_list, net_client_list_stacking;
    xcb_atom_t net_wm_name, net_wm_pid, net_frame_extents, gtk_frame_extents, net_active_window;
    xcb_atom_t net_wm_state, net_wm_state_hidden, net_wm_state_fullscreen, net_wm_state_above;
    xcb_atom_t net_wm_desktop, net_current_desktop, net_wm_window_opacity, net_wm_icon;
    xcb_atom_t net_wm_window_type, type_normal, type_dialog;
    std::vector<xcb_atom_t> tool_types;  // utility, toolbar, dock, desktop, tooltips ...
    std::vector<xcb_atom_t> menu_types;  // menu, dropdown menu, popup menu
    xcb_atom_t motif_wm_hints;
};

// The pixel layout GetImage answers in for one depth and visual.
struct ImageFormat {
    int bits_per_pixel = 0;
    int scanline_pad = 0;
    bool lsb_first = true;
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
    std::uint32_t alpha_mask = 0;  // the bits beside the colours of a 32-bit (ARGB) visual
};

class Connection {
public:
    // Nullptr when the display cannot be opened.
    static std::shared_ptr<Connection> open(const std::string& display);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return conn_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    const Atoms& atoms() const { return atoms_; }
    bool has_composite() const { return composite_; }
    // The response type of Damage's notify event; 0 without the Damage extension.
    std::uint8_t damage_event() const { return damage_event_; }
    bool has_randr_monitors() const { return randr_monitors_; }
    // MIT-SHM: screen pixels through shared memory.
    bool has_shm() const { return shm_; }
    // The pid of the local process whose X connection made `resource` (X-Resource
    // 1.2); empty for a remote client, a client that is gone, or a server that cannot tell.
    std::optional<std::uint32_t> client_pid(std::uint32_t resource) const;
    // client_pid of each resource, asked in one exchange with the server.
    std::vector<std::optional<std::uint32_t>> client_pids(const std::vector<std::uint32_t>& resources) const;
    // Throws Error when the server has gone away.
    void check_alive() const;

    std::optional<Property> property(xcb_window_t window, xcb_atom_t name,
                                     xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) const;
    // property() of each (window, name, type), all asked before any answer is read.
    struct PropertyQuery {
        xcb_window_t window;
        xcb_atom_t name;
        xcb_atom_t type;
    };
    std::vector<std::optional<Property>> properties(const std::vector<PropertyQuery>& queries) const;
    // A format-32 property of the given type; empty when missing.
    std::vector<std::uint32_t> words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const;
    std::optional<std::uint32_t> word(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const;
    std::string atom_name(xcb_atom_t atom) const;

    // Layout of GetImage answers at `depth` for `visual` (0 = the root's visual).
    std::optional<ImageFormat> image_format(int depth, xcb_visualid_t visual) const;
    // The X resource database's Xft.dpi, else 96.
    unsigned dpi() const;

private:
    Connection(xcb_connection_t* conn, xcb_screen_t* screen);
    xcb_connection_t* conn_;
    xcb_screen_t* screen_;
    Atoms atoms_{};
    bool composite_ = false;
    std::uint8_t damage_event_ = 0;
    bool randr_monitors_ = false;
    bool shm_ = false;
    bool res_ = false;
};

// Rows of a GetImage answer (w x h in `format`) as B G R X into `dst` at `dst_stride`
// bytes a row; false for a layout this backend does not read.
bool copy_image_rows(const ImageFormat& format, const std::uint8_t* src, std::size_t src_size, int width, int height,
                     std::uint8_t* dst, std::size_t dst_stride);

// Premultiplied B G R A rows laid over white, as a window with transparent parts
// shows on a white page; the fourth byte becomes 255.
void over_white(std::uint8_t* rows, int width, int height, std::size_t stride);

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(const std::string& text);

}  // namespace velmar::platform::x11
