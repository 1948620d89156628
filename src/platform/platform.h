#pragma once
// Velmar's platform layer: every question Velmar asks of the operating system,
// in Windows' vocabulary, as plain Qt-free C++ types. The decisions built on the
// answers (which window counts, what is cropped, which icon wins) live above this
// layer; the backends below it only answer.
//
// Conventions:
//  - Window handles are 64-bit integers, 0 = no window.
//  - Rectangles are {left, top, right, bottom} in physical pixels, right/bottom exclusive.
//  - Texts are UTF-8 std::string.
//  - Pixel rows are top-down, 4 bytes a pixel, B G R X (or B G R A), no padding.
//  - A query the platform refuses answers an empty std::optional (or 0 / false where
//    Windows itself answers so); a call that may fail throws platform::Error.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::platform {

using Hwnd = std::uint64_t;
using Pid = std::uint32_t;
using Hmonitor = std::uint64_t;
using Hicon = std::uint64_t;
using Hkl = std::uint64_t;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

// Raw pixels as Windows hands them out: rows top-down, B G R X/A per pixel.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;  // width * height * 4
};

// Pixels handed out without a copy, read-only: rows top-down `stride` bytes apart,
// B G R X per pixel. The bytes stay as they are while any copy of `data` lives,
// even after the session that grabbed them is gone.
struct SharedPixels {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::shared_ptr<const std::uint8_t> data;
};

// `pixels` handed over as SharedPixels without a copy. Throws Error when the bytes are
// fewer than the picture needs.
inline SharedPixels shared_pixels(Pixels&& pixels) {
    auto owned = std::make_shared<Pixels>(std::move(pixels));
    const std::size_t stride = static_cast<std::size_t>(std::max(owned->width, 0)) * 4;
    if (owned->bytes.size() < stride * static_cast<std::size_t>(std::max(owned->height, 0)))
        throw Error("Pixel buffer smaller than its picture");
    const std::uint8_t* first = owned->bytes.data();
    return {owned->width, owned->height, stride, std::shared_ptr<const std::uint8_t>(std::move(owned), first)};
}

// ---------------------------------------------------------------------------
// Window queries: user32 and dwmapi.
// ---------------------------------------------------------------------------
struct LayeredAttributes {
    std::uint32_t color_key = 0;
    std::uint8_t alpha = 255;
    std::uint32_t flags = 0;  // LWA_COLORKEY = 1, LWA_ALPHA = 2
};

class WindowApi {
public:
    virtual ~WindowApi() = default;

    // EnumWindows: every top-level window, Z-order from the top. A failure of the
    // walk itself throws Error.
    virtual std::vector<Hwnd> enum_windows() = 0;
    virtual bool is_window(Hwnd hwnd) = 0;
    virtual bool is_window_visible(Hwnd hwnd) = 0;
    virtual bool is_iconic(Hwnd hwnd) = 0;
    // GetWindowRect; empty when refused.
    virtual std::optional<Rect> get_window_rect(Hwnd hwnd) = 0;
    // GetWindowLongW with GWL_STYLE (-16) or GWL_EXSTYLE (-20); 0 when refused.
    virtual std::int64_t get_window_long(Hwnd hwnd, int index) = 0;
    // GetClassNameW; "" when refused.
    virtual std::string get_class_name(Hwnd hwnd) = 0;
    // The window's title without sending a message, except on the window's own thread
    // (GetWindowTextW there, InternalGetWindowText elsewhere); "" when refused.
    virtual std::string get_window_text(Hwnd hwnd) = 0;
    // WM_GETTEXTLENGTH then WM_GETTEXT through SendMessageTimeoutW with SMTO_ABORTIFHUNG,
    // into a buffer of at most 512 UTF-16 units: at most the first 511 arrive (a pair cut
    // in two loses its first half); empty when the window did not answer in time or refused.
    virtual std::optional<std::string> send_get_text(Hwnd hwnd, unsigned timeout_ms) = 0;
    // GetWindowThreadProcessId: the creating process, 0 for no window.
    virtual Pid get_window_thread_process_id(Hwnd hwnd) = 0;
    // GetWindowThreadProcessId of each window, in order: for a whole window list at
    // once, where a backend answers many windows in one exchange with its server.
    virtual std::vector<Pid> get_window_thread_process_ids(const std::vector<Hwnd>& hwnds) {
        std::vector<Pid> out;
        out.reserve(hwnds.size());
        for (const Hwnd hwnd : hwnds) out.push_back(get_window_thread_process_id(hwnd));
        return out;
    }
    // GetAncestor (GA_PARENT = 1, GA_ROOT = 2, GA_ROOTOWNER = 3); 0 for no window.
    virtual Hwnd get_ancestor(Hwnd hwnd, unsigned flags) = 0;
    // WindowFromPoint; 0 when no window is there.
    virtual Hwnd window_from_point(Point pt) = 0;
    // The window that was at the point at a press's `moment` (MouseEvent::moment), as
    // the windows stood then; a backend that keeps no past answers as window_from_point
    // does (on Windows the hook runs before the press takes effect: now is the press).
    virtual Hwnd window_from_point_at(Point pt, std::uint64_t moment) {
        static_cast<void>(moment);
        return window_from_point(pt);
    }
    virtual Hwnd get_foreground_window() = 0;
    // GetLayeredWindowAttributes; empty when the call fails (not layered, or never set).
    virtual std::optional<LayeredAttributes> get_layered_window_attributes(Hwnd hwnd) = 0;
    // DwmGetWindowAttribute(DWMWA_CLOAKED = 14); empty when the query failed.
    virtual std::optional<std::uint32_t> dwm_cloaked(Hwnd hwnd) = 0;
    // DwmGetWindowAttribute(DWMWA_EXTENDED_FRAME_BOUNDS = 9); empty when the query failed.
    virtual std::optional<Rect> dwm_extended_frame_bounds(Hwnd hwnd) = 0;
    // GetDpiForWindow; 0 when unknown.
    virtual unsigned get_dpi_for_window(Hwnd hwnd) = 0;
    // GetSystemMetrics (76..79 for the virtual screen).
    virtual int get_system_metrics(int index) = 0;
    // MonitorFromWindow(MONITOR_DEFAULTTONEAREST = 2): 0 when none.
    virtual Hmonitor monitor_from_window(Hwnd hwnd, unsigned flags) = 0;
    // GetDpiForMonitor(MDT_EFFECTIVE_DPI = 0): (dpi_x, dpi_y); throws Error on a failed HRESULT.
    virtual Point get_dpi_for_monitor(Hmonitor monitor, int type) = 0;
};

// ---------------------------------------------------------------------------
// Displays and screen grabs: user32 EnumDisplayMonitors and gdi32.
// ---------------------------------------------------------------------------
struct MonitorInfo {
    Rect rect;  // physical pixels of the virtual screen
    bool primary = false;
    std::string device;  // e.g. "\\.\DISPLAY1"
};

// An open grab session: the screen's device context and a memory context,
// released when the session is destroyed or closed.
class ScreenGrabSession {
public:
    virtual ~ScreenGrabSession() = default;
    // BitBlt(SRCCOPY | CAPTUREBLT) of the rectangle into a top-down 32-bit DIB.
    // Throws Error for an empty rectangle or a failing GDI call.
    virtual Pixels grab(const Rect& rect) = 0;
    // The same answer as grab(), shared instead of copied where the backend can
    // lend its own buffer; by default grab()'s bytes handed over.
    virtual SharedPixels grab_shared(const Rect& rect) { return shared_pixels(grab(rect)); }
    // Releases the contexts; a second call does nothing.
    virtual void close() = 0;
};

class DisplayApi {
public:
    virtual ~DisplayApi() = default;
    // EnumDisplayMonitors order.
    virtual std::vector<MonitorInfo> enum_display_monitors() = 0;
    // Throws Error when the screen's device context cannot be had.
    virtual std::unique_ptr<ScreenGrabSession> open_grab_session() = 0;
};

// ---------------------------------------------------------------------------
// Window pictures: GetWindowDC / CreateCompatibleDC / CreateCompatibleBitmap /
// PrintWindow / GetBitmapBits as one call that releases everything on every path.
// ---------------------------------------------------------------------------
class PictureApi {
public:
    virtual ~PictureApi() = default;
    // The window's picture at width x height (the window rectangle's size) with the
    // given PrintWindow flags (PW_RENDERFULLCONTENT = 2); what the window leaves
    // unpainted is white. Empty when PrintWindow refuses; throws Error when a device
    // context or bitmap cannot be made. A window that paints nothing at all although
    // PrintWindow says it did (Wine, for another process's window) is taken from the
    // screen instead: parts that other windows cover then show those windows, parts
    // off the virtual screen stay white, and a copy of one colour is no picture.
    virtual std::optional<Pixels> print_window(Hwnd hwnd, int width, int height, unsigned flags) = 0;
};

// ---------------------------------------------------------------------------
// Icons: WM_GETICON, GetClassLongPtrW, ExtractIconExW, GetIconInfo + GetDIBits.
// ---------------------------------------------------------------------------
struct IconBitmaps {
    int width = 0;
    int height = 0;  // of the icon (for a monochrome icon: half the mask's height)
    // 32-bit colour pixels B G R A, top-down; empty for a monochrome icon.
    std::vector<std::uint8_t> color;
    // The AND mask as 32-bit pixels B G R X, top-down, width x mask_height.
    std::vector<std::uint8_t> mask;
    int mask_height = 0;
};

class IconApi {
public:
    virtual ~IconApi() = default;
    // SendMessageTimeoutW(WM_GETICON, type) with SMTO_ABORTIFHUNG; 0 when none or no answer.
    // The handle is owned by the window: never destroyed by Velmar.
    virtual Hicon send_get_icon(Hwnd hwnd, int type, unsigned timeout_ms) = 0;
    // GetClassLongPtrW(GCLP_HICON = -14 / GCLP_HICONSM = -34); 0 when none. Not owned.
    virtual Hicon get_class_icon(Hwnd hwnd, int index) = 0;
    // QueryFullProcessImageNameW through OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION).
    virtual std::optional<std::string> process_image_path(Pid pid) = 0;
    // ExtractIconExW of the first icon: (large, small), each 0 when missing. Both owned.
    virtual std::pair<Hicon, Hicon> extract_icon_ex(const std::string& path) = 0;
    virtual void destroy_icon(Hicon icon) = 0;
    // GetIconInfo, GetObjectW and GetDIBits of its bitmaps; every bitmap deleted on
    // every path. Empty when the icon cannot be read, and without reading or allocating
    // anything for it when a bitmap is wider than 1024 or higher than 2048 pixels: the
    // icon's own size is asked first (NtUserGetIconSize where the system has it), so
    // that GetIconInfo never copies an oversized icon's bitmaps.
    virtual std::optional<IconBitmaps> icon_bitmaps(Hicon icon) = 0;
};

// ---------------------------------------------------------------------------
// Global low-level mouse hook, served on a thread of its own.
// ---------------------------------------------------------------------------
enum class MouseButton { left, right, middle, x1, x2 };

struct MouseEvent {
    Point point;  // screen position, physical pixels
    MouseButton button = MouseButton::left;
    bool pressed = true;  // false for a release
    // Names the moment of the press for the *_at queries, where the backend learns of a
    // press after the program under it may have reacted (X11); 0 = now.
    std::uint64_t moment = 0;
};

class MouseHook {
public:
    virtual ~MouseHook() = default;
    // Asks the hook thread to end without waiting for it.
    virtual void stop() = 0;
    // How often the system had removed the hook without a word (Windows does so to a
    // hook that once overran LowLevelHooksTimeout) and it was installed again; the
    // presses in between were lost. Thread-safe.
    virtual int reinstalls() const { return 0; }
};

class HookApi {
public:
    virtual ~HookApi() = default;
    // Installs the hook on a new thread; `callback` runs there for every press and
    // release. The callback must not throw and must not block.
    virtual std::unique_ptr<MouseHook> install_mouse_hook(std::function<void(const MouseEvent&)> callback) = 0;
};

// ---------------------------------------------------------------------------
// UI Automation (COM), one client per thread.
// ---------------------------------------------------------------------------
using ElementRef = std::uint64_t;  // an IUIAutomationElement reference; 0 = none

class AutomationClient {
public:
    virtual ~AutomationClient() = default;
    // IUIAutomation::ElementFromPoint; 0 when it fails.
    virtual ElementRef element_from_point(Point pt) = 0;
    // The element at the point within the window that was there at a press's `moment`
    // (MouseEvent::moment): a popup shown since does not count. By default as
    // element_from_point.
    virtual ElementRef element_from_point_at(Point pt, std::uint64_t moment) {
        static_cast<void>(moment);
        return element_from_point(pt);
    }
    // ControlViewWalker's GetParentElement; 0 when there is none or it fails.
    virtual ElementRef control_view_parent(ElementRef element) = 0;
    // get_CurrentName; empty when it fails.
    virtual std::optional<std::string> current_name(ElementRef element) = 0;
    // get_CurrentControlType; empty when it fails.
    virtual std::optional<int> current_control_type(ElementRef element) = 0;
    // get_CurrentIsPassword: whether the element hides what it holds; empty when it fails.
    virtual std::optional<bool> current_is_password(ElementRef element) = 0;
    // Release: once for every element handed out.
    virtual void release(ElementRef element) = 0;
};

class AutomationApi {
public:
    virtual ~AutomationApi() = default;
    // CoInitializeEx(COINIT_APARTMENTTHREADED) on the calling thread. Returns whether COM
    // was joined (S_OK, S_FALSE or RPC_E_CHANGED_MODE) and whether this call must be
    // balanced by co_uninitialize (S_OK or S_FALSE).
    struct ComJoin {
        bool joined = false;
        bool must_uninitialize = false;
    };
    virtual ComJoin co_initialize() = 0;
    virtual void co_uninitialize() = 0;
    // CoCreateInstance(CUIAutomation) and GetControlViewWalker on the calling thread;
    // null when the automation object cannot be made. A client whose walker request
    // failed still works: its control_view_parent answers 0. Destroying the client
    // releases the walker and the automation object.
    virtual std::unique_ptr<AutomationClient> create_client() = 0;
};

// ---------------------------------------------------------------------------
// Shell, keyboard layouts, process identity and DPI awareness, fonts.
// ---------------------------------------------------------------------------
class ShellApi {
public:
    virtual ~ShellApi() = default;
    // shell32 SetCurrentProcessExplicitAppUserModelID, when offered.
    virtual void set_app_user_model_id(const std::string& id) = 0;
    // shcore SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE); failures ignored.
    virtual void enable_dpi_awareness() = 0;
    virtual Pid current_process_id() = 0;
    // Opens a file or folder with its default handler (Windows: ShellExecuteW "open");
    // throws Error on failure.
    virtual void open_with_default(const std::string& path) = 0;
    // Starts the file manager showing the folder (Windows: the Windows folder's
    // explorer.exe by its full path, with the folder as its argument); throws Error on
    // failure. Where the file manager is the folders' default handler, that is the same
    // as open_with_default.
    virtual void open_folder(const std::string& path) { open_with_default(path); }
    // Starts the file manager with the file selected (the Windows folder's explorer.exe,
    // by its full path, with "/select," path).
    virtual void show_in_file_manager(const std::string& path) = 0;
    // GetKeyboardLayoutList.
    virtual std::vector<Hkl> get_keyboard_layout_list() = 0;
    // PostMessageW(hwnd, WM_INPUTLANGCHANGEREQUEST, INPUTLANGCHANGE_SYSCHARSET, hkl).
    virtual bool post_input_lang_change_request(Hwnd hwnd, Hkl layout) = 0;
    // The system fonts folder (Windows: the shell's Fonts folder, not a fixed drive).
    virtual std::string fonts_folder() = 0;
    // Full path of the file that plays the role of the named Windows font file
    // ("arial.ttf", "segoeuib.ttf", ...) on this system; the file may not exist.
    // Windows: that name in fonts_folder(); elsewhere a metric-compatible stand-in.
    virtual std::string font_path(const std::string& windows_file_name) = 0;
};

// ---------------------------------------------------------------------------
// Reports: what the platform layer passes over by design (a refused query, a missing
// service) and what it chose at start-up. Velmar's entry point forwards them to its
// logging; the layer itself knows nothing of it.
// ---------------------------------------------------------------------------
enum class ReportLevel { info, warning, critical };
using ReportSink = std::function<void(ReportLevel level, const std::string& text)>;

// Where reports go from now on, from any thread; the sink must not throw. An empty
// sink restores the default: critical reports on stderr, the rest dropped. report()
// never throws, so a backend may call it on any path, the hook thread's included.
void set_report_sink(ReportSink sink);
void report(ReportLevel level, const std::string& text) noexcept;
void report(ReportLevel level, const char* text) noexcept;  // builds the string inside
// report() the first time only, for a cause that may come back on every tick.
inline void report_once(std::atomic<bool>& told, ReportLevel level, const char* text) noexcept {
    if (!told.exchange(true, std::memory_order_relaxed)) report(level, text);
}

// ---------------------------------------------------------------------------
// Backend registry.
// ---------------------------------------------------------------------------
struct Backend {
    std::shared_ptr<WindowApi> windows;
    std::shared_ptr<DisplayApi> displays;
    std::shared_ptr<PictureApi> pictures;
    std::shared_ptr<IconApi> icons;
    std::shared_ptr<HookApi> hooks;
    std::shared_ptr<AutomationApi> automation;
    std::shared_ptr<ShellApi> shell;
};

// Installs a backend for the whole process (tests install the fake desktop).
void install(Backend backend);
// The real backend of this platform (or an empty desktop where none exists). The
// environment variable VELMAR_PLATFORM = empty | x11 | win32 forces one; a name this
// build does not know, or a backend that cannot start, is reported and the usual
// choice is made. Reports (at info level) which backend and click naming are live.
Backend make_default_backend();
// Installs make_default_backend().
void install_default_backend();

// The installed backend itself, for threads that may outlive the next install():
// holding the copy keeps its capabilities alive.
Backend installed();

// The installed capabilities; install_default_backend() runs first when nothing was installed.
WindowApi& windows();
DisplayApi& displays();
PictureApi& pictures();
IconApi& icons();
HookApi& hooks();
AutomationApi& automation();
ShellApi& shell();

// Process entry helpers.
// The first call of the process, before anything else loads: later DLL loads search the
// system folder only, never the program's folder or the current one (Windows). A
// refusal throws Error.
void restrict_dll_search();
void set_app_user_model_id(const std::string& id);
void enable_dpi_awareness();

}  // namespace velmar::platform
