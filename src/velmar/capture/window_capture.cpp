// Pictures of one window and of one whole application.
#include "velmar/capture/capture.h"

#include "platform/win_constants.h"
#include "velmar/capture/detail.h"
#include "velmar/common/lanczos.h"
#include "velmar/common/log.h"
#include "velmar/common/text.h"

#include <algorithm>
#include <cmath>

namespace velmar {

namespace pf = velmar::platform;
using namespace capture_detail;
using namespace pf::win;

namespace capture_detail {

double print_scale(Hwnd hwnd) {
    try {
        auto& api = pf::windows();
        const unsigned window_dpi = api.get_dpi_for_window(hwnd);
        const pf::Hmonitor monitor = api.monitor_from_window(hwnd, MONITOR_DEFAULTTONEAREST);
        const int dpi_x = api.get_dpi_for_monitor(monitor, MDT_EFFECTIVE_DPI).x;
        if (window_dpi != 0 && dpi_x != 0 && static_cast<unsigned>(dpi_x) != window_dpi)
            return static_cast<double>(dpi_x) / static_cast<double>(window_dpi);
    } catch (...) {
        // An unknown DPI means no correction.
        qCWarning(lc_capture) << "DPI of window" << Qt::hex << hwnd
                              << "unknown, picture not rescaled:" << exception_text();
    }
    return 1.0;
}

std::optional<Rect> dpi_painted_box(int width, int height, double scale) {
    if (!(scale > 1.01)) return std::nullopt;
    // Halves go to the even neighbour (default rounding mode).
    const double w = std::nearbyint(width / scale);
    const double h = std::nearbyint(height / scale);
    const int right = std::min(width, static_cast<int>(w));
    const int bottom = std::min(height, static_cast<int>(h));
    if (right <= 0 || bottom <= 0) return std::nullopt;
    return Rect{0, 0, right, bottom};
}

std::optional<WindowPicture> capture_window_placed(Hwnd hwnd) {
    auto& api = pf::windows();
    if (!api.is_window(hwnd) || api.is_iconic(hwnd)) return std::nullopt;
    const auto rect = api.get_window_rect(hwnd);
    if (!rect) throw pf::Error("The window's rectangle cannot be read (the window is gone)");
    const int width = rect->width();
    const int height = rect->height();
    if (width <= 0 || height <= 0) return std::nullopt;

    // Device contexts, bitmap, white fill, PrintWindow and release are one platform call.
    const auto pixels = pf::pictures().print_window(hwnd, width, height, PW_RENDERFULLCONTENT);
    if (!pixels) return std::nullopt;
    QImage picture = rgb_from_bgrx(*pixels);

    // A window that is not DPI aware draws at its own, smaller scale in the top-left corner.
    if (const auto box = dpi_painted_box(width, height, print_scale(hwnd))) {
        const QImage painted = picture.copy(0, 0, box->right, box->bottom);
        picture = lanczos_resize(painted, width, height).convertToFormat(QImage::Format_RGB888);
    }

    // Cut to the visible frame, leaving out the invisible resize borders.
    const Rect ext = extended_bounds(hwnd);
    const Rect crop{std::max(0, ext.left - rect->left), std::max(0, ext.top - rect->top),
                    std::min(width, ext.right - rect->left), std::min(height, ext.bottom - rect->top)};
    QPoint origin(rect->left, rect->top);
    if (crop != Rect{0, 0, width, height} && !crop.empty()) {
        picture = picture.copy(crop.left, crop.top, crop.width(), crop.height());
        origin += QPoint(crop.left, crop.top);
    }
    return WindowPicture{std::move(picture), origin};
}

std::optional<QImage> render_window_patch(Hwnd hwnd, const Rect& visible) {
    const auto rendered = capture_window_placed(hwnd);
    if (!rendered) return std::nullopt;
    // Measured from the picture's own top-left pixel: that is the frame's corner
    // whenever the picture was cut to the frame, and stays right when it was not.
    const QPoint at = rendered->origin;
    const Rect box{visible.left - at.x(), visible.top - at.y(), visible.right - at.x(), visible.bottom - at.y()};
    if (box.left < 0 || box.top < 0 || box.right > rendered->image.width() || box.bottom > rendered->image.height() ||
        box.empty())
        return std::nullopt;
    QImage patch = rendered->image.copy(box.left, box.top, box.width(), box.height());
    // A single colour is a window that did not really draw itself (black or blank).
    const auto* first = patch.constScanLine(0);
    for (int y = 0; y < patch.height(); ++y) {
        const auto* row = patch.constScanLine(y);
        for (int x = 0; x < patch.width(); ++x)
            if (row[3 * x] != first[0] || row[3 * x + 1] != first[1] || row[3 * x + 2] != first[2]) return patch;
    }
    return std::nullopt;
}

}  // namespace capture_detail

std::optional<QImage> capture_window(Hwnd hwnd) {
    auto picture = capture_window_placed(hwnd);
    if (!picture) return std::nullopt;
    return std::move(picture->image);
}

std::optional<AppCapture> capture_app(Hwnd root_hwnd) {
    auto& api = pf::windows();
    if (!api.is_window(root_hwnd)) return std::nullopt;
    const auto windows = process_windows(window_pid(root_hwnd));

    if (windows.empty()) {
        // Nothing of the process is on screen (its root may be minimized): the root alone.
        auto picture = capture_window_placed(root_hwnd);
        if (!picture) return std::nullopt;
        const QString title = text::strip(QString::fromStdString(api.get_window_text(root_hwnd)));
        // The origin is where the picture's top-left pixel lies on screen, so that
        // click points land on the pixels they were made on.
        return AppCapture{std::move(picture->image), QStringList{title}, picture->origin};
    }

    const Rect screen = virtual_screen_rect();
    std::vector<Rect> visible;
    for (const auto& entry : windows)
        if (const auto part = intersect(entry.second, screen)) visible.push_back(*part);
    if (visible.empty()) throw pf::Error("The screen changed while the application was captured");
    const Rect box = union_of(visible);
    QImage canvas(box.width(), box.height(), QImage::Format_RGB888);
    if (canvas.isNull()) throw pf::Error("Out of memory for an application picture");
    canvas.fill(Qt::white);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto picture = capture_window_placed(it->first);
        if (!picture) {
            qCWarning(lc_capture) << "Window" << Qt::hex << it->first
                                  << "gave no picture: left out of the application's";
            continue;
        }
        paste(canvas, picture->image, picture->origin - QPoint(box.left, box.top));
    }

    QStringList titles;
    for (const auto& entry : windows) {
        const QString title = text::strip(QString::fromStdString(api.get_window_text(entry.first)));
        if (!title.isEmpty()) titles.append(title);
    }
    return AppCapture{std::move(canvas), std::move(titles), QPoint(box.left, box.top)};
}

}  // namespace velmar
