#pragma once
// Window icons as RGBA pictures for the source picker.

#include "platform/platform.h"

#include <QImage>

#include <optional>

namespace velmar {

// The icon as an RGBA8888 picture at its own size, or empty. The handle is
// neither kept nor destroyed.
std::optional<QImage> icon_image(platform::Hicon hicon);

// The window's icon as an RGBA8888 picture at the icon's own size: asked of the
// window (small kinds first), then of its class, then of its executable file.
// Empty when no source gives a picture; never throws.
std::optional<QImage> window_icon(platform::Hwnd hwnd);

}  // namespace velmar
