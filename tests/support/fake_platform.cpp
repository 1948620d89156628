#include "support/fake_platform.h"

#include "platform/empty_backend.h"
#include "platform/win_constants.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <thread>

namespace velmar::test {

Pixels solid_pixels(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Pixels p;
    p.width = std::max(width, 0);
    p.height = std::max(height, 0);
    p.bytes.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
        p.bytes[i] = b;
        p.bytes[i + 1] = g;
        p.bytes[i + 2] = r;
        p.bytes[i + 3] = 255;
    }
    return p;
}

Rgb pixel_at(const Pixels& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 4;
    return {p.bytes.at(i + 2), p.bytes.at(i + 1), p.bytes.at(i)};
}

namespace {

using namespace platform::win;

bool contains(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The common part of two rectangles; empty (right <= left or bottom <= top) when none.
Rect intersection(const Rect& a, const Rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Copies `src` with its top-left pixel at (x, y) of `dst`; with `part`, only that
// rectangle of `src` (in its own coordinates).
void blit(Pixels& dst, const Pixels& src, int x, int y, std::optional<Rect> part = std::nullopt) {
    const Rect p = part.value_or(Rect{0, 0, src.width, src.height});
    for (int row = std::max(0, p.top); row < std::min(src.height, p.bottom); ++row) {
        const int ty = y + row;
        if (ty < 0 || ty >= dst.height) continue;
        for (int col = std::max(0, p.left); col < std::min(src.width, p.right); ++col) {
            const int tx = x + col;
            if (tx < 0 || tx >= dst.width) continue;
            const std::size_t s = (static_cast<std::size_t>(row) * src.width + col) * 4;
            const std::size_t d = (static_cast<std::size_t>(ty) * dst.width + tx) * 4;
            std::copy_n(src.bytes.begin() + s, 4, dst.bytes.begin() + d);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Mouse hook: a queue and a thread of its own, sharing the state with the hook; a
// hook that is dropped stops its thread and waits for it (it ends at once).
struct HookState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MouseEvent> queue;
    bool busy = false;
    bool stopped = false;
    bool held = false;  // events wait while held
    std::atomic<int> reinstalls{0};
    std::function<void(const MouseEvent&)> callback;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stopped || (!queue.empty() && !held); });
            if (stopped) {
                queue.clear();
                cv.notify_all();
                return;
            }
            const MouseEvent e = queue.front();
            queue.pop_front();
            busy = true;
            lock.unlock();
            callback(e);
            lock.lock();
            busy = false;
            cv.notify_all();
        }
    }
};

namespace {

class FakeHook final : public MouseHook {
public:
    FakeHook(std::shared_ptr<HookState> state, std::thread thread)
        : state_(std::move(state)), thread_(std::move(thread)) {}
    // As the Win32 hook: its thread has ended when the hook is gone.
    ~FakeHook() override {
        stop();
        thread_.join();
    }
    void stop() override {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->cv.notify_all();
    }
    int reinstalls() const override { return state_->reinstalls; }

private:
    std::shared_ptr<HookState> state_;
    std::thread thread_;
};

}  // namespace

class FakeGrabSession final : public ScreenGrabSession {
public:
    explicit FakeGrabSession(std::shared_ptr<FakeDesktop> desk) : desk_(std::move(desk)) {
        std::lock_guard lock(desk_->mutex_);
        ++desk_->open_grab_sessions_;
    }
    ~FakeGrabSession() override { close(); }
    Pixels grab(const Rect& rect) override {
        std::lock_guard lock(desk_->mutex_);
        if (closed_) throw Error("grab on a closed session");
        if (rect.width() <= 0 || rect.height() <= 0) throw Error("BitBlt of an empty rectangle");
        if (desk_->grab_fails_) throw Error("BitBlt failed");
        ++desk_->grabs_;
        return desk_->compose(rect);
    }
    void close() override {
        std::lock_guard lock(desk_->mutex_);
        if (closed_) return;
        closed_ = true;
        --desk_->open_grab_sessions_;
    }

private:
    std::shared_ptr<FakeDesktop> desk_;
    bool closed_ = false;
};

class FakeAutomationClient final : public AutomationClient {
public:
    explicit FakeAutomationClient(std::shared_ptr<FakeDesktop> desk) : desk_(std::move(desk)) {
        std::lock_guard lock(desk_->mutex_);
        ++desk_->automation_clients_;
    }
    ~FakeAutomationClient() override {
        std::lock_guard lock(desk_->mutex_);
        --desk_->automation_clients_;
    }
    ElementRef element_from_point(Point pt) override {
        std::lock_guard lock(desk_->mutex_);
        ++desk_->element_from_point_calls_;
        return hand_out(desk_->element_at(pt));
    }
    ElementRef element_from_point_at(Point pt, std::uint64_t moment) override {
        std::lock_guard lock(desk_->mutex_);
        ++desk_->element_from_point_calls_;
        // Only the window on top at the press counts, not a popup shown since.
        Hwnd top = 0;
        for (auto it = desk_->windows_at(moment).rbegin(); it != desk_->windows_at(moment).rend(); ++it) {
            if (it->parent == 0 && it->visible && !it->minimized && contains(it->rect, pt)) {
                top = it->hwnd;
                break;
            }
        }
        return hand_out(desk_->element_at(pt, top));
    }
    ElementRef control_view_parent(ElementRef element) override {
        std::lock_guard lock(desk_->mutex_);
        const auto it = desk_->handed_out_.find(element);
        if (it == desk_->handed_out_.end() || !desk_->walker_available_) return 0;
        return hand_out(desk_->elements_.at(it->second).parent);
    }
    std::optional<std::string> current_name(ElementRef element) override {
        std::lock_guard lock(desk_->mutex_);
        const FakeElement* e = lookup(element);
        if (!e || e->name_fails) return std::nullopt;
        return e->name;
    }
    std::optional<int> current_control_type(ElementRef element) override {
        std::lock_guard lock(desk_->mutex_);
        const FakeElement* e = lookup(element);
        if (e && e->type_throws) throw Error("get_CurrentControlType failed");
        if (!e || e->type_fails) return std::nullopt;
        return e->control_type;
    }
    std::optional<bool> current_is_password(ElementRef element) override {
        std::lock_guard lock(desk_->mutex_);
        const FakeElement* e = lookup(element);
        if (!e) return std::nullopt;
        return e->password;
    }
    void release(ElementRef element) override {
        std::lock_guard lock(desk_->mutex_);
        if (desk_->handed_out_.erase(element) == 0) ++desk_->double_releases_;
    }

private:
    ElementRef hand_out(std::uint64_t id) {  // lock held
        if (id == 0 || !desk_->elements_.count(id)) return 0;
        const ElementRef ref = desk_->next_ref_++;
        desk_->handed_out_[ref] = id;
        return ref;
    }
    const FakeElement* lookup(ElementRef ref) const {  // lock held
        const auto it = desk_->handed_out_.find(ref);
        if (it == desk_->handed_out_.end()) return nullptr;
        return &desk_->elements_.at(it->second);
    }
    std::shared_ptr<FakeDesktop> desk_;
};

// ---------------------------------------------------------------------------

std::shared_ptr<FakeDesktop> FakeDesktop::install() {
    auto desk = std::make_shared<FakeDesktop>();
    Backend b;
    b.windows = desk;
    b.displays = desk;
    b.pictures = desk;
    b.icons = desk;
    b.hooks = desk;
    b.automation = desk;
    b.shell = desk;
    velmar::platform::install(std::move(b));
    return desk;
}

FakeDesktop::FakeDesktop() { monitors_.push_back({{0, 0, 1920, 1080}, true, 96, false}); }

FakeDesktop::~FakeDesktop() {
    for (auto& weak : hooks_) {
        if (auto h = weak.lock()) {
            std::lock_guard lock(h->mutex);
            h->stopped = true;
            h->cv.notify_all();
        }
    }
}

FakeWindow& FakeDesktop::add_window(FakeWindow w) {
    std::lock_guard lock(mutex_);
    if (w.hwnd == 0) w.hwnd = next_hwnd_ += 0x10;
    if (w.visible) w.style |= WS_VISIBLE;
    windows_.push_back(std::move(w));
    return windows_.back();
}

FakeWindow& FakeDesktop::window(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_)
        if (w.hwnd == hwnd) return w;
    throw std::out_of_range("no such fake window");
}

void FakeDesktop::remove_window(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const FakeWindow& w) { return w.hwnd == hwnd; });
}

void FakeDesktop::raise(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const FakeWindow& w) { return w.hwnd == hwnd; });
    if (it == windows_.end()) return;
    FakeWindow w = *it;
    windows_.erase(it);
    windows_.push_back(std::move(w));
}

void FakeDesktop::set_monitors(std::vector<FakeMonitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

void FakeDesktop::set_foreground(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    foreground_ = hwnd;
}

void FakeDesktop::set_wallpaper(Rgb c) {
    std::lock_guard lock(mutex_);
    wallpaper_ = c;
}

void FakeDesktop::set_own_pid(Pid pid) {
    std::lock_guard lock(mutex_);
    own_pid_ = pid;
}

void FakeDesktop::set_enum_fails(bool fails) {
    std::lock_guard lock(mutex_);
    enum_fails_ = fails;
}

void FakeDesktop::set_grab_fails(bool fails) {
    std::lock_guard lock(mutex_);
    grab_fails_ = fails;
}

Hicon FakeDesktop::add_icon(IconBitmaps bits) {
    std::lock_guard lock(mutex_);
    const Hicon h = next_icon_ += 2;
    icons_[h] = std::move(bits);
    return h;
}

void FakeDesktop::set_executable(Pid pid, std::string path, Hicon large, Hicon small) {
    std::lock_guard lock(mutex_);
    executables_[pid] = path;
    executable_icons_[path] = {large, small};
}

std::set<Hicon> FakeDesktop::destroyed_icons() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

std::set<Hicon> FakeDesktop::owned_icons_alive() const {
    std::lock_guard lock(mutex_);
    return owned_alive_;
}

std::uint64_t FakeDesktop::add_element(FakeElement e) {
    std::lock_guard lock(mutex_);
    if (e.id == 0) e.id = next_element_++;
    next_element_ = std::max(next_element_, e.id + 1);
    const std::uint64_t id = e.id;
    elements_[id] = std::move(e);
    element_order_.push_back(id);
    return id;
}

void FakeDesktop::set_com_result(ComJoin join) {
    std::lock_guard lock(mutex_);
    com_result_ = join;
}

void FakeDesktop::set_automation_available(bool available) {
    std::lock_guard lock(mutex_);
    automation_available_ = available;
}

int FakeDesktop::live_elements() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(handed_out_.size());
}

int FakeDesktop::double_releases() const {
    std::lock_guard lock(mutex_);
    return double_releases_;
}

int FakeDesktop::com_balance() const {
    std::lock_guard lock(mutex_);
    return com_balance_;
}

int FakeDesktop::questions_about(Hwnd hwnd) const {
    std::lock_guard lock(mutex_);
    const auto it = questions_.find(hwnd);
    return it == questions_.end() ? 0 : it->second;
}

int FakeDesktop::element_from_point_calls() const {
    std::lock_guard lock(mutex_);
    return element_from_point_calls_;
}

void FakeDesktop::set_walker_available(bool available) {
    std::lock_guard lock(mutex_);
    walker_available_ = available;
}

void FakeDesktop::set_automation_throws(bool throws) {
    std::lock_guard lock(mutex_);
    automation_throws_ = throws;
}

int FakeDesktop::automation_clients_alive() const {
    std::lock_guard lock(mutex_);
    return automation_clients_;
}

void FakeDesktop::hold_text_reads(bool held) {
    std::lock_guard lock(mutex_);
    text_reads_held_ = held;
    text_gate_.notify_all();
}

int FakeDesktop::text_reads_waiting() const {
    std::lock_guard lock(mutex_);
    return text_reads_waiting_;
}

void FakeDesktop::set_point_lookup_fails(bool fails) {
    std::lock_guard lock(mutex_);
    point_lookup_fails_ = fails;
}

void FakeDesktop::push_event(const MouseEvent& e) {
    std::lock_guard lock(mutex_);
    std::erase_if(hooks_, [](const std::weak_ptr<HookState>& w) { return w.expired(); });
    for (auto& weak : hooks_) {
        if (auto h = weak.lock()) {
            std::lock_guard hl(h->mutex);
            if (h->stopped) continue;
            h->queue.push_back(e);
            h->cv.notify_all();
        }
    }
}

void FakeDesktop::press(Point pt, MouseButton button) {
    MouseEvent e{pt, button, true};
    {
        std::lock_guard lock(mutex_);
        e.moment = ++next_moment_;
        std::vector<FakeWindow>& stood = moments_[e.moment];
        stood = windows_;
        for (FakeWindow& w : stood) w.picture.reset();
    }
    push_event(e);
}

void FakeDesktop::hold_input(bool held) {
    std::lock_guard lock(mutex_);
    input_held_ = held;
    for (const auto& weak : hooks_) {
        if (auto h = weak.lock()) {
            std::lock_guard hl(h->mutex);
            h->held = held;
            h->cv.notify_all();
        }
    }
}

const std::vector<FakeWindow>& FakeDesktop::windows_at(std::uint64_t moment) const {
    const auto it = moments_.find(moment);
    return it != moments_.end() ? it->second : windows_;
}
void FakeDesktop::release(Point pt, MouseButton button) { push_event({pt, button, false}); }
void FakeDesktop::click(Point pt, MouseButton button) {
    press(pt, button);
    release(pt, button);
}

void FakeDesktop::reinstall_hooks() {
    std::lock_guard lock(mutex_);
    for (const auto& weak : hooks_)
        if (auto h = weak.lock()) ++h->reinstalls;
}

bool FakeDesktop::hook_installed() const {
    std::lock_guard lock(mutex_);
    for (const auto& weak : hooks_) {
        if (auto h = weak.lock()) {
            std::lock_guard hl(h->mutex);
            if (!h->stopped) return true;
        }
    }
    return false;
}

bool FakeDesktop::wait_input_delivered(int timeout_ms) {
    std::vector<std::shared_ptr<HookState>> hooks;
    {
        std::lock_guard lock(mutex_);
        for (auto& weak : hooks_)
            if (auto h = weak.lock()) hooks.push_back(h);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (auto& h : hooks) {
        std::unique_lock lock(h->mutex);
        if (!h->cv.wait_until(lock, deadline, [&] { return h->stopped || (h->queue.empty() && !h->busy); }))
            return false;
    }
    return true;
}

std::vector<std::string> FakeDesktop::opened_paths() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> FakeDesktop::opened_folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

std::vector<std::string> FakeDesktop::file_manager_selections() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

void FakeDesktop::set_keyboard_layouts(std::vector<Hkl> layouts) {
    std::lock_guard lock(mutex_);
    layouts_ = std::move(layouts);
}

std::vector<std::pair<Hwnd, Hkl>> FakeDesktop::posted_lang_requests() const {
    std::lock_guard lock(mutex_);
    return lang_requests_;
}

bool FakeDesktop::dpi_awareness_set() const {
    std::lock_guard lock(mutex_);
    return dpi_aware_;
}

std::string FakeDesktop::app_user_model_id() const {
    std::lock_guard lock(mutex_);
    return app_id_;
}

void FakeDesktop::set_fonts_folder(std::string folder) {
    std::lock_guard lock(mutex_);
    fonts_folder_ = std::move(folder);
}

Pixels FakeDesktop::screen(const Rect& r) const {
    std::lock_guard lock(mutex_);
    return compose(r);
}

int FakeDesktop::open_grab_sessions() const {
    std::lock_guard lock(mutex_);
    return open_grab_sessions_;
}

int FakeDesktop::grabs() const {
    std::lock_guard lock(mutex_);
    return grabs_;
}

// ---- internals (lock held) ----------------------------------------------------

const FakeWindow* FakeDesktop::find(Hwnd hwnd) const {
    ++questions_[hwnd];
    return find_quietly(hwnd);
}

const FakeWindow* FakeDesktop::find_quietly(Hwnd hwnd) const {
    if (hwnd == 0) return nullptr;
    for (const auto& w : windows_)
        if (w.hwnd == hwnd) return &w;
    return nullptr;
}

const FakeWindow* FakeDesktop::top_level_of(const FakeWindow* w) const {
    while (w && w->parent != 0) w = find(w->parent);
    return w;
}

Rect FakeDesktop::virtual_screen() const {
    if (monitors_.empty()) return {};
    Rect r = monitors_.front().rect;
    for (const auto& m : monitors_) {
        r.left = std::min(r.left, m.rect.left);
        r.top = std::min(r.top, m.rect.top);
        r.right = std::max(r.right, m.rect.right);
        r.bottom = std::max(r.bottom, m.rect.bottom);
    }
    return r;
}

Pixels FakeDesktop::compose(const Rect& r) const {
    Pixels out = solid_pixels(r.width(), r.height(), wallpaper_.r, wallpaper_.g, wallpaper_.b);
    for (const auto& w : windows_) {  // bottom first
        if (w.parent != 0 || !w.visible || w.minimized || (w.cloaked && *w.cloaked != 0)) continue;
        // A layered window at constant alpha 0 shows nothing of itself.
        if ((w.ex_style & WS_EX_LAYERED) != 0 && w.layered && (w.layered->flags & LWA_ALPHA) != 0 &&
            w.layered->alpha == 0)
            continue;
        const int ww = w.rect.width(), wh = w.rect.height();
        if (ww <= 0 || wh <= 0) continue;
        const Pixels own = (w.picture && w.picture->width == ww && w.picture->height == wh)
                               ? *w.picture
                               : solid_pixels(ww, wh, w.color.r, w.color.g, w.color.b);
        // Only the frame is painted: the invisible resize band between the window
        // rectangle and the frame bounds shows what lies below.
        const Rect shown = w.frame ? intersection(*w.frame, w.rect) : w.rect;
        blit(out, own, w.rect.left - r.left, w.rect.top - r.top,
             Rect{shown.left - w.rect.left, shown.top - w.rect.top, shown.right - w.rect.left,
                  shown.bottom - w.rect.top});
    }
    return out;
}

Hwnd FakeDesktop::top_level_at(Point pt) const {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (!it->visible || it->minimized) continue;
        if (contains(it->rect, pt)) return it->hwnd;
    }
    return 0;
}

std::uint64_t FakeDesktop::element_at(Point pt, std::optional<Hwnd> top) const {
    // The deepest element under the point; among equals the one added last.
    std::uint64_t best = 0;
    int best_depth = -1;
    for (const std::uint64_t id : element_order_) {
        const FakeElement& e = elements_.at(id);
        if (!contains(e.bounds, pt)) continue;
        if (top && e.window != 0) {
            const FakeWindow* w = top_level_of(find(e.window));
            if (!w || w->hwnd != *top) continue;
        }
        int depth = 0;
        for (std::uint64_t p = e.parent; p != 0 && elements_.count(p); p = elements_.at(p).parent) ++depth;
        if (depth >= best_depth) {
            best = id;
            best_depth = depth;
        }
    }
    return best;
}

// ---- WindowApi ---------------------------------------------------------------

std::vector<Hwnd> FakeDesktop::enum_windows() {
    std::lock_guard lock(mutex_);
    if (enum_fails_) throw Error("EnumWindows failed");
    std::vector<Hwnd> out;
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if (it->parent == 0) out.push_back(it->hwnd);
    return out;
}

bool FakeDesktop::is_window(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    return find(hwnd) != nullptr;
}

bool FakeDesktop::is_window_visible(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    return w && w->visible;
}

bool FakeDesktop::is_iconic(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    return w && w->minimized;
}

std::optional<Rect> FakeDesktop::get_window_rect(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w || w->rect_fails) return std::nullopt;
    return w->rect;
}

std::int64_t FakeDesktop::get_window_long(Hwnd hwnd, int index) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w) return 0;
    // Windows answers GetWindowLongW as a signed 32-bit LONG.
    if (index == GWL_STYLE) return static_cast<std::int32_t>(static_cast<std::uint32_t>(w->style));
    if (index == GWL_EXSTYLE) return static_cast<std::int32_t>(static_cast<std::uint32_t>(w->ex_style));
    return 0;
}

std::string FakeDesktop::get_class_name(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    return w ? w->class_name : std::string();
}

std::string FakeDesktop::get_window_text(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    return w ? w->title : std::string();
}

std::optional<std::string> FakeDesktop::send_get_text(Hwnd hwnd, unsigned) {
    std::unique_lock lock(mutex_);
    if (text_reads_held_) {
        ++text_reads_waiting_;
        text_gate_.wait(lock, [&] { return !text_reads_held_; });
        --text_reads_waiting_;
    }
    const FakeWindow* w = find(hwnd);
    if (w && w->text_throws) throw Error("WM_GETTEXT failed");
    if (!w || w->text_hangs) return std::nullopt;
    return w->message_text ? *w->message_text : w->title;
}

Pid FakeDesktop::get_window_thread_process_id(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find_quietly(hwnd);
    return w ? w->pid : 0;
}

Hwnd FakeDesktop::get_ancestor(Hwnd hwnd, unsigned flags) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w) return 0;
    if (flags == GA_PARENT) return w->parent;
    if (flags == GA_ROOT) return top_level_of(w)->hwnd;
    return top_level_of(w)->hwnd;
}

namespace {

// WindowFromPoint among `windows` (bottom first): the top one under the point, then
// its deepest child there.
Hwnd window_among(const std::vector<FakeWindow>& windows, Point pt) {
    Hwnd best = 0;
    for (auto it = windows.rbegin(); it != windows.rend() && best == 0; ++it)
        if (it->visible && !it->minimized && contains(it->rect, pt)) best = it->hwnd;
    if (best == 0) return 0;
    bool descended = true;
    while (descended) {
        descended = false;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->parent == best && it->visible && contains(it->rect, pt)) {
                best = it->hwnd;
                descended = true;
                break;
            }
        }
    }
    return best;
}

}  // namespace

Hwnd FakeDesktop::window_from_point(Point pt) {
    std::lock_guard lock(mutex_);
    if (point_lookup_fails_) throw Error("WindowFromPoint failed");
    return window_among(windows_, pt);
}

Hwnd FakeDesktop::window_from_point_at(Point pt, std::uint64_t moment) {
    std::lock_guard lock(mutex_);
    if (point_lookup_fails_) throw Error("WindowFromPoint failed");
    return window_among(windows_at(moment), pt);
}

Hwnd FakeDesktop::get_foreground_window() {
    std::lock_guard lock(mutex_);
    return find(foreground_) ? foreground_ : 0;
}

std::optional<LayeredAttributes> FakeDesktop::get_layered_window_attributes(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w) return std::nullopt;
    return w->layered;
}

std::optional<std::uint32_t> FakeDesktop::dwm_cloaked(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w) return std::nullopt;
    return w->cloaked;
}

std::optional<Rect> FakeDesktop::dwm_extended_frame_bounds(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w) return std::nullopt;
    return w->frame;
}

unsigned FakeDesktop::get_dpi_for_window(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    return w ? w->dpi : 0;
}

int FakeDesktop::get_system_metrics(int index) {
    std::lock_guard lock(mutex_);
    const Rect v = virtual_screen();
    switch (index) {
    case SM_XVIRTUALSCREEN: return v.left;
    case SM_YVIRTUALSCREEN: return v.top;
    case SM_CXVIRTUALSCREEN: return v.width();
    case SM_CYVIRTUALSCREEN: return v.height();
    default: return 0;
    }
}

Hmonitor FakeDesktop::monitor_from_window(Hwnd hwnd, unsigned) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w || monitors_.empty()) return 0;
    // The monitor with the largest overlap, else the nearest by centre distance.
    std::size_t best = 0;
    long long best_area = -1;
    long long best_dist = -1;
    const long long cx = (w->rect.left + w->rect.right) / 2, cy = (w->rect.top + w->rect.bottom) / 2;
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        const Rect& m = monitors_[i].rect;
        const long long iw = std::min(m.right, w->rect.right) - std::max(m.left, w->rect.left);
        const long long ih = std::min(m.bottom, w->rect.bottom) - std::max(m.top, w->rect.top);
        const long long area = (iw > 0 && ih > 0) ? iw * ih : 0;
        const long long dx = cx - (m.left + m.right) / 2, dy = cy - (m.top + m.bottom) / 2;
        const long long dist = dx * dx + dy * dy;
        if (area > best_area || (area == best_area && area == 0 && dist < best_dist)) {
            best = i;
            best_area = area;
            best_dist = dist;
        }
    }
    return best + 1;
}

Point FakeDesktop::get_dpi_for_monitor(Hmonitor monitor, int) {
    std::lock_guard lock(mutex_);
    if (monitor == 0 || monitor > monitors_.size()) throw Error("GetDpiForMonitor: E_INVALIDARG");
    const FakeMonitor& m = monitors_[monitor - 1];
    if (m.dpi_query_fails) throw Error("GetDpiForMonitor failed");
    return {static_cast<int>(m.dpi), static_cast<int>(m.dpi)};
}

// ---- DisplayApi ----------------------------------------------------------------

std::vector<MonitorInfo> FakeDesktop::enum_display_monitors() {
    std::lock_guard lock(mutex_);
    std::vector<MonitorInfo> out;
    int n = 1;
    for (const auto& m : monitors_) out.push_back({m.rect, m.primary, "\\\\.\\DISPLAY" + std::to_string(n++)});
    return out;
}

std::unique_ptr<ScreenGrabSession> FakeDesktop::open_grab_session() {
    return std::make_unique<FakeGrabSession>(shared_from_this());
}

// ---- PictureApi ----------------------------------------------------------------

std::optional<Pixels> FakeDesktop::print_window(Hwnd hwnd, int width, int height, unsigned) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (w && w->print_throws) throw Error("CreateCompatibleBitmap failed");
    if (width <= 0 || height <= 0) throw Error("CreateCompatibleBitmap of an empty size");
    if (!w || w->print_refuses) return std::nullopt;
    Pixels out = solid_pixels(width, height, 255, 255, 255);
    if (w->print_from_screen)
        blit(out, compose(w->rect), 0, 0);
    else if (w->picture)
        blit(out, *w->picture, 0, 0);
    else
        blit(out, solid_pixels(w->rect.width(), w->rect.height(), w->color.r, w->color.g, w->color.b), 0, 0);
    return out;
}

// ---- IconApi -------------------------------------------------------------------

Hicon FakeDesktop::send_get_icon(Hwnd hwnd, int type, unsigned) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w || w->icon_message_hangs) return 0;
    const auto it = w->message_icons.find(type);
    return it == w->message_icons.end() ? 0 : it->second;
}

Hicon FakeDesktop::get_class_icon(Hwnd hwnd, int index) {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(hwnd);
    if (!w) return 0;
    const auto it = w->class_icons.find(index);
    return it == w->class_icons.end() ? 0 : it->second;
}

std::optional<std::string> FakeDesktop::process_image_path(Pid pid) {
    std::lock_guard lock(mutex_);
    const auto it = executables_.find(pid);
    if (it == executables_.end()) return std::nullopt;
    return it->second;
}

std::pair<Hicon, Hicon> FakeDesktop::extract_icon_ex(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = executable_icons_.find(path);
    if (it == executable_icons_.end()) return {0, 0};
    // Every extraction hands out new icons the caller owns.
    auto copy = [&](Hicon src) -> Hicon {
        if (src == 0 || !icons_.count(src)) return 0;
        const Hicon h = next_icon_ += 2;
        icons_[h] = icons_.at(src);
        owned_alive_.insert(h);
        return h;
    };
    return {copy(it->second.first), copy(it->second.second)};
}

void FakeDesktop::destroy_icon(Hicon icon) {
    std::lock_guard lock(mutex_);
    destroyed_.insert(icon);
    owned_alive_.erase(icon);
}

std::optional<IconBitmaps> FakeDesktop::icon_bitmaps(Hicon icon) {
    std::lock_guard lock(mutex_);
    const auto it = icons_.find(icon);
    if (it == icons_.end() || destroyed_.count(icon)) return std::nullopt;
    return it->second;
}

// ---- HookApi -------------------------------------------------------------------

std::unique_ptr<MouseHook> FakeDesktop::install_mouse_hook(std::function<void(const MouseEvent&)> callback) {
    auto state = std::make_shared<HookState>();
    state->callback = std::move(callback);
    {
        std::lock_guard lock(mutex_);
        state->held = input_held_;
        hooks_.push_back(state);
    }
    std::thread thread([state] { state->run(); });
    return std::make_unique<FakeHook>(state, std::move(thread));
}

// ---- AutomationApi -------------------------------------------------------------

AutomationApi::ComJoin FakeDesktop::co_initialize() {
    std::lock_guard lock(mutex_);
    if (com_result_.must_uninitialize) ++com_balance_;
    return com_result_;
}

void FakeDesktop::co_uninitialize() {
    std::lock_guard lock(mutex_);
    --com_balance_;
}

std::unique_ptr<AutomationClient> FakeDesktop::create_client() {
    {
        std::lock_guard lock(mutex_);
        if (automation_throws_) throw Error("CoCreateInstance failed");
        if (!automation_available_) return nullptr;
    }
    return std::make_unique<FakeAutomationClient>(shared_from_this());
}

// ---- ShellApi ------------------------------------------------------------------

void FakeDesktop::set_app_user_model_id(const std::string& id) {
    std::lock_guard lock(mutex_);
    app_id_ = id;
}

void FakeDesktop::enable_dpi_awareness() {
    std::lock_guard lock(mutex_);
    dpi_aware_ = true;
}

Pid FakeDesktop::current_process_id() {
    std::lock_guard lock(mutex_);
    return own_pid_;
}

void FakeDesktop::open_with_default(const std::string& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
}

void FakeDesktop::open_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    folders_.push_back(path);
}

void FakeDesktop::show_in_file_manager(const std::string& path) {
    std::lock_guard lock(mutex_);
    selected_.push_back(path);
}

std::vector<Hkl> FakeDesktop::get_keyboard_layout_list() {
    std::lock_guard lock(mutex_);
    return layouts_;
}

bool FakeDesktop::post_input_lang_change_request(Hwnd hwnd, Hkl layout) {
    std::lock_guard lock(mutex_);
    lang_requests_.push_back({hwnd, layout});
    return true;
}

std::string FakeDesktop::fonts_folder() {
    std::lock_guard lock(mutex_);
    return fonts_folder_;
}

std::string FakeDesktop::font_path(const std::string& windows_file_name) {
    std::lock_guard lock(mutex_);
    // Unless a test names a folder, serve the machine's real stand-ins so reports can be built.
    if (fonts_folder_.empty()) return stand_in_font_path(windows_file_name);
    return fonts_folder_ + "/" + windows_file_name;
}

}  // namespace velmar::test
