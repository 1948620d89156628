#pragma once
// An in-memory desktop behind Velmar's platform layer. Tests build a desktop of
// windows, monitors, icons, accessible elements and scripted clicks, install it,
// and drive the real modules above the layer against it.
//
//   auto desk = velmar::test::FakeDesktop::install();
//   auto& w = desk->add_window({.pid = 42, .title = "Setup", .rect = {0, 0, 800, 600}});
//
// Windows are kept in Z-order: the first added is the bottom one unless `z_top`
// says otherwise; add_window puts a new window on top. Every method is thread-safe.

#include "platform/platform.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmar::test {

using namespace velmar::platform;

// A 32-bit BGRX picture of a solid colour.
Pixels solid_pixels(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The colour (r, g, b) of one pixel of a BGRX picture.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
Rgb pixel_at(const Pixels& p, int x, int y);

struct HookState;

struct FakeWindow {
    Hwnd hwnd = 0;  // assigned by add_window when 0
    Pid pid = 1000;
    std::string class_name = "AppWindow";
    std::string title{};
    std::int64_t style = 0x10CF0000;  // WS_OVERLAPPEDWINDOW | WS_VISIBLE
    std::int64_t ex_style = 0;
    std::optional<LayeredAttributes> layered{};  // what GetLayeredWindowAttributes answers
    Rect rect{};                                 // GetWindowRect
    bool rect_fails = false;                     // GetWindowRect refused, as for a window destroyed meanwhile
    std::optional<Rect> frame{};                 // DWM extended frame bounds; empty = query fails
    bool visible = true;
    bool minimized = false;
    std::optional<std::uint32_t> cloaked = 0;   // empty = the DWM query fails
    unsigned dpi = 96;                          // GetDpiForWindow
    Hwnd parent = 0;                            // child windows name their parent; 0 = top level
    bool text_hangs = false;                    // WM_GETTEXT times out
    std::optional<std::string> message_text{};  // what WM_GETTEXT answers (default: title)
    bool text_throws = false;                   // reading the text by message throws Error
    // Own picture, as PrintWindow draws it into a white bitmap of the window's size
    // (a smaller picture lands in the top-left corner). Default: solid `color`.
    std::optional<Pixels> picture{};
    Rgb color{200, 200, 200};
    bool print_refuses = false;  // PrintWindow returns 0
    // Paints nothing for PrintWindow, so the picture is what the screen shows over the
    // window's rectangle, windows in front included (the Win32 backend's fallback).
    bool print_from_screen = false;
    bool print_throws = false;  // a device context or bitmap cannot be made
    // Icons the window answers to WM_GETICON by type (ICON_SMALL = 0, ICON_BIG = 1, ICON_SMALL2 = 2).
    std::map<int, Hicon> message_icons{};
    bool icon_message_hangs = false;
    std::map<int, Hicon> class_icons{};  // GCLP_HICON = -14, GCLP_HICONSM = -34
};

struct FakeMonitor {
    Rect rect{};
    bool primary = false;
    unsigned dpi = 96;
    bool dpi_query_fails = false;
};

// One accessible element of the UI Automation tree.
struct FakeElement {
    std::uint64_t id = 0;  // assigned by add_element when 0
    std::uint64_t parent = 0;
    Rect bounds{};
    std::string name{};
    int control_type = 50000;  // UIA_ButtonControlTypeId
    bool name_fails = false;
    bool type_fails = false;
    bool type_throws = false;  // reading the control type throws Error (a failure no empty result covers)
    bool password = false;     // IsPassword
    // The window the element lives in; 0 = none in particular. A press's lookup
    // (element_from_point_at) leaves out elements of windows that were not the top one
    // at the press.
    Hwnd window = 0;
};

class FakeDesktop final : public WindowApi,
                          public DisplayApi,
                          public PictureApi,
                          public IconApi,
                          public HookApi,
                          public AutomationApi,
                          public ShellApi,
                          public std::enable_shared_from_this<FakeDesktop> {
public:
    // Makes a desktop with one 1920x1080 primary monitor and installs it as the backend.
    static std::shared_ptr<FakeDesktop> install();
    FakeDesktop();
    ~FakeDesktop() override;

    // ---- building the desktop -------------------------------------------------
    FakeWindow& add_window(FakeWindow w);  // on top of the Z-order
    FakeWindow& window(Hwnd hwnd);
    void remove_window(Hwnd hwnd);
    void raise(Hwnd hwnd);  // to the top of the Z-order
    void set_monitors(std::vector<FakeMonitor> monitors);
    void set_foreground(Hwnd hwnd);
    void set_wallpaper(Rgb c);
    void set_own_pid(Pid pid);
    void set_enum_fails(bool fails);  // EnumWindows itself fails
    void set_grab_fails(bool fails);  // every screen grab throws
    // Questions answered about the window, its owner not counted: what a backend that
    // asks its server window by window would pay for it.
    int questions_about(Hwnd hwnd) const;

    // Icons: a new icon handle with the given bitmaps (a colour icon when `color` is not empty).
    Hicon add_icon(IconBitmaps bits);
    void set_executable(Pid pid, std::string path, Hicon large = 0, Hicon small = 0);
    std::set<Hicon> destroyed_icons() const;
    std::set<Hicon> owned_icons_alive() const;  // extracted and not yet destroyed

    // UI Automation.
    std::uint64_t add_element(FakeElement e);
    void set_com_result(ComJoin join);
    void set_automation_available(bool available);
    int live_elements() const;  // handed out and not yet released
    int double_releases() const;
    int com_balance() const;  // co_initialize that must be balanced minus co_uninitialize
    int element_from_point_calls() const;
    void set_walker_available(bool available);  // without a walker no element has a parent
    void set_automation_throws(bool throws);    // create_client throws Error
    int automation_clients_alive() const;

    // Slow windows: while held, every WM_GETTEXT read waits until released.
    void hold_text_reads(bool held);
    int text_reads_waiting() const;
    // WindowFromPoint throws Error (a failing query on the hook thread).
    void set_point_lookup_fails(bool fails);

    // Mouse input: delivered on the hook's own thread, in order. A press remembers the
    // desktop as it stands at the call: window_from_point_at and element_from_point_at
    // answer for that moment, however the windows change before the press is handled.
    void press(Point pt, MouseButton button = MouseButton::left);
    void release(Point pt, MouseButton button = MouseButton::left);
    void click(Point pt, MouseButton button = MouseButton::left);  // press + release
    bool hook_installed() const;
    // Every live hook reports one more reinstall, as after Windows had removed it.
    void reinstall_hooks();
    // Waits until every scripted event was handed to the hook callback (or timeout).
    bool wait_input_delivered(int timeout_ms = 5000);
    // While held, scripted events wait before the hook callback, so that a test can
    // change the desktop between a press and its handling.
    void hold_input(bool held);

    // Shell.
    // Every path opened, folders opened with open_folder included.
    std::vector<std::string> opened_paths() const;
    std::vector<std::string> opened_folders() const;  // through open_folder only
    std::vector<std::string> file_manager_selections() const;
    void set_keyboard_layouts(std::vector<Hkl> layouts);
    std::vector<std::pair<Hwnd, Hkl>> posted_lang_requests() const;
    bool dpi_awareness_set() const;
    std::string app_user_model_id() const;
    void set_fonts_folder(std::string folder);  // font_path() then looks there

    // The virtual screen as it looks now (wallpaper plus visible windows, bottom first).
    Pixels screen(const Rect& r) const;
    int open_grab_sessions() const;
    int grabs() const;

    // ---- WindowApi --------------------------------------------------------------
    std::vector<Hwnd> enum_windows() override;
    bool is_window(Hwnd hwnd) override;
    bool is_window_visible(Hwnd hwnd) override;
    bool is_iconic(Hwnd hwnd) override;
    std::optional<Rect> get_window_rect(Hwnd hwnd) override;
    std::int64_t get_window_long(Hwnd hwnd, int index) override;
    std::string get_class_name(Hwnd hwnd) override;
    std::string get_window_text(Hwnd hwnd) override;
    std::optional<std::string> send_get_text(Hwnd hwnd, unsigned timeout_ms) override;
    Pid get_window_thread_process_id(Hwnd hwnd) override;
    Hwnd get_ancestor(Hwnd hwnd, unsigned flags) override;
    Hwnd window_from_point(Point pt) override;
    Hwnd window_from_point_at(Point pt, std::uint64_t moment) override;
    Hwnd get_foreground_window() override;
    std::optional<LayeredAttributes> get_layered_window_attributes(Hwnd hwnd) override;
    std::optional<std::uint32_t> dwm_cloaked(Hwnd hwnd) override;
    std::optional<Rect> dwm_extended_frame_bounds(Hwnd hwnd) override;
    unsigned get_dpi_for_window(Hwnd hwnd) override;
    int get_system_metrics(int index) override;
    Hmonitor monitor_from_window(Hwnd hwnd, unsigned flags) override;
    Point get_dpi_for_monitor(Hmonitor monitor, int type) override;

    // ---- DisplayApi -------------------------------------------------------------
    std::vector<MonitorInfo> enum_display_monitors() override;
    std::unique_ptr<ScreenGrabSession> open_grab_session() override;

    // ---- PictureApi -------------------------------------------------------------
    std::optional<Pixels> print_window(Hwnd hwnd, int width, int height, unsigned flags) override;

    // ---- IconApi ----------------------------------------------------------------
    Hicon send_get_icon(Hwnd hwnd, int type, unsigned timeout_ms) override;
    Hicon get_class_icon(Hwnd hwnd, int index) override;
    std::optional<std::string> process_image_path(Pid pid) override;
    std::pair<Hicon, Hicon> extract_icon_ex(const std::string& path) override;
    void destroy_icon(Hicon icon) override;
    std::optional<IconBitmaps> icon_bitmaps(Hicon icon) override;

    // ---- HookApi ----------------------------------------------------------------
    std::unique_ptr<MouseHook> install_mouse_hook(std::function<void(const MouseEvent&)> callback) override;

    // ---- AutomationApi ----------------------------------------------------------
    ComJoin co_initialize() override;
    void co_uninitialize() override;
    std::unique_ptr<AutomationClient> create_client() override;

    // ---- ShellApi ---------------------------------------------------------------
    void set_app_user_model_id(const std::string& id) override;
    void enable_dpi_awareness() override;
    Pid current_process_id() override;
    void open_with_default(const std::string& path) override;
    void open_folder(const std::string& path) override;
    void show_in_file_manager(const std::string& path) override;
    std::vector<Hkl> get_keyboard_layout_list() override;
    bool post_input_lang_change_request(Hwnd hwnd, Hkl layout) override;
    std::string fonts_folder() override;
    std::string font_path(const std::string& windows_file_name) override;

private:
    friend class FakeGrabSession;
    friend class FakeAutomationClient;

    const FakeWindow* find(Hwnd hwnd) const;          // lock held; a question about the window
    const FakeWindow* find_quietly(Hwnd hwnd) const;  // lock held
    Rect virtual_screen() const;                      // lock held
    Pixels compose(const Rect& r) const;              // lock held
    Hwnd top_level_at(Point pt) const;                // lock held
    // The element at the point; with `top`, among those of no window or of that one.
    std::uint64_t element_at(Point pt, std::optional<Hwnd> top = std::nullopt) const;  // lock held
    const std::vector<FakeWindow>& windows_at(std::uint64_t moment) const;             // lock held
    void push_event(const MouseEvent& e);
    const FakeWindow* top_level_of(const FakeWindow* w) const;  // lock held

    mutable std::mutex mutex_;
    std::vector<FakeWindow> windows_;  // bottom first
    std::vector<FakeMonitor> monitors_;
    Hwnd next_hwnd_ = 0x10010;
    Hwnd foreground_ = 0;
    Rgb wallpaper_{0, 80, 160};
    Pid own_pid_ = 4242;
    bool enum_fails_ = false;
    bool grab_fails_ = false;
    int open_grab_sessions_ = 0;
    int grabs_ = 0;

    std::map<Hicon, IconBitmaps> icons_;
    Hicon next_icon_ = 0x700;
    std::map<Pid, std::string> executables_;
    std::map<std::string, std::pair<Hicon, Hicon>> executable_icons_;
    std::set<Hicon> owned_alive_;
    std::set<Hicon> destroyed_;

    std::map<std::uint64_t, FakeElement> elements_;
    std::vector<std::uint64_t> element_order_;
    std::uint64_t next_element_ = 1;
    std::map<std::uint64_t, std::uint64_t> handed_out_;  // reference -> element id
    std::uint64_t next_ref_ = 0x5000;
    int double_releases_ = 0;
    ComJoin com_result_{true, true};
    int com_balance_ = 0;
    bool automation_available_ = true;
    int element_from_point_calls_ = 0;
    mutable std::map<Hwnd, int> questions_;
    bool walker_available_ = true;
    bool automation_throws_ = false;
    int automation_clients_ = 0;
    std::condition_variable text_gate_;
    bool text_reads_held_ = false;
    int text_reads_waiting_ = 0;
    bool point_lookup_fails_ = false;
    bool input_held_ = false;
    std::uint64_t next_moment_ = 0;
    std::map<std::uint64_t, std::vector<FakeWindow>> moments_;  // the windows at each press, pictures left out

    // Every installed hook has its own queue and thread; scripted events go to all.
    std::vector<std::weak_ptr<HookState>> hooks_;

    std::vector<std::string> opened_;
    std::vector<std::string> folders_;
    std::vector<std::string> selected_;
    std::vector<Hkl> layouts_;
    std::vector<std::pair<Hwnd, Hkl>> lang_requests_;
    bool dpi_aware_ = false;
    std::string app_id_;
    std::string fonts_folder_;  // empty: the system's stand-in fonts
};

}  // namespace velmar::test
