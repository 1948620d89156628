// Every value of platform/win_constants.h checked against the Windows headers at
// compile time. Their macros carry the same names, so each value is copied under a
// name of its own before <windows.h> comes in.
#include "platform/win_constants.h"

// clang-format off
#define VELMAR_WIN_CONSTANTS(X)                                                         \
    X(GA_PARENT) X(GA_ROOT) X(GA_ROOTOWNER)                                             \
    X(GWL_STYLE) X(GWL_EXSTYLE)                                                         \
    X(WS_CAPTION) X(WS_OVERLAPPEDWINDOW) X(WS_VISIBLE) X(WS_MINIMIZE) X(WS_CHILD)       \
    X(WS_POPUP) X(WS_EX_TOPMOST) X(WS_EX_TRANSPARENT) X(WS_EX_TOOLWINDOW)               \
    X(WS_EX_LAYERED) X(WS_EX_NOACTIVATE)                                                \
    X(LWA_COLORKEY) X(LWA_ALPHA) X(ES_PASSWORD)                                         \
    X(SM_CXSCREEN) X(SM_CYSCREEN) X(SM_XVIRTUALSCREEN) X(SM_YVIRTUALSCREEN)             \
    X(SM_CXVIRTUALSCREEN) X(SM_CYVIRTUALSCREEN) X(SM_CMONITORS)                         \
    X(DWMWA_EXTENDED_FRAME_BOUNDS) X(DWMWA_CLOAKED) X(DWM_CLOAKED_SHELL)                \
    X(PW_RENDERFULLCONTENT) X(MONITOR_DEFAULTTONEAREST) X(MDT_EFFECTIVE_DPI)            \
    X(WM_GETICON) X(ICON_SMALL) X(ICON_BIG) X(ICON_SMALL2) X(GCLP_HICON) X(GCLP_HICONSM) \
    X(SMTO_ABORTIFHUNG) X(PROCESS_QUERY_LIMITED_INFORMATION)
// clang-format on

namespace velmar_win_constants {
#define VELMAR_COPY(name) constexpr auto ours_##name = velmar::platform::win::name;
VELMAR_WIN_CONSTANTS(VELMAR_COPY)
#undef VELMAR_COPY
}  // namespace velmar_win_constants

#include <windows.h>

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace velmar_win_constants {
// Compared as 64-bit numbers: the SDK spells the style words as unsigned 32-bit longs.
#define VELMAR_CHECK(name) static_assert(static_cast<long long>(ours_##name) == static_cast<long long>(name), #name);
VELMAR_WIN_CONSTANTS(VELMAR_CHECK)
#undef VELMAR_CHECK
}  // namespace velmar_win_constants
