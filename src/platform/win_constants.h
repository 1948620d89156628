#pragma once
// The Windows SDK values the platform contract speaks in (window styles, ancestor
// kinds, metrics, DWM attributes, icon kinds, ...), defined once for the modules
// above the layer, the X11 backend and the tests. The Windows build checks every one
// against <windows.h> (win32/win32_constants.cpp). Never include this beside
// <windows.h>: its macros carry the same names.

#include <cstdint>

namespace velmar::platform::win {

// GetAncestor
inline constexpr unsigned GA_PARENT = 1;
inline constexpr unsigned GA_ROOT = 2;
inline constexpr unsigned GA_ROOTOWNER = 3;

// GetWindowLongW and the style words it answers
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr std::int64_t WS_CAPTION = 0xC00000;
inline constexpr std::int64_t WS_OVERLAPPEDWINDOW = 0xCF0000;
inline constexpr std::int64_t WS_VISIBLE = 0x10000000;
inline constexpr std::int64_t WS_MINIMIZE = 0x20000000;
inline constexpr std::int64_t WS_CHILD = 0x40000000;
inline constexpr std::int64_t WS_POPUP = 0x80000000;
inline constexpr std::int64_t WS_EX_TOPMOST = 0x8;
inline constexpr std::int64_t WS_EX_TRANSPARENT = 0x20;
inline constexpr std::int64_t WS_EX_TOOLWINDOW = 0x80;
inline constexpr std::int64_t WS_EX_LAYERED = 0x80000;
inline constexpr std::int64_t WS_EX_NOACTIVATE = 0x8000000;

// GetLayeredWindowAttributes
inline constexpr std::uint32_t LWA_COLORKEY = 1;
inline constexpr std::uint32_t LWA_ALPHA = 2;

// Edit control style: the field shows its text masked.
inline constexpr std::int64_t ES_PASSWORD = 0x20;

// GetSystemMetrics
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;

// DwmGetWindowAttribute
inline constexpr int DWMWA_EXTENDED_FRAME_BOUNDS = 9;
inline constexpr int DWMWA_CLOAKED = 14;
inline constexpr std::uint32_t DWM_CLOAKED_SHELL = 2;

// PrintWindow, MonitorFromWindow, GetDpiForMonitor
inline constexpr unsigned PW_RENDERFULLCONTENT = 2;
inline constexpr unsigned MONITOR_DEFAULTTONEAREST = 2;
inline constexpr int MDT_EFFECTIVE_DPI = 0;

// Window and class icons
inline constexpr unsigned WM_GETICON = 0x7F;
inline constexpr int ICON_SMALL = 0;
inline constexpr int ICON_BIG = 1;
inline constexpr int ICON_SMALL2 = 2;
inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_HICONSM = -34;
inline constexpr unsigned SMTO_ABORTIFHUNG = 2;
inline constexpr unsigned PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

}  // namespace velmar::platform::win
