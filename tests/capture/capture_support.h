#pragma once
// Small helpers shared by the capture suites.

#include "support/fake_platform.h"

#include <QImage>

#include <functional>

namespace velmar::test {

inline Rgb rgb_at(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return {static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
            static_cast<std::uint8_t>(qBlue(p))};
}

// A BGRX picture whose colour at (x, y) is paint(x, y).
inline Pixels painted(int width, int height, const std::function<Rgb(int, int)>& paint) {
    Pixels p = solid_pixels(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = paint(x, y);
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            p.bytes[i] = c.b;
            p.bytes[i + 1] = c.g;
            p.bytes[i + 2] = c.r;
        }
    return p;
}

// Every pixel a different colour (for pictures up to 256 x 256), so offsets show.
inline Pixels numbered(int width, int height) {
    return painted(width, height, [](int x, int y) { return Rgb{std::uint8_t(x), std::uint8_t(y), 7}; });
}

// Whether `image` equals the fake screen's pixels of `r`.
inline bool same_as_screen(FakeDesktop& desk, const QImage& image, const Rect& r) {
    const Pixels s = desk.screen(r);
    if (image.width() != r.width() || image.height() != r.height()) return false;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            if (rgb_at(image, x, y) != pixel_at(s, x, y)) return false;
    return true;
}

}  // namespace velmar::test
