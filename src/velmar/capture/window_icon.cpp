#include "velmar/capture/window_icon.h"

#include "platform/win_constants.h"
#include "velmar/common/log.h"

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmar {

namespace pf = velmar::platform;
using namespace pf::win;

namespace {

// Bitmaps larger than this are not icons (a 1024 x 1024 monochrome icon's
// stacked mask is 1024 x 2048).
constexpr int MAX_BITMAP_WIDTH = 1024;
constexpr int MAX_BITMAP_HEIGHT = 2048;
constexpr unsigned ICON_MESSAGE_TIMEOUT_MS = 200;

// One bitmap's B G R A rows as an RGBA picture. Rows the platform did not copy
// stay black and transparent.
std::optional<QImage> bitmap_rgba(int width, int height, const std::vector<std::uint8_t>& bytes) {
    if (width <= 0 || height <= 0 || width > MAX_BITMAP_WIDTH || height > MAX_BITMAP_HEIGHT) return std::nullopt;
    if (bytes.empty()) return std::nullopt;  // the bits could not be read
    QImage out(width, height, QImage::Format_RGBA8888);
    out.fill(Qt::transparent);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const std::size_t start = row_bytes * y;
        if (start >= bytes.size()) break;
        const std::size_t n = std::min(row_bytes, bytes.size() - start) / 4;
        const std::uint8_t* src = bytes.data() + start;
        std::uint8_t* dst = out.scanLine(y);
        for (std::size_t x = 0; x < n; ++x) {
            dst[4 * x] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    return out;
}

// The icon mask's AND bits as alpha: light (set) is transparent, dark is opaque.
// Grey is BT.601 luminance; 127 itself counts as dark.
std::vector<std::uint8_t> transparency_from(const QImage& mask) {
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(mask.width()) * mask.height());
    for (int y = 0; y < mask.height(); ++y) {
        const std::uint8_t* p = mask.constScanLine(y);
        for (int x = 0; x < mask.width(); ++x) {
            const unsigned grey = (19595u * p[4 * x] + 38470u * p[4 * x + 1] + 7471u * p[4 * x + 2] + 0x8000u) >> 16;
            alpha[static_cast<std::size_t>(y) * mask.width() + x] = grey > 127 ? 0 : 255;
        }
    }
    return alpha;
}

void put_alpha(QImage& picture, const std::vector<std::uint8_t>& alpha) {
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* p = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            p[4 * x + 3] = alpha[static_cast<std::size_t>(y) * picture.width() + x];
    }
}

bool any_alpha(const QImage& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* p = picture.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            if (p[4 * x + 3] != 0) return true;
    }
    return false;
}

pf::Hicon ask_window(pf::Hwnd hwnd, int which) {
    return pf::icons().send_get_icon(hwnd, which, ICON_MESSAGE_TIMEOUT_MS);
}

pf::Hicon ask_class(pf::Hwnd hwnd, int which) { return pf::icons().get_class_icon(hwnd, which); }

std::string executable(pf::Hwnd hwnd) {
    const pf::Pid pid = pf::windows().get_window_thread_process_id(hwnd);
    return pf::icons().process_image_path(pid).value_or(std::string());
}

// An icon extracted from the window's executable file; the caller owns it.
pf::Hicon ask_executable(pf::Hwnd hwnd) {
    const std::string path = executable(hwnd);
    if (path.empty()) return 0;
    auto& api = pf::icons();
    const auto [large, small] = api.extract_icon_ex(path);
    if (small != 0) {
        if (large != 0) api.destroy_icon(large);
        return small;
    }
    return large;
}

struct IconSource {
    pf::Hicon (*getter)(pf::Hwnd);
    bool ours;
};

// Small icons before big ones at every level: the window, its class, its file.
const std::array<IconSource, 6> SOURCES = {{
    {[](pf::Hwnd h) { return ask_window(h, ICON_SMALL2); }, false},
    {[](pf::Hwnd h) { return ask_window(h, ICON_SMALL); }, false},
    {[](pf::Hwnd h) { return ask_window(h, ICON_BIG); }, false},
    {[](pf::Hwnd h) { return ask_class(h, GCLP_HICONSM); }, false},
    {[](pf::Hwnd h) { return ask_class(h, GCLP_HICON); }, false},
    {ask_executable, true},
}};

}  // namespace

std::optional<QImage> icon_image(pf::Hicon hicon) {
    const auto bits = pf::icons().icon_bitmaps(hicon);
    if (!bits) return std::nullopt;

    if (bits->color.empty()) {
        // Monochrome: the AND mask stacked over the XOR picture; an odd last row belongs to neither.
        const auto stacked = bitmap_rgba(bits->width, bits->mask_height, bits->mask);
        if (!stacked || stacked->height() < 2) return std::nullopt;
        const int half = stacked->height() / 2;
        QImage picture = stacked->copy(0, half, stacked->width(), half);
        put_alpha(picture, transparency_from(stacked->copy(0, 0, stacked->width(), half)));
        return picture;
    }

    auto picture = bitmap_rgba(bits->width, bits->height, bits->color);
    if (!picture) return std::nullopt;
    if (any_alpha(*picture)) return picture;
    // No alpha of its own (fewer than 32 bits a pixel): transparency comes from the mask.
    const auto mask = bitmap_rgba(bits->width, bits->mask_height, bits->mask);
    if (!mask) {
        put_alpha(*picture,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(picture->width()) * picture->height(), 255));
        return picture;
    }
    if (mask->size() != picture->size()) return std::nullopt;  // a mask that does not fit the picture
    put_alpha(*picture, transparency_from(*mask));
    return picture;
}

std::optional<QImage> window_icon(pf::Hwnd hwnd) {
    for (const IconSource& source : SOURCES) {
        pf::Hicon handle = 0;
        std::optional<QImage> picture;
        try {
            handle = source.getter(hwnd);
            if (handle == 0) continue;
            picture = icon_image(handle);
        } catch (...) {
            picture.reset();  // a failing source is no icon from that source
            qCWarning(lc_capture) << "An icon source of window" << Qt::hex << hwnd << "failed:" << exception_text();
        }
        if (source.ours && handle != 0) {
            try {
                pf::icons().destroy_icon(handle);
            } catch (...) {
                // The picture is made; a failed release changes nothing for the caller.
                qCWarning(lc_capture) << "Icon" << Qt::hex << handle << "not released:" << exception_text();
            }
        }
        if (picture) return picture;
    }
    return std::nullopt;
}

}  // namespace velmar
