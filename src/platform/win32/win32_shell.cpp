// Shell, keyboard layouts, process identity and DPI awareness, fonts.
#include "platform/win32/win32_support.h"

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

namespace velmar::platform::win32 {

namespace {

using SetAppIdFn = HRESULT(WINAPI*)(PCWSTR);
using SetDpiAwarenessFn = HRESULT(WINAPI*)(int);
constexpr int process_per_monitor_dpi_aware = 2;

// The system's shared Windows folder (on a terminal server GetWindowsDirectoryW may
// answer a folder of the user's own).
std::wstring windows_folder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    return (n > 0 && n <= MAX_PATH) ? std::wstring(buffer, n) : std::wstring(L"C:\\Windows");
}

// Explorer takes no forward slashes after "/select," (it opens another folder), and
// neither do several shell handlers: paths go to Windows with backslashes.
std::wstring native_path(const std::string& path) {
    std::wstring wide = widen(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

// Starts the Windows folder's explorer.exe by its full path with `arguments`, detached:
// a bare "explorer" would be looked for in Velmar's own folder and the current
// directory first, where anyone may have left a program of that name.
void start_explorer(const std::wstring& arguments) {
    const std::wstring explorer = windows_folder() + L"\\explorer.exe";
    std::wstring command = quote_argument(explorer) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        throw Error(failure_text("Cannot start the file manager", ::GetLastError()));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

class Win32Shell final : public ShellApi {
public:
    void set_app_user_model_id(const std::string& id) override {
        static const auto fn = system_function_as<SetAppIdFn>(L"shell32.dll",
                                                              "SetCurrentProcessExplicitAppUserModelID");
        if (fn != nullptr) fn(widen(id).c_str());
    }

    void enable_dpi_awareness() override {
        static const auto fn = system_function_as<SetDpiAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness");
        if (fn != nullptr) fn(process_per_monitor_dpi_aware);
    }

    Pid current_process_id() override { return ::GetCurrentProcessId(); }

    void open_with_default(const std::string& path) override {
        if (path.empty()) throw Error("No file to open");
        const std::wstring wide = native_path(path);
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW answers a value above 32 on success, an error code otherwise.
        if (result <= 32) throw Error(failure_text("Cannot open " + path, static_cast<unsigned long>(result)));
    }

    void open_folder(const std::string& path) override {
        if (path.empty()) throw Error("No folder to open");
        // Not through ShellExecuteW: its handler for folders may start "explorer.exe" by
        // its bare name (Wine's does), found first beside Velmar or in the current directory.
        start_explorer(quote_argument(native_path(path)));
    }

    void show_in_file_manager(const std::string& path) override {
        if (path.empty()) throw Error("No file to show");
        start_explorer(L"/select," + quote_argument(native_path(path)));
    }
    std::vector<Hkl> get_keyboard_layout_list() override {
        for (int attempt = 0; attempt < 3; ++attempt) {  // layouts may be added in between
            const int count = ::GetKeyboardLayoutList(0, nullptr);
            if (count <= 0) return {};
            std::vector<HKL> layouts(static_cast<std::size_t>(count));
            const int n = ::GetKeyboardLayoutList(count, layouts.data());
            if (n <= 0) continue;
            std::vector<Hkl> out;
            for (int i = 0; i < n; ++i)
                out.push_back(static_cast<Hkl>(reinterpret_cast<std::uintptr_t>(layouts[static_cast<std::size_t>(i)])));
            return out;
        }
        return {};
    }

    bool post_input_lang_change_request(Hwnd hwnd, Hkl layout) override {
        // INPUTLANGCHANGE_SYSCHARSET: the new layout fits the system character set.
        return ::PostMessageW(to_hwnd(hwnd), WM_INPUTLANGCHANGEREQUEST, INPUTLANGCHANGE_SYSCHARSET,
                              static_cast<LPARAM>(layout)) != FALSE;
    }

    std::string fonts_folder() override {
        wchar_t* folder = nullptr;
        const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder);
        std::wstring out;
        if (SUCCEEDED(hr) && folder != nullptr) out = folder;
        ::CoTaskMemFree(folder);
        if (out.empty()) out = windows_folder() + L"\\Fonts";
        return narrow(out);
    }

    std::string font_path(const std::string& windows_file_name) override {
        std::string folder = fonts_folder();
        if (!folder.empty() && folder.back() != '\\') folder += '\\';
        return folder + windows_file_name;
    }
};

}  // namespace

std::shared_ptr<ShellApi> make_shell() { return std::make_shared<Win32Shell>(); }

}  // namespace velmar::platform::win32
