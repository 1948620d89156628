#pragma once
// What the Windows backend's parts share: text conversions, handle conversions,
// functions looked up at run time, and the parts' factories.

#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace velmar::platform::win32 {

// UTF-8 <-> UTF-16 through MultiByteToWideChar / WideCharToMultiByte. Malformed input
// becomes U+FFFD instead of failing: texts come from other programs.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// One argument quoted by the rules CommandLineToArgvW and the C runtime parse with:
// always in double quotes, a quote escaped as \", backslashes doubled only before a quote
// or the closing quote.
std::wstring quote_argument(std::wstring_view arg);

// "What failed (code N): system message" for GetLastError() or an HRESULT.
std::string failure_text(const std::string& what, unsigned long code);

inline HWND to_hwnd(Hwnd h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
inline Hwnd from_hwnd(HWND h) { return static_cast<Hwnd>(reinterpret_cast<std::uintptr_t>(h)); }
inline HICON to_hicon(Hicon h) { return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(h)); }
inline Hicon from_hicon(HICON h) { return static_cast<Hicon>(reinterpret_cast<std::uintptr_t>(h)); }

// A function of a system DLL looked up by name, from the DLL in the system folder
// (loaded by its full path, never a module of that name found elsewhere); null when the
// DLL or the function is missing. The DLL stays loaded for the life of the process.
FARPROC system_function(const wchar_t* dll, const char* name);

template <typename Fn>
Fn system_function_as(const wchar_t* dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(system_function(dll, name)));
}

std::shared_ptr<WindowApi> make_windows();
std::shared_ptr<DisplayApi> make_displays();
std::shared_ptr<PictureApi> make_pictures();
std::shared_ptr<IconApi> make_icons();
std::shared_ptr<HookApi> make_hooks();
std::shared_ptr<AutomationApi> make_automation();
std::shared_ptr<ShellApi> make_shell();

}  // namespace velmar::platform::win32
