#pragma once
// Internals of the capture module, shared between its sources and its tests.

#include "velmar/capture/capture.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velmar::capture_detail {

// Desktop, taskbar, shell and system overlay window classes (whole, case-sensitive).
extern const std::unordered_set<std::string> SHELL_CLASSES;
// Popup menus.
inline constexpr const char* MENU_CLASS = "#32768";

// Platform pixels (B G R X rows) as an RGB888 image.
QImage rgb_from_bgrx(const platform::Pixels& pixels);
// A shared view of platform pixels as a read-only RGB32 frame (B G R X bytes, the
// fourth byte whatever the platform left there: the form a monitor grab is counted
// and encoded in, so a tick converts nothing), without a copy: the
// frame and its copies hold the view until the last of them goes, and whatever
// paints into one gets its own copy first.
QImage frame_from_shared(platform::SharedPixels&& pixels);
// Copies `src` into `dst` (both RGB888) with src's top-left at `at`, clipped to dst.
void paste(QImage& dst, const QImage& src, QPoint at);

bool is_cloaked(Hwnd hwnd);
// DWM frame bounds, else the window rectangle; throws platform::Error when that
// is refused too (the window is gone).
Rect extended_bounds(Hwnd hwnd);
Rect virtual_screen_rect();
// Empty when the intersection has no area (rectangles sharing an edge).
std::optional<Rect> intersect(const Rect& a, const Rect& b);
// The box around non-empty `rects` (at least one).
Rect union_of(const std::vector<Rect>& rects);
// The process's visible, unminimized, uncloaked windows larger than one pixel
// each way that meet the virtual screen, topmost first, with their whole frames.
std::vector<std::pair<Hwnd, Rect>> process_windows(Pid pid);

// Monitor DPI over window DPI; 1.0 when equal or unknown.
double print_scale(Hwnd hwnd);
// The part of a bitmap that a window drawing at 1/scale of its size paints, or
// empty when no fix-up applies (scale up to 1.01, or nothing left to scale).
std::optional<Rect> dpi_painted_box(int width, int height, double scale);

// A window picture together with the screen position of its top-left pixel.
struct WindowPicture {
    QImage image;
    QPoint origin;
};
std::optional<WindowPicture> capture_window_placed(Hwnd hwnd);

std::string window_class(Hwnd hwnd);
bool is_shell_window(Hwnd hwnd);
bool is_fully_transparent(Hwnd hwnd);
// The window's own picture of `visible` (screen coordinates); empty when it cannot
// be had, does not cover `visible`, or is a single colour.
std::optional<QImage> render_window_patch(Hwnd hwnd, const Rect& visible);

struct MonitorRecord {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    Rect rect() const { return {left, top, left + width, top + height}; }
};

// An open screen-grab session with the monitor list it read at its first use:
// entry 0 the virtual screen, then the monitors in the platform's order.
class GrabSession {
public:
    GrabSession();  // throws platform::Error when the screen cannot be had
    const std::vector<MonitorRecord>& monitors();
    // Entry `index`, or 1 (0 when only the combined entry exists) when out of range.
    MonitorRecord pick(int index);
    QImage grab(const Rect& rect);
    void close();

private:
    std::unique_ptr<platform::ScreenGrabSession> session_;
    std::optional<std::vector<MonitorRecord>> monitors_;
};

}  // namespace velmar::capture_detail
