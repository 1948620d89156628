// Window queries, geometry and the application-window filter.
#include "velmar/capture/capture.h"

#include "platform/win_constants.h"
#include "velmar/capture/detail.h"
#include "velmar/common/text.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>

namespace velmar {

namespace pf = velmar::platform;
using namespace capture_detail;
using namespace pf::win;

namespace capture_detail {

const std::unordered_set<std::string> SHELL_CLASSES = {
    "ApplicationManager_ImmersiveShellWindow",
    "EdgeUiInputTopWndClass",
    "ForegroundStaging",
    "MultitaskingViewFrame",
    "NotifyIconOverflowWindow",
    "Progman",
    "Shell_SecondaryTrayWnd",
    "Shell_TrayWnd",
    "SysListView32",
    "SysShadow",
    "TopLevelWindowForOverflowXamlIsland",
    "Windows.UI.Composition.DesktopWindowContentBridge",
    "Windows.UI.Core.CoreWindow",
    "Windows.UI.Input.InputSite.WindowClass",
    "WorkerW",
    "XamlExplorerHostIslandWindow",
    "tooltips_class32",
};

QImage rgb_from_bgrx(const pf::Pixels& pixels) {
    const int w = std::max(pixels.width, 0);
    const int h = std::max(pixels.height, 0);
    if (w == 0 || h == 0) return QImage(w, h, QImage::Format_RGB888);
    if (pixels.bytes.size() < static_cast<std::size_t>(w) * h * 4)
        throw pf::Error("Pixel buffer smaller than its picture");
    // B G R X bytes are Qt's RGB32 on a little-endian machine; Qt's converter is
    // vectorised and threaded, several times faster than a plain loop on a 4K grab.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRX pixels are read as RGB32");
    const QImage wrapped(pixels.bytes.data(), w, h, w * 4, QImage::Format_RGB32);
    QImage out = wrapped.convertToFormat(QImage::Format_RGB888);
    if (out.isNull()) throw pf::Error("Out of memory for a picture");
    return out;
}

QImage frame_from_shared(pf::SharedPixels&& pixels) {
    const int w = std::max(pixels.width, 0);
    const int h = std::max(pixels.height, 0);
    if (w == 0 || h == 0) return QImage(w, h, QImage::Format_RGB32);
    if (!pixels.data || pixels.stride < static_cast<std::size_t>(w) * 4 || pixels.stride % 4 != 0)
        throw pf::Error("Pixel buffer smaller than its picture");
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRX pixels are read as RGB32");
    using View = std::shared_ptr<const std::uint8_t>;
    auto* held = new View(std::move(pixels.data));
    // Built on const bytes, the image is read-only: bits() and scanLine() copy before writing.
    const uchar* first = held->get();
    QImage frame(
        first, w, h, static_cast<qsizetype>(pixels.stride), QImage::Format_RGB32,
        [](void* view) { delete static_cast<View*>(view); }, held);
    if (frame.isNull()) {
        delete held;
        throw pf::Error("Out of memory for a picture");
    }
    return frame;
}

void paste(QImage& dst, const QImage& src, QPoint at) {
    const int x0 = std::max(at.x(), 0);
    const int y0 = std::max(at.y(), 0);
    const int x1 = std::min(at.x() + src.width(), dst.width());
    const int y1 = std::min(at.y() + src.height(), dst.height());
    if (x1 <= x0 || y1 <= y0) return;
    const QImage s = src.format() == QImage::Format_RGB888 ? src : src.convertToFormat(QImage::Format_RGB888);
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 3;
    for (int y = y0; y < y1; ++y)
        std::memcpy(dst.scanLine(y) + x0 * 3, s.constScanLine(y - at.y()) + (x0 - at.x()) * 3, bytes);
}

bool is_cloaked(Hwnd hwnd) { return pf::windows().dwm_cloaked(hwnd).value_or(0) != 0; }

Rect extended_bounds(Hwnd hwnd) {
    auto& api = pf::windows();
    if (const auto frame = api.dwm_extended_frame_bounds(hwnd)) return *frame;
    if (const auto rect = api.get_window_rect(hwnd)) return *rect;
    throw pf::Error("The window's rectangle cannot be read (the window is gone)");
}

Rect virtual_screen_rect() {
    auto& api = pf::windows();
    const int x = api.get_system_metrics(SM_XVIRTUALSCREEN);
    const int y = api.get_system_metrics(SM_YVIRTUALSCREEN);
    const int w = api.get_system_metrics(SM_CXVIRTUALSCREEN);
    const int h = api.get_system_metrics(SM_CYVIRTUALSCREEN);
    return {x, y, x + w, y + h};
}

std::optional<Rect> intersect(const Rect& a, const Rect& b) {
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    return r;
}

Rect union_of(const std::vector<Rect>& rects) {
    Rect box = rects.front();
    for (const Rect& r : rects) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

namespace {

// The top-level windows of `pid`, topmost first. The owners are asked for all at once
// and before anything else: most windows belong to other programs, and each question
// about one window costs the X backend a round trip to its server.
std::vector<Hwnd> windows_of_process(Pid pid) {
    auto& api = pf::windows();
    std::vector<Hwnd> hwnds = api.enum_windows();
    const std::vector<Pid> owners = api.get_window_thread_process_ids(hwnds);
    if (owners.size() != hwnds.size()) throw pf::Error("The windows' processes could not be read");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < hwnds.size(); ++i)
        if (owners[i] == pid) hwnds[kept++] = hwnds[i];
    hwnds.resize(kept);
    return hwnds;
}

}  // namespace

std::vector<std::pair<Hwnd, Rect>> process_windows(Pid pid) {
    auto& api = pf::windows();
    const Rect screen = virtual_screen_rect();
    std::vector<std::pair<Hwnd, Rect>> out;
    for (const Hwnd hwnd : windows_of_process(pid)) {
        if (!api.is_window_visible(hwnd) || api.is_iconic(hwnd)) continue;
        if (is_cloaked(hwnd)) continue;
        const Rect bounds = extended_bounds(hwnd);
        if (bounds.width() <= 1 || bounds.height() <= 1) continue;
        if (!intersect(bounds, screen)) continue;
        out.emplace_back(hwnd, bounds);
    }
    return out;
}

std::string window_class(Hwnd hwnd) { return pf::windows().get_class_name(hwnd); }

bool is_shell_window(Hwnd hwnd) {
    const std::string cls = window_class(hwnd);
    return cls.empty() || SHELL_CLASSES.count(cls) != 0;
}

bool is_fully_transparent(Hwnd hwnd) {
    auto& api = pf::windows();
    if ((api.get_window_long(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) == 0) return false;
    const auto attrs = api.get_layered_window_attributes(hwnd);
    return attrs && (attrs->flags & LWA_ALPHA) != 0 && attrs->alpha == 0;
}

}  // namespace capture_detail

size_t qHash(const WindowInfo& w, size_t seed) noexcept { return qHashMulti(seed, w.hwnd, w.title); }

QList<WindowInfo> list_windows(const QStringList& exclude_titles) {
    auto& api = pf::windows();
    QList<WindowInfo> out;
    for (const Hwnd hwnd : api.enum_windows()) {
        if (!api.is_window_visible(hwnd)) continue;
        const QString title = text::strip(QString::fromStdString(api.get_window_text(hwnd)));
        if (title.isEmpty()) continue;
        if (exclude_titles.contains(title, Qt::CaseSensitive)) continue;
        if (is_cloaked(hwnd)) continue;
        out.append(WindowInfo{hwnd, title});
    }
    return out;
}

Pid window_pid(Hwnd hwnd) { return pf::windows().get_window_thread_process_id(hwnd); }

bool window_exists(Hwnd hwnd) { return pf::windows().is_window(hwnd); }

Hwnd root_window(Hwnd hwnd) { return pf::windows().get_ancestor(hwnd, GA_ROOT); }

QString foreground_window_title() {
    auto& api = pf::windows();
    const Hwnd h = api.get_foreground_window();
    if (h == 0) return {};
    return text::strip(QString::fromStdString(api.get_window_text(h)));
}

bool is_application_window(Hwnd hwnd) {
    auto& api = pf::windows();
    if (!api.is_window_visible(hwnd) || api.is_iconic(hwnd)) return false;
    if (is_cloaked(hwnd) || is_shell_window(hwnd)) return false;
    if ((api.get_window_long(hwnd, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE)) != 0)
        return false;
    if (is_fully_transparent(hwnd)) return false;
    if (window_class(hwnd) == MENU_CLASS) return true;
    if (text::strip(QString::fromStdString(api.get_window_text(hwnd))).isEmpty()) return false;
    if ((api.get_window_long(hwnd, GWL_STYLE) & WS_CAPTION) != 0) return true;
    // A captionless window over the whole virtual screen is a desktop or a shell overlay.
    const Rect frame = extended_bounds(hwnd);
    const Rect screen = virtual_screen_rect();
    return !(frame.left <= screen.left && frame.top <= screen.top && frame.right >= screen.right &&
             frame.bottom >= screen.bottom);
}

std::vector<AppWindow> app_windows_in(const Rect& region, std::optional<Pid> exclude_pid) {
    std::vector<AppWindow> out;
    for (const Hwnd hwnd : pf::windows().enum_windows()) {
        if (exclude_pid && window_pid(hwnd) == *exclude_pid) continue;
        if (!is_application_window(hwnd)) continue;
        if (const auto visible = intersect(extended_bounds(hwnd), region)) out.push_back({hwnd, *visible});
    }
    return out;
}

std::vector<Rect> desktop_window_rects(const Rect& region, std::optional<Pid> exclude_pid) {
    std::vector<Rect> out;
    for (const AppWindow& w : app_windows_in(region, exclude_pid)) out.push_back(w.visible);
    return out;
}

std::vector<Rect> process_window_rects(Pid pid, const Rect& region) {
    auto& api = pf::windows();
    std::vector<Rect> out;
    for (const Hwnd hwnd : windows_of_process(pid)) {
        if (!api.is_window_visible(hwnd) || api.is_iconic(hwnd)) continue;
        if (is_cloaked(hwnd)) continue;
        if (const auto visible = intersect(extended_bounds(hwnd), region)) out.push_back(*visible);
    }
    return out;
}

}  // namespace velmar
