#include "platform/empty_backend.h"

#include <unistd.h>

#include <filesystem>
#include <map>

namespace velmar::platform {

namespace {

class EmptyWindows final : public WindowApi {
public:
    std::vector<Hwnd> enum_windows() override { return {}; }
    bool is_window(Hwnd) override { return false; }
    bool is_window_visible(Hwnd) override { return false; }
    bool is_iconic(Hwnd) override { return false; }
    std::optional<Rect> get_window_rect(Hwnd) override { return std::nullopt; }
    std::int64_t get_window_long(Hwnd, int) override { return 0; }
    std::string get_class_name(Hwnd) override { return {}; }
    std::string get_window_text(Hwnd) override { return {}; }
    std::optional<std::string> send_get_text(Hwnd, unsigned) override { return std::nullopt; }
    Pid get_window_thread_process_id(Hwnd) override { return 0; }
    Hwnd get_ancestor(Hwnd, unsigned) override { return 0; }
    Hwnd window_from_point(Point) override { return 0; }
    Hwnd get_foreground_window() override { return 0; }
    std::optional<LayeredAttributes> get_layered_window_attributes(Hwnd) override { return std::nullopt; }
    std::optional<std::uint32_t> dwm_cloaked(Hwnd) override { return std::nullopt; }
    std::optional<Rect> dwm_extended_frame_bounds(Hwnd) override { return std::nullopt; }
    unsigned get_dpi_for_window(Hwnd) override { return 0; }
    int get_system_metrics(int) override { return 0; }
    Hmonitor monitor_from_window(Hwnd, unsigned) override { return 0; }
    Point get_dpi_for_monitor(Hmonitor, int) override { throw Error("No monitor information on this platform"); }
};

class EmptyDisplays final : public DisplayApi {
public:
    std::vector<MonitorInfo> enum_display_monitors() override { return {}; }
    std::unique_ptr<ScreenGrabSession> open_grab_session() override {
        throw Error("Screen capture is not available on this platform");
    }
};

class EmptyPictures final : public PictureApi {
public:
    std::optional<Pixels> print_window(Hwnd, int, int, unsigned) override { return std::nullopt; }
};

class EmptyIcons final : public IconApi {
public:
    Hicon send_get_icon(Hwnd, int, unsigned) override { return 0; }
    Hicon get_class_icon(Hwnd, int) override { return 0; }
    std::optional<std::string> process_image_path(Pid) override { return std::nullopt; }
    std::pair<Hicon, Hicon> extract_icon_ex(const std::string&) override { return {0, 0}; }
    void destroy_icon(Hicon) override {}
    std::optional<IconBitmaps> icon_bitmaps(Hicon) override { return std::nullopt; }
};

class NoHook final : public MouseHook {
public:
    void stop() override {}
};

class EmptyHooks final : public HookApi {
public:
    std::unique_ptr<MouseHook> install_mouse_hook(std::function<void(const MouseEvent&)>) override {
        return std::make_unique<NoHook>();
    }
};

class EmptyAutomation final : public AutomationApi {
public:
    ComJoin co_initialize() override { return {}; }
    void co_uninitialize() override {}
    std::unique_ptr<AutomationClient> create_client() override { return nullptr; }
};

}  // namespace

// Font stand-ins with the metrics of the Windows originals, as Debian installs them.
std::string stand_in_font_path(const std::string& name) {
    static const std::map<std::string, std::string> stand_ins = {
        {"arial.ttf", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
        {"arialbd.ttf", "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"},
        {"ariali.ttf", "/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf"},
        {"arialbi.ttf", "/usr/share/fonts/truetype/liberation/LiberationSans-BoldItalic.ttf"},
        {"segoeui.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {"segoeuib.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
        {"segoeuii.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
        {"segoeuiz.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf"},
        {"calibri.ttf", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"},
        {"calibrib.ttf", "/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf"},
    };
    const auto it = stand_ins.find(name);
    if (it != stand_ins.end()) return it->second;
    return (std::filesystem::path("/usr/share/fonts/truetype") / name).string();
}

namespace {

class PosixShell final : public ShellApi {
public:
    void set_app_user_model_id(const std::string&) override {}
    void enable_dpi_awareness() override {}
    Pid current_process_id() override { return static_cast<Pid>(::getpid()); }
    void open_with_default(const std::string&) override {
        throw Error("Opening files is not available on this platform");
    }
    void show_in_file_manager(const std::string&) override {
        throw Error("The file manager is not available on this platform");
    }
    std::vector<Hkl> get_keyboard_layout_list() override { return {}; }
    bool post_input_lang_change_request(Hwnd, Hkl) override { return false; }
    std::string fonts_folder() override { return "/usr/share/fonts/truetype"; }
    std::string font_path(const std::string& windows_file_name) override {
        return stand_in_font_path(windows_file_name);
    }
};

}  // namespace

Backend make_empty_backend() {
    Backend b;
    b.windows = std::make_shared<EmptyWindows>();
    b.displays = std::make_shared<EmptyDisplays>();
    b.pictures = std::make_shared<EmptyPictures>();
    b.icons = std::make_shared<EmptyIcons>();
    b.hooks = std::make_shared<EmptyHooks>();
    b.automation = std::make_shared<EmptyAutomation>();
    b.shell = std::make_shared<PosixShell>();
    return b;
}

}  // namespace velmar::platform
