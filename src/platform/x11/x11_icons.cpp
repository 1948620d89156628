#include "platform/x11/x11_services.h"

#include "platform/win_constants.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace velmar::platform::x11 {

namespace {

// A window's icon handle names the window and the size asked for: the icon
// belongs to the window and is read when its bitmaps are asked for.
constexpr Hicon SMALL = 1;
constexpr Hicon BIG = 2;
constexpr int SMALL_SIZE = 16;
constexpr int BIG_SIZE = 32;

class X11Icons final : public IconApi {
public:
    explicit X11Icons(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

    Hicon send_get_icon(Hwnd hwnd, int type, unsigned) override {
        if (hwnd == 0 || hwnd > 0x1FFFFFFF) return 0;
        const auto w = static_cast<xcb_window_t>(hwnd);
        if (icon_entries(icon_words(w)).empty() && !hint_icon(w)) return 0;
        return (hwnd << 8) | (type == win::ICON_BIG ? BIG : SMALL);
    }

    // X has no class icons: the window's own icon is all there is.
    Hicon get_class_icon(Hwnd, int) override { return 0; }

    std::optional<std::string> process_image_path(Pid pid) override {
        if (pid == 0) return std::nullopt;
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }

    // Executables carry no icons here.
    std::pair<Hicon, Hicon> extract_icon_ex(const std::string&) override { return {0, 0}; }
    void destroy_icon(Hicon) override {}

    std::optional<IconBitmaps> icon_bitmaps(Hicon icon) override {
        const Hicon kind = icon & 0xFF;
        const Hwnd hwnd = icon >> 8;
        if ((kind != SMALL && kind != BIG) || hwnd == 0 || hwnd > 0x1FFFFFFF) return std::nullopt;
        const auto words = icon_words(static_cast<xcb_window_t>(hwnd));
        const auto entry = pick_icon(icon_entries(words), kind == BIG ? BIG_SIZE : SMALL_SIZE);
        if (!entry) {
            const auto hint = hint_icon(static_cast<xcb_window_t>(hwnd));
            return hint ? hint_bitmaps(*hint) : std::nullopt;
        }
        IconBitmaps out;
        out.width = entry->width;
        out.height = entry->height;
        out.mask_height = entry->height;
        const std::size_t count = static_cast<std::size_t>(entry->width) * entry->height;
        out.color.resize(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t argb = words[entry->offset + i];
            out.color[4 * i + 0] = static_cast<std::uint8_t>(argb);
            out.color[4 * i + 1] = static_cast<std::uint8_t>(argb >> 8);
            out.color[4 * i + 2] = static_cast<std::uint8_t>(argb >> 16);
            out.color[4 * i + 3] = static_cast<std::uint8_t>(argb >> 24);
        }
        out.mask.assign(count * 4, 0);  // AND mask all clear: every pixel shows
        return out;
    }

private:
    std::vector<std::uint32_t> icon_words(xcb_window_t w) const {
        return c_->words(w, c_->atoms().net_wm_icon, XCB_ATOM_CARDINAL);
    }

    // The icon pixmap and mask of the window's WM_HINTS (older programs such as
    // xterm name no other icon); the mask is 0 when there is none.
    struct HintIcon {
        xcb_pixmap_t pixmap = 0;
        xcb_pixmap_t mask = 0;
    };
    std::optional<HintIcon> hint_icon(xcb_window_t w) const {
        constexpr std::uint32_t ICON_PIXMAP_HINT = 1u << 2;
        constexpr std::uint32_t ICON_MASK_HINT = 1u << 5;
        // flags, input, initial_state, icon_pixmap, icon_window, icon_x, icon_y, icon_mask, window_group
        const auto hints = c_->words(w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
        if (hints.size() < 8 || (hints[0] & ICON_PIXMAP_HINT) == 0 || hints[3] == 0) return std::nullopt;
        return HintIcon{hints[3], (hints[0] & ICON_MASK_HINT) != 0 ? hints[7] : 0u};
    }

    // A pixmap's pixels as B G R A, alpha 0 unless the pixmap has 32 bits; a depth-1
    // pixmap's set bits come out black (the foreground), the rest white.
    struct PixmapImage {
        int width = 0;
        int height = 0;
        int depth = 0;
        std::vector<std::uint8_t> bgra;
    };
    std::optional<PixmapImage> read_pixmap(xcb_pixmap_t pixmap) const {
        Reply<xcb_get_geometry_reply_t> geo(
            xcb_get_geometry_reply(c_->get(), xcb_get_geometry(c_->get(), pixmap), nullptr));
        if (!geo || geo->width == 0 || geo->height == 0 || geo->width > 1024 || geo->height > 1024) return std::nullopt;
        Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
            c_->get(), xcb_get_image(c_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, geo->width, geo->height, ~0u),
            nullptr));
        if (!img) return std::nullopt;
        PixmapImage out{geo->width, geo->height, geo->depth, {}};
        const auto* data = xcb_get_image_data(img.get());
        const auto size = static_cast<std::size_t>(xcb_get_image_data_length(img.get()));
        const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
        out.bgra.assign(count * 4, 0);
        if (geo->depth == 1) {
            const xcb_setup_t* setup = xcb_get_setup(c_->get());
            int pad = setup->bitmap_format_scanline_pad;
            for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
                if (it.data->depth == 1) pad = it.data->scanline_pad;
            pad = std::max(pad, 8);
            const std::size_t stride = (static_cast<std::size_t>(out.width) + pad - 1) / pad * pad / 8;
            if (size < stride * out.height) return std::nullopt;
            const bool lsb = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
            for (int y = 0; y < out.height; ++y) {
                for (int x = 0; x < out.width; ++x) {
                    const std::uint8_t byte = data[stride * y + x / 8];
                    const bool set = ((lsb ? byte >> (x % 8) : byte >> (7 - x % 8)) & 1) != 0;
                    std::uint8_t* p = &out.bgra[(static_cast<std::size_t>(y) * out.width + x) * 4];
                    p[0] = p[1] = p[2] = set ? 0 : 255;
                }
            }
            return out;
        }
        const auto format = c_->image_format(geo->depth, 0);
        if (!format || !copy_image_rows(*format, data, size, out.width, out.height, out.bgra.data(),
                                        static_cast<std::size_t>(out.width) * 4))
            return std::nullopt;
        // Only a 32-bit pixmap has an alpha of its own.
        if (format->alpha_mask == 0)
            for (std::size_t i = 0; i < count; ++i) out.bgra[4 * i + 3] = 0;
        return out;
    }

    // The hints' icon as Windows hands out an icon without alpha: its colours and
    // an AND mask (white where the X mask leaves the icon out, black where it shows).
    std::optional<IconBitmaps> hint_bitmaps(const HintIcon& hint) const {
        auto picture = read_pixmap(hint.pixmap);
        if (!picture) return std::nullopt;
        IconBitmaps out;
        out.width = picture->width;
        out.height = picture->height;
        out.mask_height = picture->height;
        out.color = std::move(picture->bgra);
        out.mask.assign(out.color.size(), 0);  // no mask: every pixel shows
        if (hint.mask != 0) {
            const auto mask = read_pixmap(hint.mask);
            if (mask && mask->depth == 1 && mask->width == out.width && mask->height == out.height) {
                // A set mask bit (read as black) shows the pixel: AND bits clear there.
                for (std::size_t i = 0; i < out.mask.size(); i += 4) {
                    const std::uint8_t and_bits = mask->bgra[i] == 0 ? 0 : 255;
                    out.mask[i] = out.mask[i + 1] = out.mask[i + 2] = and_bits;
                }
            }
        }
        return out;
    }

    std::shared_ptr<Connection> c_;
};

}  // namespace

std::vector<IconEntry> icon_entries(const std::vector<std::uint32_t>& words) {
    std::vector<IconEntry> out;
    std::size_t at = 0;
    while (words.size() - at >= 2) {
        const std::uint32_t w = words[at];
        const std::uint32_t h = words[at + 1];
        // Sizes past 1024 are corrupt lists, not icons.
        if (w == 0 || h == 0 || w > 1024 || h > 1024) break;
        const std::size_t count = static_cast<std::size_t>(w) * h;
        if (words.size() - at - 2 < count) break;
        out.push_back({static_cast<int>(w), static_cast<int>(h), at + 2});
        at += 2 + count;
    }
    return out;
}

std::optional<IconEntry> pick_icon(const std::vector<IconEntry>& entries, int size) {
    std::optional<IconEntry> fit, largest;
    for (const IconEntry& e : entries) {
        const int side = std::max(e.width, e.height);
        if (side >= size && (!fit || side < std::max(fit->width, fit->height))) fit = e;
        if (!largest || side > std::max(largest->width, largest->height)) largest = e;
    }
    return fit ? fit : largest;
}

std::shared_ptr<IconApi> make_icons(std::shared_ptr<Connection> c) { return std::make_shared<X11Icons>(std::move(c)); }

}  // namespace velmar::platform::x11
