#pragma once
// Screen and window capture: which top-level windows there are and what they
// are, pictures of one window and of one whole application, monitor grabs and
// the hide-desktop composite of a monitor.
//
// Rectangles are platform::Rect: physical pixels of the virtual screen, right and
// bottom exclusive. An origin is the screen position of an image's top-left pixel.
// Frames are QImage::Format_RGB888, except monitor grabs (grab, grab_region,
// capture_screen): those are Format_RGB32 holding the platform's B G R X bytes as
// they came, the fourth byte undefined. Platform failures that the callers must see
// (a window that vanished while it was measured, a failing screen grab) are thrown
// as platform::Error; stale handles and refused queries give empty answers.

#include "platform/platform.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmar {

using platform::Hwnd;
using platform::Pid;
using platform::Rect;

// A titled top-level window offered as a capture source.
struct WindowInfo {
    Hwnd hwnd = 0;
    QString title;  // trimmed, never empty

    const QString& text() const { return title; }
    bool operator==(const WindowInfo&) const = default;
};

size_t qHash(const WindowInfo& w, size_t seed = 0) noexcept;

// The titled, visible, uncloaked top-level windows, Z-order from the top, without
// those whose trimmed title equals one of `exclude_titles` exactly.
QList<WindowInfo> list_windows(const QStringList& exclude_titles = {});

// The process that created the window; 0 for no window.
Pid window_pid(Hwnd hwnd);
bool window_exists(Hwnd hwnd);
// The window's top-level ancestor; 0 for no window.
Hwnd root_window(Hwnd hwnd);
// The foreground window's trimmed text; "" when there is none.
QString foreground_window_title();

// ---- window pictures ------------------------------------------------------------

// The window as it draws itself, scaled back up when it draws at a lower DPI than
// its monitor's, cut to its visible frame. Empty for no window, a minimized
// window, an empty window rectangle or a refused print.
std::optional<QImage> capture_window(Hwnd hwnd);

// One frame of a whole application: every shown window of the process that owns
// `root_hwnd`, bottom first, on a white canvas around their on-screen parts.
struct AppCapture {
    QImage image;
    QStringList titles;  // topmost first, blank titles left out
    QPoint origin;       // screen position of image's top-left pixel
};

std::optional<AppCapture> capture_app(Hwnd root_hwnd);

// ---- application windows ------------------------------------------------------------

// Whether a top-level window counts as an application window (not shell, tool,
// transparent, hidden, cloaked, untitled or a captionless cover of the whole screen).
bool is_application_window(Hwnd hwnd);

struct AppWindow {
    Hwnd hwnd = 0;
    Rect visible;  // frame rectangle clipped to the region, never empty
    bool operator==(const AppWindow&) const = default;
};

// The application windows that overlap `region`, front to back, without those
// of process `exclude_pid`.
std::vector<AppWindow> app_windows_in(const Rect& region, std::optional<Pid> exclude_pid = std::nullopt);
// The visible parts alone of app_windows_in(region, exclude_pid).
std::vector<Rect> desktop_window_rects(const Rect& region, std::optional<Pid> exclude_pid = std::nullopt);
// The parts inside `region` of every shown window of process `pid`, front to back.
std::vector<Rect> process_window_rects(Pid pid, const Rect& region);

// ---- monitors -------------------------------------------------------------------------

// An image together with the screen position of its top-left pixel.
struct PlacedImage {
    QImage image;
    QPoint origin;
};

namespace capture_detail {
class GrabSession;
struct MonitorRecord;
}  // namespace capture_detail

// Grabs monitors for a recording. Monitor index 0 is all monitors together,
// 1 and up single monitors; an index past the last falls back to monitor 1 (or
// to 0 when only the combined entry exists). The screen-grab session opens with
// the first grab and stays open until close(); the monitor list is read once per
// session. Belongs to one thread.
class ScreenGrabber {
public:
    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;
    ScreenGrabber(ScreenGrabber&&) noexcept;
    ScreenGrabber& operator=(ScreenGrabber&&) noexcept;

    // Everything the monitor shows, full resolution. Throws platform::Error on failure.
    QImage grab(int monitor_index = 1);
    // Screen position of the top-left pixel of grab(monitor_index).
    QPoint monitor_origin(int monitor_index = 1);
    // The hide-desktop composite: the box around the application windows of other
    // processes on the monitor, white where none of them lies, windows that
    // `exclude_pid`'s windows overlap redrawn from their own pictures. Empty when
    // no such window shows on the monitor (nothing is grabbed then).
    std::optional<PlacedImage> grab_windows_only(int monitor_index = 1, std::optional<Pid> exclude_pid = std::nullopt);
    // Closes the grab session when one is open; the grabber stays usable.
    void close();
    // An arbitrary rectangle clamped to the virtual screen; empty when nothing remains.
    std::optional<PlacedImage> grab_region(int left, int top, int right, int bottom);

private:
    capture_detail::GrabSession& ensure();
    capture_detail::MonitorRecord monitor(int monitor_index);

    std::unique_ptr<capture_detail::GrabSession> session_;
};

// One label per monitor entry, entry 0 ("All monitors (WxH)") first, then
// "Monitor i (WxH)"; the position of a label is its monitor index.
QStringList list_monitors();

// One monitor grabbed with a grab session of its own.
QImage capture_screen(int monitor_index = 1);

}  // namespace velmar

template <>
struct std::hash<velmar::WindowInfo> {
    std::size_t operator()(const velmar::WindowInfo& w) const noexcept { return velmar::qHash(w); }
};
