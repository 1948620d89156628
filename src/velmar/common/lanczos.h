#pragma once
// The one Lanczos resampler of the program (a = 3): report pictures and screen
// captures are shrunk with it. When shrinking, the filter support widens by the
// scale so every source pixel contributes (no aliasing on screen text).

#include <QImage>

namespace velmar {

// `src` resized to width x height.
// RGB888 in gives RGB888 out. Pictures with an alpha channel are resampled with
// premultiplied alpha (no dark fringes) and come back as RGBA8888; any other
// format without alpha comes back as RGB888. A null source or a size below
// 1 x 1 gives a null image.
QImage lanczos_resize(const QImage& src, int width, int height);

}  // namespace velmar
