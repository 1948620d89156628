// Window and program icons: WM_GETICON, the class icons, ExtractIconExW, and the
// pixels of an icon through GetIconInfo and GetDIBits, once its size is known to be
// within bounds.
#include "platform/win32/win32_gdi.h"

#include <climits>

namespace velmar::platform::win32 {

namespace {

// No icon bitmap is larger (a 1024 x 1024 monochrome icon's stacked mask is 1024 x 2048).
// The sizes come from another program's icon: they are checked before anything is
// allocated for them.
constexpr int max_bitmap_width = 1024;
constexpr int max_bitmap_height = 2048;

bool readable_size(int width, int height) {
    return width > 0 && height > 0 && width <= max_bitmap_width && height <= max_bitmap_height;
}

// NtUserGetIconSize (win32u, Windows 10 and Wine): the size an icon keeps for itself,
// read without copying anything; the height counts the AND and XOR halves. DrawIconEx
// asks it the same way.
using GetIconSizeFn = BOOL(WINAPI*)(HICON, UINT, LONG*, LONG*);

// Whether the icon's bitmaps may be within bounds, asked before GetIconInfo makes
// copies of them at their full size (an 8192 x 8192 icon's copies hold 264 MiB). Where
// the system offers no such question, GetIconInfo alone decides, as before.
bool icon_may_be_readable(HICON icon) {
    static const auto get_icon_size = system_function_as<GetIconSizeFn>(L"win32u.dll", "NtUserGetIconSize");
    if (get_icon_size == nullptr) return true;
    LONG width = 0;
    LONG both_halves = 0;
    if (!get_icon_size(icon, 0, &width, &both_halves)) return false;
    // A colour icon's bitmaps are as high as the icon, a monochrome icon's mask twice
    // as high: the exact check on the bitmaps follows.
    return readable_size(static_cast<int>(width), static_cast<int>(both_halves / 2));
}

// The bitmap's pixels as top-down 32-bit rows; empty when the size is out of bounds or
// GetDIBits refuses.
std::vector<std::uint8_t> bitmap_pixels(HDC dc, HBITMAP bitmap, int width, int height) {
    if (!readable_size(width, height)) return {};
    std::vector<std::uint8_t> out(pixel_bytes(width, height));
    BITMAPINFO info = top_down_32(width, height);
    const int rows = ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS);
    if (rows != height) out.clear();
    return out;
}

class Win32Icons final : public IconApi {
public:
    Hicon send_get_icon(Hwnd hwnd, int type, unsigned timeout_ms) override {
        DWORD_PTR icon = 0;
        if (hwnd == 0 || !::SendMessageTimeoutW(to_hwnd(hwnd), WM_GETICON, static_cast<WPARAM>(type), 0,
                                                SMTO_ABORTIFHUNG, timeout_ms, &icon))
            return 0;
        return static_cast<Hicon>(icon);
    }

    Hicon get_class_icon(Hwnd hwnd, int index) override {
        if (hwnd == 0) return 0;
        return static_cast<Hicon>(::GetClassLongPtrW(to_hwnd(hwnd), index));
    }

    std::optional<std::string> process_image_path(Pid pid) override {
        if (pid == 0) return std::nullopt;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) return std::nullopt;
        std::wstring buffer(32768, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size());
        const BOOL ok = ::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
        ::CloseHandle(process);
        if (!ok || size == 0) return std::nullopt;
        buffer.resize(size);
        return narrow(buffer);
    }

    std::pair<Hicon, Hicon> extract_icon_ex(const std::string& path) override {
        if (path.empty()) return {0, 0};
        HICON large = nullptr;
        HICON small_icon = nullptr;
        const std::wstring wide = widen(path);
        const UINT n = ::ExtractIconExW(wide.c_str(), 0, &large, &small_icon, 1);
        if (n == UINT_MAX) return {0, 0};
        return {from_hicon(large), from_hicon(small_icon)};
    }

    void destroy_icon(Hicon icon) override {
        if (icon != 0) ::DestroyIcon(to_hicon(icon));
    }

    std::optional<IconBitmaps> icon_bitmaps(Hicon icon) override {
        if (icon == 0) return std::nullopt;
        if (!icon_may_be_readable(to_hicon(icon))) return std::nullopt;
        ICONINFO info{};
        if (!::GetIconInfo(to_hicon(icon), &info)) return std::nullopt;
        // GetIconInfo hands out copies of both bitmaps: they are ours to delete.
        GdiObject color(info.hbmColor);
        GdiObject mask(info.hbmMask);
        if (mask.get() == nullptr) return std::nullopt;

        BITMAP mask_bm{};
        if (::GetObjectW(mask.get(), sizeof mask_bm, &mask_bm) == 0) return std::nullopt;
        if (!readable_size(mask_bm.bmWidth, mask_bm.bmHeight)) return std::nullopt;
        WindowDc screen(nullptr, ::GetDC(nullptr));
        if (screen.get() == nullptr) return std::nullopt;

        IconBitmaps out;
        out.width = mask_bm.bmWidth;
        out.mask_height = mask_bm.bmHeight;
        if (color.get() != nullptr) {
            BITMAP color_bm{};
            if (::GetObjectW(color.get(), sizeof color_bm, &color_bm) == 0) return std::nullopt;
            if (!readable_size(color_bm.bmWidth, color_bm.bmHeight)) return std::nullopt;
            out.width = color_bm.bmWidth;
            out.height = color_bm.bmHeight;
            out.color = bitmap_pixels(screen.get(), color.bitmap(), out.width, out.height);
            if (out.color.empty()) return std::nullopt;
        } else {
            // A monochrome icon: the AND mask above the XOR mask in one bitmap.
            out.height = mask_bm.bmHeight / 2;
        }
        out.mask = bitmap_pixels(screen.get(), mask.bitmap(), mask_bm.bmWidth, mask_bm.bmHeight);
        // Both pictures share one width in IconBitmaps: an icon where they differ is unreadable.
        if (out.mask.empty() || out.width != mask_bm.bmWidth || out.height <= 0) return std::nullopt;
        return out;
    }
};

}  // namespace

std::shared_ptr<IconApi> make_icons() { return std::make_shared<Win32Icons>(); }

}  // namespace velmar::platform::win32
