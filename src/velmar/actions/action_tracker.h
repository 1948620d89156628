#pragma once
// Operator action tracking: a global mouse hook keeps the presses on other
// programs' windows, a resolver thread names what was clicked (UI Automation
// first, the clicked window's own text second), and the capture worker drains
// the resulting entries.

#include "platform/platform.h"
#include "velmar/actions/action_entry.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace velmar {

class UiaClient;
namespace detail {
class UiaResolver;
}

// A window's text read by message (each message bounded by a short time-out), on
// one line: white space removed at both ends, line feeds turned into blanks.
// "" when the window is gone, hung, slow or has no text, and for a password edit,
// whose text is never read.
QString safe_window_text(platform::Hwnd hwnd);

// Records the operator's clicks while a recording runs. Every public operation
// belongs to one thread (the capture worker's). The hook's listener thread and the
// resolver thread share the tracker's state through a shared pointer; stop() waits,
// bounded, until both have let go of it, and a thread stuck longer outlives the tracker.
class ActionTracker {
public:
    // Where press times come from. The repeat gap is measured on `monotonic`;
    // `local` gives the time of day written into the entry.
    struct Clock {
        std::function<std::chrono::steady_clock::time_point()> monotonic;
        std::function<QDateTime()> local;
    };

    // `target_pid`: the one process whose clicks count; none: every process but
    // Velmar's own. No thread runs and no hook is installed yet.
    explicit ActionTracker(std::optional<platform::Pid> target_pid = std::nullopt, Clock clock = {});
    // Stops a tracker that is still running.
    ~ActionTracker();
    ActionTracker(const ActionTracker&) = delete;
    ActionTracker& operator=(const ActionTracker&) = delete;

    // Starts the resolver thread, then the mouse hook. A tracker starts once: a
    // second call, also one after stop(), does nothing.
    void start();
    // Unhooks, tells the resolver to end after at most one more press, and waits up to
    // two seconds for both threads to let go of the tracker's state (a label lookup may
    // hang longer). Neither hands out nor clears the entries.
    void stop();
    // Presses made while paused are not recorded; pausing discards the buffered
    // entries (presses already queued are still recorded).
    void set_paused(bool paused);
    // The number of buffered entries.
    int pending() const;
    // Every buffered entry, oldest first; each comes out once.
    QList<ActionEntry> drain();
    // True once after the mouse hook had to be installed again because the system had
    // removed it (presses were lost in between).
    bool hook_reinstalled();

    std::optional<platform::Pid> target_pid() const;

private:
    struct Shared;        // the state the tracker's threads hold on to
    struct PendingClick;  // one kept press on its way to the resolver
    class Holders;        // counts the threads' holds on the state
    struct ThreadHold;    // one thread's hold and its state

    static void on_click(Shared& s, const platform::MouseEvent& event) noexcept;
    static void resolve_loop(ThreadHold held) noexcept;
    static void record(Shared& s, const PendingClick& click, detail::UiaResolver& uia);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Holders> holders_;
    std::thread resolver_;
    std::unique_ptr<platform::MouseHook> listener_;
    bool started_ = false;
    int reported_reinstalls_ = 0;
};

// Internal pieces of the click labelling, visible for tests.
namespace detail {

inline constexpr int MAX_TEXT = 60;               // longest trimmed text, in characters
inline constexpr unsigned TEXT_TIMEOUT_MS = 120;  // per window-text message
inline constexpr int ANCESTOR_LIMIT = 4;          // the element at the point and three ancestors

// White space folded to single blanks, none at the ends; longer than MAX_TEXT
// characters: the first 59 and "…".
QString trim(const QString& text);

QString safe_window_text(platform::WindowApi& windows, platform::Hwnd hwnd);

// The clicked child window's own text as a quoted label; "" for the top-level
// window itself, no text, an auxiliary window or the window title again.
QString win32_control_text(platform::WindowApi& windows, platform::Hwnd hwnd, platform::Hwnd root,
                           const QString& window_title);

// The UI Automation side of the labelling; lives and dies on one thread.
class UiaResolver {
public:
    explicit UiaResolver(std::shared_ptr<platform::AutomationApi> api = {});
    ~UiaResolver();
    UiaResolver(const UiaResolver&) = delete;
    UiaResolver& operator=(const UiaResolver&) = delete;

    // Sets up a UI Automation client on the calling thread; true when it is ready.
    // A second call keeps the client it has.
    bool setup();
    // `Type "Name"` (or `"Name"`) of the control at a screen point: the first named
    // interactive element among the element there and its three nearest ancestors,
    // else the first named element that is no container; "" when nothing qualifies
    // or without a client. `moment` names the press (MouseEvent::moment): a popup
    // shown after it does not count. An exception of the client passes through after
    // the element held was released.
    QString describe(int x, int y, std::uint64_t moment = 0);
    void teardown();

private:
    std::shared_ptr<platform::AutomationApi> api_;
    std::unique_ptr<UiaClient> client_;
};

}  // namespace detail

}  // namespace velmar
