#include "velmar/actions/action_tracker.h"

#include "platform/win_constants.h"
#include "velmar/actions/uia_client.h"
#include "velmar/common/log.h"
#include "velmar/common/text.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace velmar {

namespace {

using platform::Hwnd;
using platform::win::ES_PASSWORD;
using platform::win::GA_ROOT;
using platform::win::GWL_STYLE;
using namespace std::chrono_literals;

constexpr qsizetype TEXT_BUFFER_UNITS = 512;  // UTF-16 units, terminating null included
constexpr std::size_t QUEUE_CAPACITY = 256;
constexpr auto REPEAT_GAP = 800ms;
// How long stop() waits for the tracker's threads to let go of its state: far more
// than labelling one press takes, short enough for closing the program.
constexpr auto THREADS_END_WAIT = 2s;

// Elements of these types label a click at once when they have a name.
constexpr std::array<std::string_view, 17> INTERACTIVE_TYPES = {
    "Button",      "CheckBox", "ComboBox", "DataItem",    "Edit",    "HeaderItem", "Hyperlink", "ListItem", "MenuItem",
    "RadioButton", "Slider",   "Spinner",  "SplitButton", "TabItem", "Thumb",      "ToolBar",   "TreeItem"};
// Named elements of these types never label a click, except "Text".
constexpr std::array<std::string_view, 11> CONTAINER_TYPES = {"Custom", "Document", "Group",   "Image", "List",  "Pane",
                                                              "Table",  "Text",     "ToolTip", "Tree",  "Window"};
// Texts of auxiliary windows (input method, overlays, hidden helpers), lower case.
constexpr std::array<std::string_view, 8> JUNK_CONTROL_TEXTS = {
    "alternate owner",         "chrome legacy window", "default ime",           "hidden window", "ime",
    "intermediate d3d window", "msctfime ui",          "nvidia geforce overlay"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, const QString& s) {
    for (const std::string_view v : set)
        if (s == QLatin1String(v.data(), static_cast<qsizetype>(v.size()))) return true;
    return false;
}

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString element_label(const QString& type, const QString& name) {
    return type.isEmpty() ? quoted(name) : type + QLatin1Char(' ') + quoted(name);
}

QString button_name(platform::MouseButton b) {
    switch (b) {
    case platform::MouseButton::right: return QStringLiteral("right");
    case platform::MouseButton::middle: return QStringLiteral("middle");
    case platform::MouseButton::x1: return QStringLiteral("x1");
    case platform::MouseButton::x2: return QStringLiteral("x2");
    case platform::MouseButton::left: break;
    }
    return QStringLiteral("left");
}

// An edit control that hides what is typed: the system's Edit, a rich edit, or a
// framework's class built on them ("WindowsForms10.EDIT...", "TEdit"). Elsewhere the
// same style bit means something else (a button's text on its left).
bool is_password_edit(platform::WindowApi& windows, Hwnd hwnd) {
    if ((windows.get_window_long(hwnd, GWL_STYLE) & ES_PASSWORD) == 0) return false;
    return QString::fromStdString(windows.get_class_name(hwnd)).contains(QLatin1String("edit"), Qt::CaseInsensitive);
}

QString clock_text(const QTime& t) {
    return QStringLiteral("%1:%2:%3")
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

}  // namespace

// ---------------------------------------------------------------------------
// Click labelling

namespace detail {

QString trim(const QString& text) { return text::shorten(text::collapse_whitespace(text), MAX_TEXT); }

QString safe_window_text(platform::WindowApi& windows, Hwnd hwnd) {
    // A password field's contents never reach an action line (WM_GETTEXT hands them out).
    if (is_password_edit(windows, hwnd)) return {};
    const auto raw = windows.send_get_text(hwnd, TEXT_TIMEOUT_MS);
    if (!raw || raw->empty()) return {};
    QString t = QString::fromStdString(raw->substr(0, raw->find('\0')));
    // The message fills a fixed buffer: the first 511 units arrive, and a pair cut
    // in half loses its first half too.
    if (t.size() > TEXT_BUFFER_UNITS - 1) {
        t.truncate(TEXT_BUFFER_UNITS - 1);
        if (t.back().isHighSurrogate()) t.chop(1);
    }
    t = text::strip(t);
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}

QString win32_control_text(platform::WindowApi& windows, Hwnd hwnd, Hwnd root, const QString& window_title) {
    if (hwnd == 0 || hwnd == root) return {};
    const QString t = trim(safe_window_text(windows, hwnd));
    if (t.isEmpty() || one_of(JUNK_CONTROL_TEXTS, t.toLower())) return {};
    if (!window_title.isEmpty() && t == trim(window_title)) return {};
    return quoted(t);
}

UiaResolver::UiaResolver(std::shared_ptr<platform::AutomationApi> api) : api_(std::move(api)) {}

UiaResolver::~UiaResolver() {
    try {
        teardown();
    } catch (...) {}
}

bool UiaResolver::setup() {
    if (client_) return true;
    auto client = std::make_unique<UiaClient>(api_);
    if (!client->setup()) return false;  // the client gave back what it took
    client_ = std::move(client);
    return true;
}

QString UiaResolver::describe(int x, int y, std::uint64_t moment) {
    if (!client_) return {};
    UiaClient& c = *client_;
    // The element held is released on every way out, a failure included.
    struct Held {
        UiaClient& client;
        UiaClient::Element element;
        ~Held() {
            try {
                client.release(element);
            } catch (...) {}
        }
    } held{c, c.element_from_point(x, y, moment)};
    if (held.element == 0) return {};

    QString fallback;
    for (int examined = 1;; ++examined) {
        // A password field is named by its type alone: its name may repeat what it hides.
        const bool secret = c.is_password(held.element);
        const QString name = secret ? QString() : trim(c.name(held.element));
        const QString type = c.control_type_name(held.element);
        if (secret && !type.isEmpty()) return type;
        if (!name.isEmpty()) {
            if (one_of(INTERACTIVE_TYPES, type)) return element_label(type, name);
            if (fallback.isEmpty() && (!one_of(CONTAINER_TYPES, type) || type == QLatin1String("Text")))
                fallback = element_label(type, name);
        }
        if (examined >= ANCESTOR_LIMIT) break;
        const UiaClient::Element parent = c.parent(held.element);
        if (parent == 0) break;
        c.release(std::exchange(held.element, parent));
    }
    return fallback;
}

void UiaResolver::teardown() {
    if (!client_) return;
    client_->teardown();
    client_.reset();
}

}  // namespace detail

QString safe_window_text(Hwnd hwnd) { return detail::safe_window_text(platform::windows(), hwnd); }

// ---------------------------------------------------------------------------
// The tracker

struct ActionTracker::PendingClick {
    QDateTime when;                            // local time of the press
    std::chrono::steady_clock::time_point at;  // the same moment, for the repeat gap
    int x = 0;
    int y = 0;
    Hwnd hwnd = 0;
    Hwnd root = 0;
    QString btn;
    std::uint64_t moment = 0;  // the hook's name for the moment of the press
};

namespace {

// Bounded first-in first-out queue: puts never wait, takes do. An empty item is
// the end marker.
template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
    bool try_put(std::optional<T> item) {
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= capacity_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }
    std::optional<T> take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty(); });
        std::optional<T> item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::optional<T>> items_;
};

}  // namespace

// Counts the holds of the tracker's threads on its state. A thread lets go of the
// state before its hold, so once the count is zero none of them touches anything of
// Velmar's: a process that ends while such a thread runs may crash in it.
class ActionTracker::Holders : public std::enable_shared_from_this<Holders> {
public:
    // One thread's hold, released when its last copy is dropped.
    std::shared_ptr<void> hold() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) { self->release(); });
    }
    // True once every hold was released, false when `limit` passed first.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return released_.wait_for(lock, limit, [&] { return count_ == 0; });
    }

private:
    void release() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) released_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable released_;
    int count_ = 0;
};

// What one of the tracker's threads keeps: the state, dropped before the hold.
struct ActionTracker::ThreadHold {
    std::shared_ptr<void> hold;
    std::shared_ptr<Shared> shared;
};

struct ActionTracker::Shared {
    // A copy of the platform backend: the threads keep using the desktop they
    // started on, and it stays alive as long as they do.
    platform::Backend backend;
    std::optional<platform::Pid> target_pid;
    platform::Pid own_pid = 0;
    Clock clock;
    std::atomic<bool> paused{false};
    std::atomic<bool> stop{false};
    BoundedQueue<PendingClick> queue{QUEUE_CAPACITY};

    std::mutex lock;  // guards the three below
    QList<ActionEntry> buffer;
    QString last_action;
    std::optional<std::chrono::steady_clock::time_point> last_action_at;
};

ActionTracker::ActionTracker(std::optional<platform::Pid> target_pid, Clock clock)
    : shared_(std::make_shared<Shared>()), holders_(std::make_shared<Holders>()) {
    shared_->backend = platform::installed();
    shared_->target_pid = target_pid;
    shared_->own_pid = shared_->backend.shell->current_process_id();
    if (!clock.monotonic) clock.monotonic = [] { return std::chrono::steady_clock::now(); };
    if (!clock.local) clock.local = [] { return QDateTime::currentDateTime(); };
    shared_->clock = std::move(clock);
}

ActionTracker::~ActionTracker() {
    try {
        if (listener_ || resolver_.joinable()) stop();
    } catch (...) {}
    // A resolver that ended neither in stop() nor since is left to end by itself.
    if (resolver_.joinable()) resolver_.detach();
}

void ActionTracker::start() {
    if (started_) return;
    started_ = true;
    shared_->stop = false;
    resolver_ = std::thread(&ActionTracker::resolve_loop, ThreadHold{holders_->hold(), shared_});
    try {
        listener_ = shared_->backend.hooks->install_mouse_hook(
            [held = ThreadHold{holders_->hold(), shared_}](const platform::MouseEvent& e) {
                on_click(*held.shared, e);
            });
    } catch (...) {
        // No hook: let the resolver thread end rather than wait for ever.
        shared_->stop = true;
        shared_->queue.try_put(std::nullopt);
        throw;
    }
}

void ActionTracker::stop() {
    if (listener_) {
        listener_->stop();
        listener_.reset();
    }
    shared_->stop = true;
    shared_->queue.try_put(std::nullopt);  // left out when the queue is full
    if (!holders_->wait_for(THREADS_END_WAIT)) {
        qCWarning(lc_actions) << "The click tracker's threads did not end in time; they end by themselves";
        if (resolver_.joinable()) resolver_.detach();
        return;
    }
    // Past its hold the resolver has nothing left to wait for: it ends at once, and a
    // process that exits next never has it running through its teardown.
    if (resolver_.joinable()) resolver_.join();
}

void ActionTracker::set_paused(bool paused) {
    shared_->paused = paused;
    if (paused) drain();
}

int ActionTracker::pending() const {
    std::lock_guard lock(shared_->lock);
    return static_cast<int>(shared_->buffer.size());
}

QList<ActionEntry> ActionTracker::drain() {
    QList<ActionEntry> out;
    std::lock_guard lock(shared_->lock);
    out.swap(shared_->buffer);
    return out;
}

bool ActionTracker::hook_reinstalled() {
    const int n = listener_ ? listener_->reinstalls() : 0;
    if (n <= reported_reinstalls_) return false;
    reported_reinstalls_ = n;
    return true;
}

std::optional<platform::Pid> ActionTracker::target_pid() const { return shared_->target_pid; }

// On the hook's thread, for every press and release: three quick window queries
// and a put that never waits.
void ActionTracker::on_click(Shared& s, const platform::MouseEvent& event) noexcept {
    try {
        if (!event.pressed || s.paused) return;
        platform::WindowApi& windows = *s.backend.windows;
        const int x = event.point.x;
        const int y = event.point.y;
        // The window as it stood at the press: the program may already have closed the
        // popup pressed on, or opened one over the point, when the hook hears of it.
        const Hwnd hwnd = windows.window_from_point_at(event.point, event.moment);
        if (hwnd == 0) {
            qCWarning(lc_actions).nospace()
                << "Click dropped: no window was at " << x << ", " << y << " when it was pressed";
            return;
        }
        const platform::Pid pid = windows.get_window_thread_process_id(hwnd);
        if (pid == s.own_pid) {
            qCDebug(lc_actions).nospace() << "Press at " << x << ", " << y << " left out: a window of Velmar's own";
            return;
        }
        if (s.target_pid && *s.target_pid != pid) {
            qCDebug(lc_actions).nospace()
                << "Press at " << x << ", " << y << " left out: its window belongs to "
                << (pid != 0 ? "another program" : "no known program") << ", not the recorded one";
            return;
        }
        const Hwnd root = windows.get_ancestor(hwnd, GA_ROOT);
        PendingClick click{s.clock.local(),           s.clock.monotonic(), x, y, hwnd, root,
                           button_name(event.button), event.moment};
        if (!s.queue.try_put(std::move(click))) qCWarning(lc_actions) << "Click dropped: the queue is full";
    } catch (...) {
        // A failing lookup ignores the press; nothing may leave the hook callback.
        qCWarning(lc_actions) << "Click dropped: its window lookup failed:" << exception_text();
    }
}

void ActionTracker::resolve_loop(ThreadHold held) noexcept {
    Shared* const s = held.shared.get();
    try {
        detail::UiaResolver uia(s->backend.automation);
        try {
            if (!uia.setup()) qCWarning(lc_actions) << "No UI Automation: clicks are named from window texts";
        } catch (...) {
            // Without UI Automation the window texts still name the clicks.
            qCWarning(lc_actions) << "UI Automation failed, clicks are named from window texts:" << exception_text();
        }
        while (!s->stop) {
            const std::optional<PendingClick> item = s->queue.take();
            if (!item) break;
            try {
                record(*s, *item, uia);
            } catch (...) {
                // That press is dropped; the next one is labelled as usual.
                qCWarning(lc_actions) << "Click dropped: its label lookup failed:" << exception_text();
            }
        }
        uia.teardown();
    } catch (...) {}
    // The state first, then the hold that stop() waits for.
    held.shared.reset();
    held.hold.reset();
}

void ActionTracker::record(Shared& s, const PendingClick& click, detail::UiaResolver& uia) {
    platform::WindowApi& windows = *s.backend.windows;
    const QString title = click.root != 0 ? detail::safe_window_text(windows, click.root) : QString();
    QString control = uia.describe(click.x, click.y, click.moment);
    if (control.isEmpty()) control = detail::win32_control_text(windows, click.hwnd, click.root, title);
    const QString prefix = click.btn == QLatin1String("left") ? QString() : click.btn + QLatin1Char(' ');
    const QString label = !control.isEmpty() ? prefix + control : text::strip(prefix + QStringLiteral("click"));
    ActionEntry entry{clock_text(click.when.time()), label, detail::trim(title), QPoint(click.x, click.y)};

    std::lock_guard lock(s.lock);
    const bool repeat = label == s.last_action && s.last_action_at && click.at - *s.last_action_at < REPEAT_GAP &&
                        !s.buffer.isEmpty() && s.buffer.back().point == entry.point;
    s.last_action_at = click.at;
    if (repeat) return;
    s.last_action = label;
    s.buffer.push_back(std::move(entry));
}

}  // namespace velmar
