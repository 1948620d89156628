#include "platform/x11/x11_services.h"

#include "platform/win_constants.h"

#include <unistd.h>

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
        if (icon_entries(icon_words(static_cast<xcb_window_t>(hwnd))).empty()) return 0;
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
        if (!entry) return std::nullopt;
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
