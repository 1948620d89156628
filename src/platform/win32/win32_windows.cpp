// Window queries (user32, dwmapi), displays and screen grabs, window pictures.
#include "platform/win32/win32_gdi.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace velmar::platform::win32 {

namespace {

Rect to_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

constexpr DWORD dwmwa_extended_frame_bounds = 9;
constexpr DWORD dwmwa_cloaked = 14;
// The most UTF-16 units of another window's text that one WM_GETTEXT brings in.
constexpr std::size_t send_text_units = 511;

// What an enumeration callback collects: handles only, and whether it ran out of memory
// (no exception may unwind through user32).
template <typename Handle>
struct Collected {
    std::vector<Handle> handles;
    bool failed = false;

    BOOL add(Handle h) noexcept {
        try {
            handles.push_back(h);
            return TRUE;
        } catch (...) {
            failed = true;
            return FALSE;
        }
    }
};

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) noexcept {
    return reinterpret_cast<Collected<Hwnd>*>(param)->add(from_hwnd(hwnd));
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) noexcept {
    return reinterpret_cast<Collected<HMONITOR>*>(param)->add(monitor);
}

class Win32Windows final : public WindowApi {
public:
    std::vector<Hwnd> enum_windows() override {
        Collected<Hwnd> state;
        ::SetLastError(0);
        const BOOL ok = ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&state));
        if (state.failed) throw Error("Out of memory while listing the windows");
        if (!ok && ::GetLastError() != 0) throw Error(failure_text("Cannot list the windows", ::GetLastError()));
        return std::move(state.handles);
    }

    bool is_window(Hwnd hwnd) override { return hwnd != 0 && ::IsWindow(to_hwnd(hwnd)); }
    bool is_window_visible(Hwnd hwnd) override { return hwnd != 0 && ::IsWindowVisible(to_hwnd(hwnd)); }
    bool is_iconic(Hwnd hwnd) override { return hwnd != 0 && ::IsIconic(to_hwnd(hwnd)); }

    std::optional<Rect> get_window_rect(Hwnd hwnd) override {
        RECT r{};
        if (hwnd == 0 || !::GetWindowRect(to_hwnd(hwnd), &r)) return std::nullopt;
        return to_rect(r);
    }

    std::int64_t get_window_long(Hwnd hwnd, int index) override {
        if (hwnd == 0) return 0;
        // The style words are DWORDs: WS_POPUP must not turn the value negative.
        return static_cast<std::uint32_t>(::GetWindowLongW(to_hwnd(hwnd), index));
    }

    std::string get_class_name(Hwnd hwnd) override {
        wchar_t buffer[257];
        const int n = hwnd == 0 ? 0 : ::GetClassNameW(to_hwnd(hwnd), buffer, 257);
        return n > 0 ? narrow({buffer, static_cast<std::size_t>(n)}) : std::string();
    }

    std::string get_window_text(Hwnd hwnd) override {
        if (hwnd == 0) return {};
        const HWND h = to_hwnd(hwnd);
        const DWORD thread = ::GetWindowThreadProcessId(h, nullptr);
        if (thread == 0) return {};
        // GetWindowTextW sends WM_GETTEXT to a window of this process: from another thread
        // that waits for the window's thread, which may itself be waiting for the caller.
        // InternalGetWindowText reads the stored title and sends nothing; on the window's
        // own thread the message is a plain call.
        const bool own_thread = thread == ::GetCurrentThreadId();
        // No GetWindowTextLengthW: it sends WM_GETTEXTLENGTH even to other processes'
        // windows, and a hung one would hang Velmar. The buffer grows while the text fills it.
        std::wstring buffer(512, L'\0');
        for (;;) {
            const int size = static_cast<int>(buffer.size());
            const int n = own_thread ? ::GetWindowTextW(h, buffer.data(), size)
                                     : ::InternalGetWindowText(h, buffer.data(), size);
            if (n <= 0) return {};
            if (n < size - 1 || size >= (1 << 20)) {
                buffer.resize(static_cast<std::size_t>(n));
                return narrow(buffer);
            }
            buffer.assign(buffer.size() * 2, L'\0');
        }
    }

    std::optional<std::string> send_get_text(Hwnd hwnd, unsigned timeout_ms) override {
        if (hwnd == 0) return std::nullopt;
        const HWND h = to_hwnd(hwnd);
        DWORD_PTR length = 0;
        if (!::SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &length))
            return std::nullopt;
        if (length == 0) return std::string();
        // The length is the other program's word: the buffer never grows past the cap.
        const std::size_t size = std::min<std::size_t>(length + 1, send_text_units + 1);
        std::wstring buffer(size, L'\0');
        DWORD_PTR copied = 0;
        if (!::SendMessageTimeoutW(h, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer.data()),
                                   SMTO_ABORTIFHUNG, timeout_ms, &copied))
            return std::nullopt;
        // The answer counts what the window claims to have copied; the text ends at the
        // first null inside the buffer in any case.
        buffer.resize(std::min<std::size_t>(copied, size - 1));
        if (const auto end = buffer.find(L'\0'); end != std::wstring::npos) buffer.resize(end);
        // A text cut at the cap loses the first half of a pair it cut in two.
        if (buffer.size() == send_text_units && IS_HIGH_SURROGATE(buffer.back())) buffer.pop_back();
        return narrow(buffer);
    }

    Pid get_window_thread_process_id(Hwnd hwnd) override {
        DWORD pid = 0;
        if (hwnd == 0 || ::GetWindowThreadProcessId(to_hwnd(hwnd), &pid) == 0) return 0;
        return pid;
    }

    Hwnd get_ancestor(Hwnd hwnd, unsigned flags) override {
        return hwnd == 0 ? 0 : from_hwnd(::GetAncestor(to_hwnd(hwnd), flags));
    }

    Hwnd window_from_point(Point pt) override {
        const HWND h = ::WindowFromPoint(POINT{pt.x, pt.y});
        // The bare desktop (class #32769) is where no window is: Windows' shell covers it
        // with its own windows, Wine shows it. It is no top-level window of any program.
        return h == ::GetDesktopWindow() ? 0 : from_hwnd(h);
    }
    Hwnd get_foreground_window() override { return from_hwnd(::GetForegroundWindow()); }

    std::optional<LayeredAttributes> get_layered_window_attributes(Hwnd hwnd) override {
        COLORREF key = 0;
        BYTE alpha = 255;
        DWORD flags = 0;
        if (hwnd == 0 || !::GetLayeredWindowAttributes(to_hwnd(hwnd), &key, &alpha, &flags)) return std::nullopt;
        return LayeredAttributes{key, alpha, flags};
    }

    std::optional<std::uint32_t> dwm_cloaked(Hwnd hwnd) override {
        DWORD cloaked = 0;
        if (!dwm_attribute(hwnd, dwmwa_cloaked, &cloaked, sizeof cloaked)) return std::nullopt;
        return cloaked;
    }

    std::optional<Rect> dwm_extended_frame_bounds(Hwnd hwnd) override {
        RECT r{};
        if (!dwm_attribute(hwnd, dwmwa_extended_frame_bounds, &r, sizeof r)) return std::nullopt;
        return to_rect(r);
    }

    unsigned get_dpi_for_window(Hwnd hwnd) override {
        static const auto fn = system_function_as<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
        if (fn == nullptr || hwnd == 0) return 0;
        return fn(to_hwnd(hwnd));
    }

    int get_system_metrics(int index) override { return ::GetSystemMetrics(index); }

    Hmonitor monitor_from_window(Hwnd hwnd, unsigned flags) override {
        return static_cast<Hmonitor>(reinterpret_cast<std::uintptr_t>(::MonitorFromWindow(to_hwnd(hwnd), flags)));
    }

    Point get_dpi_for_monitor(Hmonitor monitor, int type) override {
        static const auto fn = system_function_as<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
        if (fn == nullptr) throw Error("GetDpiForMonitor is not available on this system");
        UINT x = 0;
        UINT y = 0;
        const HRESULT hr = fn(reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(monitor)), type, &x, &y);
        if (FAILED(hr)) throw Error(failure_text("GetDpiForMonitor failed", static_cast<unsigned long>(hr)));
        return {static_cast<int>(x), static_cast<int>(y)};
    }

private:
    static bool dwm_attribute(Hwnd hwnd, DWORD attribute, void* out, DWORD size) {
        static const auto fn = system_function_as<DwmGetWindowAttributeFn>(L"dwmapi.dll", "DwmGetWindowAttribute");
        if (fn == nullptr || hwnd == 0) return false;
        return SUCCEEDED(fn(to_hwnd(hwnd), attribute, out, size));
    }
};

class Win32GrabSession final : public ScreenGrabSession {
public:
    Win32GrabSession()
        : screen_(nullptr, ::GetWindowDC(nullptr)),
          memory_(screen_.get() == nullptr ? nullptr : ::CreateCompatibleDC(screen_.get())) {
        if (screen_.get() == nullptr) throw Error("Cannot open the screen for capture");
        if (memory_.get() == nullptr) throw Error("Cannot make a memory context for screen capture");
    }
    ~Win32GrabSession() override { close(); }

    Pixels grab(const Rect& rect) override {
        if (rect.empty()) throw Error("Cannot capture an empty rectangle");
        if (memory_.get() == nullptr) throw Error("The screen capture session is closed");
        const int w = rect.width();
        const int h = rect.height();
        BITMAPINFO info = top_down_32(w, h);
        void* bits = nullptr;
        GdiObject bitmap(::CreateDIBSection(memory_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (bitmap.get() == nullptr || bits == nullptr)
            throw Error("Cannot make a " + std::to_string(w) + "x" + std::to_string(h) + " capture bitmap");
        Selection selected(memory_.get(), bitmap.get());
        if (!selected.ok()) throw Error("Cannot select the capture bitmap");
        if (!::BitBlt(memory_.get(), 0, 0, w, h, screen_.get(), rect.left, rect.top, SRCCOPY | CAPTUREBLT))
            throw Error(failure_text("Screen capture failed", ::GetLastError()));
        ::GdiFlush();
        Pixels out;
        out.width = w;
        out.height = h;
        out.bytes.resize(pixel_bytes(w, h));
        std::memcpy(out.bytes.data(), bits, out.bytes.size());
        return out;
    }

    void close() override {
        memory_.reset();
        screen_.reset();
    }

private:
    WindowDc screen_;
    MemoryDc memory_;
};

class Win32Displays final : public DisplayApi {
public:
    std::vector<MonitorInfo> enum_display_monitors() override {
        Collected<HMONITOR> state;
        const BOOL ok = ::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&state));
        if (state.failed) throw Error("Out of memory while listing the monitors");
        if (!ok) throw Error("Cannot list the monitors");
        std::vector<MonitorInfo> out;
        for (HMONITOR m : state.handles) {
            MONITORINFOEXW info{};
            info.cbSize = sizeof info;
            if (!::GetMonitorInfoW(m, &info)) continue;  // unplugged in between
            MonitorInfo mi;
            mi.rect = to_rect(info.rcMonitor);
            mi.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
            mi.device = narrow(info.szDevice);
            out.push_back(std::move(mi));
        }
        return out;
    }

    std::unique_ptr<ScreenGrabSession> open_grab_session() override { return std::make_unique<Win32GrabSession>(); }
};

// True when every pixel of the picture is the given colour (the fourth byte aside).
bool all_one_colour(const Pixels& px, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    for (std::size_t i = 0; i + 3 < px.bytes.size(); i += 4)
        if (px.bytes[i] != b || px.bytes[i + 1] != g || px.bytes[i + 2] != r) return false;
    return true;
}

// True when every pixel of the box (in the picture's own pixels) has one colour.
bool one_colour_in(const Pixels& px, const RECT& box) {
    const auto at = [&](LONG x, LONG y) { return (static_cast<std::size_t>(y) * px.width + x) * 4; };
    const std::size_t first = at(box.left, box.top);
    for (LONG y = box.top; y < box.bottom; ++y)
        for (LONG x = box.left; x < box.right; ++x)
            if (std::memcmp(&px.bytes[at(x, y)], &px.bytes[first], 3) != 0) return false;
    return true;
}

class Win32Pictures final : public PictureApi {
public:
    std::optional<Pixels> print_window(Hwnd hwnd, int width, int height, unsigned flags) override {
        if (width <= 0 || height <= 0) throw Error("Cannot picture a window of no size");
        const HWND h = to_hwnd(hwnd);
        WindowDc window(h, ::GetWindowDC(h));
        if (window.get() == nullptr) throw Error("Cannot get the window's device context");
        MemoryDc memory(::CreateCompatibleDC(window.get()));
        if (memory.get() == nullptr) throw Error("Cannot make a memory context for the window picture");
        GdiObject bitmap(::CreateCompatibleBitmap(window.get(), width, height));
        if (bitmap.get() == nullptr)
            throw Error("Cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " window bitmap");

        // Whatever the window leaves unpainted reads as white, not as stale memory.
        if (!print(h, memory.get(), bitmap.bitmap(), width, height, WHITENESS, flags)) return std::nullopt;
        Pixels out = read(memory.get(), bitmap.bitmap(), width, height);
        if (!all_one_colour(out, 255, 255, 255)) return out;

        // All white: a white window, or one that painted nothing although PrintWindow said
        // it did (Wine only sends WM_PRINT, which another process cannot paint into
        // Velmar's device context). A second print on black tells the two apart.
        if (!print(h, memory.get(), bitmap.bitmap(), width, height, BLACKNESS, flags)) return std::nullopt;
        Pixels second = read(memory.get(), bitmap.bitmap(), width, height);
        if (!all_one_colour(second, 0, 0, 0)) return out;

        // Nothing painted: the window's pixels as the screen shows them, where other
        // windows that cover it show instead.
        static std::atomic<bool> told{false};
        report_once(told, ReportLevel::info,
                    "Win32: a window painted nothing for PrintWindow; its picture is copied from the screen "
                    "(told once)");
        // Only the window's part on the virtual screen is copied (Wine copies nothing at
        // all of an area that reaches past the screen's edge); the rest stays white, as
        // what a window leaves unpainted does.
        RECT r{};
        if (!::GetWindowRect(h, &r)) throw Error("Cannot read the window's rectangle");
        const RECT pictured{r.left, r.top, r.left + width, r.top + height};
        const RECT screen_rect{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                               ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                               ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        RECT part{};
        if (!::IntersectRect(&part, &pictured, &screen_rect)) return std::nullopt;  // nothing of it on screen
        const RECT box{part.left - r.left, part.top - r.top, part.right - r.left, part.bottom - r.top};
        WindowDc screen(nullptr, ::GetDC(nullptr));
        if (screen.get() == nullptr) throw Error("Cannot open the screen for the window picture");
        {
            Selection selected(memory.get(), bitmap.get());
            if (!selected.ok()) throw Error("Cannot select the window bitmap");
            ::PatBlt(memory.get(), 0, 0, width, height, WHITENESS);
            if (!::BitBlt(memory.get(), box.left, box.top, box.right - box.left, box.bottom - box.top, screen.get(),
                          part.left, part.top, SRCCOPY | CAPTUREBLT))
                throw Error(failure_text("Cannot copy the window from the screen", ::GetLastError()));
        }
        Pixels copy = read(memory.get(), bitmap.bitmap(), width, height);
        // A copy of one colour cannot be told from one the system did not make (Wine
        // answers such a copy with black): no picture, as when PrintWindow refuses.
        if (one_colour_in(copy, box)) return std::nullopt;
        return copy;
    }

private:
    // Fills the bitmap with `fill` and lets the window print itself into it.
    static bool print(HWND h, HDC memory, HBITMAP bitmap, int width, int height, DWORD fill, unsigned flags) {
        Selection selected(memory, bitmap);
        if (!selected.ok()) throw Error("Cannot select the window bitmap");
        ::PatBlt(memory, 0, 0, width, height, fill);
        return ::PrintWindow(h, memory, flags) != FALSE;
    }

    // The bitmap's pixels; it must be out of every context (GetDIBits wants that).
    static Pixels read(HDC memory, HBITMAP bitmap, int width, int height) {
        BITMAPINFO info = top_down_32(width, height);
        Pixels out;
        out.width = width;
        out.height = height;
        out.bytes.resize(pixel_bytes(width, height));
        const int rows = ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), out.bytes.data(), &info,
                                     DIB_RGB_COLORS);
        if (rows != height) throw Error("Cannot read the window picture's pixels");
        return out;
    }
};

}  // namespace

std::shared_ptr<WindowApi> make_windows() { return std::make_shared<Win32Windows>(); }
std::shared_ptr<DisplayApi> make_displays() { return std::make_shared<Win32Displays>(); }
std::shared_ptr<PictureApi> make_pictures() { return std::make_shared<Win32Pictures>(); }

}  // namespace velmar::platform::win32
