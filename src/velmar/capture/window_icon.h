#pragma once
// Window icons as RGBA pictures for the source picker.

#include "platform/platform.h"

#include <QImage>

#include <optional>

namespace velmar {

// Windows SDK values the icon lookup speaks in.
inline constexpr unsigned WM_GETICON = 0x7F;
inline constexpr int ICON_BIG = 1;
inline constexpr int ICON_SMALL = 0;
inline constexpr int ICON_SMALL2 = 2;
inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_HICONSM = -34;
inline constexpr unsigned SMTO_ABORTIFHUNG = 2;
inline constexpr unsigned PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// The icon as an RGBA8888 picture at its own size, or empty. The handle is
// neither kept nor destroyed.
std::optional<QImage> icon_image(platform::Hicon hicon);

// The window's icon as an RGBA8888 picture at the icon's own size: asked of the
// window (small kinds first), then of its class, then of its executable file.
// Empty when no source gives a picture; never throws.
std::optional<QImage> window_icon(platform::Hwnd hwnd);

}  // namespace velmar
