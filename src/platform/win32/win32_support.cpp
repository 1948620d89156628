#include "platform/win32/win32_support.h"

#include "platform/win32/win32_backend.h"

#include <climits>

namespace velmar::platform::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) throw Error("Text too long to convert");
    const int in = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    if (utf16.size() > static_cast<std::size_t>(INT_MAX)) throw Error("Text too long to convert");
    const int in = static_cast<int>(utf16.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring quote_argument(std::wstring_view arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');  // they stand before the closing quote
    out.push_back(L'"');
    return out;
}

std::string failure_text(const std::string& what, unsigned long code) {
    std::string text = what + " (code " + std::to_string(code) + ")";
    wchar_t* message = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (n > 0 && message != nullptr) {
        std::wstring_view m(message, n);
        while (!m.empty() && (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' ' || m.back() == L'.'))
            m.remove_suffix(1);
        if (!m.empty()) text += ": " + narrow(m);
    }
    if (message != nullptr) ::LocalFree(message);
    return text;
}

FARPROC system_function(const wchar_t* dll, const char* name) {
    // By full path: a bare name matches any module of that name already loaded, from
    // wherever it was loaded (the program's folder included). The DLL's own imports
    // come from the system folder too.
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, n) + L"\\" + dll;
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC fn = module != nullptr ? ::GetProcAddress(module, name) : nullptr;
    // Callers look each function up once and fall back without it.
    if (fn == nullptr) {
        try {
            report(ReportLevel::info, "Win32: " + narrow(dll) + " offers no " + name + "; Velmar does without it");
        } catch (...) {}
    }
    return fn;
}

}  // namespace velmar::platform::win32

namespace velmar::platform {

Backend make_win32_backend() {
    Backend b;
    b.windows = win32::make_windows();
    b.displays = win32::make_displays();
    b.pictures = win32::make_pictures();
    b.icons = win32::make_icons();
    b.hooks = win32::make_hooks();
    b.automation = win32::make_automation();
    b.shell = win32::make_shell();
    return b;
}

}  // namespace velmar::platform
