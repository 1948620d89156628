// Monitor grabs and the hide-desktop composite.
#include "velmar/capture/capture.h"

#include "velmar/capture/detail.h"

#include <algorithm>

namespace velmar {

namespace pf = velmar::platform;
using namespace capture_detail;

namespace capture_detail {

GrabSession::GrabSession() : session_(pf::displays().open_grab_session()) {
    if (!session_) throw pf::Error("The screen cannot be grabbed");
}

const std::vector<MonitorRecord>& GrabSession::monitors() {
    if (!monitors_) {
        std::vector<MonitorRecord> list;
        const Rect all = virtual_screen_rect();
        list.push_back({all.left, all.top, all.width(), all.height(), false});
        for (const auto& m : pf::displays().enum_display_monitors())
            list.push_back({m.rect.left, m.rect.top, m.rect.width(), m.rect.height(), m.primary});
        monitors_ = std::move(list);
    }
    return *monitors_;
}

MonitorRecord GrabSession::pick(int index) {
    const auto& list = monitors();
    const int n = static_cast<int>(list.size());
    // Past the last monitor means the first single monitor, not all of them.
    if (index < 0 || index >= n) index = n > 1 ? 1 : 0;
    return list[static_cast<std::size_t>(index)];
}

QImage GrabSession::grab(const Rect& rect) {
    if (rect.empty()) throw pf::Error("Cannot grab an empty screen rectangle");
    return frame_from_bgrx(session_->grab(rect));
}

void GrabSession::close() { session_->close(); }

}  // namespace capture_detail

ScreenGrabber::ScreenGrabber() = default;
ScreenGrabber::~ScreenGrabber() = default;
ScreenGrabber::ScreenGrabber(ScreenGrabber&&) noexcept = default;
ScreenGrabber& ScreenGrabber::operator=(ScreenGrabber&&) noexcept = default;

GrabSession& ScreenGrabber::ensure() {
    if (!session_) session_ = std::make_unique<GrabSession>();
    return *session_;
}

MonitorRecord ScreenGrabber::monitor(int monitor_index) { return ensure().pick(monitor_index); }

QImage ScreenGrabber::grab(int monitor_index) {
    const MonitorRecord mon = monitor(monitor_index);
    return ensure().grab(mon.rect());
}

QPoint ScreenGrabber::monitor_origin(int monitor_index) {
    const MonitorRecord mon = monitor(monitor_index);
    return {mon.left, mon.top};
}

std::optional<PlacedImage> ScreenGrabber::grab_windows_only(int monitor_index, std::optional<Pid> exclude_pid) {
    const MonitorRecord mon = monitor(monitor_index);
    const Rect region = mon.rect();
    const auto windows = app_windows_in(region, exclude_pid);
    if (windows.empty()) return std::nullopt;

    const QImage full = ensure().grab(region);
    const std::vector<Rect> covering = exclude_pid ? process_window_rects(*exclude_pid, region) : std::vector<Rect>{};

    std::vector<Rect> parts;
    for (const AppWindow& w : windows) parts.push_back(w.visible);
    const Rect box = union_of(parts);
    QImage canvas(box.width(), box.height(), QImage::Format_RGB888);
    if (canvas.isNull()) throw pf::Error("Out of memory for a screen picture");
    canvas.fill(Qt::white);

    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const Rect& part = it->visible;
        std::optional<QImage> patch;
        // Where one of our own windows lies over the part, the window draws it itself.
        const bool covered = std::any_of(covering.begin(), covering.end(),
                                         [&](const Rect& c) { return intersect(c, part).has_value(); });
        if (covered) patch = render_window_patch(it->hwnd, part);
        if (!patch) patch = full.copy(part.left - region.left, part.top - region.top, part.width(), part.height());
        paste(canvas, *patch, QPoint(part.left - box.left, part.top - box.top));
    }
    return PlacedImage{std::move(canvas), QPoint(box.left, box.top)};
}

void ScreenGrabber::close() {
    if (!session_) return;
    session_->close();  // forget the session only once it closed
    session_.reset();
}

std::optional<PlacedImage> ScreenGrabber::grab_region(int left, int top, int right, int bottom) {
    const auto clamped = intersect(Rect{left, top, right, bottom}, virtual_screen_rect());
    if (!clamped) return std::nullopt;
    return PlacedImage{ensure().grab(*clamped), QPoint(clamped->left, clamped->top)};
}

QStringList list_monitors() {
    GrabSession session;
    QStringList labels;
    const auto& list = session.monitors();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QString size = QString::number(list[i].width) + "x" + QString::number(list[i].height);
        labels.append(i == 0 ? "All monitors (" + size + ")" : "Monitor " + QString::number(i) + " (" + size + ")");
    }
    session.close();
    return labels;
}

QImage capture_screen(int monitor_index) {
    GrabSession session;
    const MonitorRecord mon = session.pick(monitor_index);
    QImage image = session.grab(mon.rect());
    session.close();
    return image;
}

}  // namespace velmar
