#include "velmar/worker/capture_worker.h"

#include "velmar/actions/action_tracker.h"
#include "velmar/capture/capture.h"
#include "velmar/common/log.h"
#include "velmar/common/memory.h"
#include "velmar/common/text.h"
#include "velmar/recording/codecs.h"
#include "velmar/report/report.h"

#include <QFileInfo>
#include <QRect>
#include <QRegion>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>

namespace velmar {

std::optional<QPoint> to_frame(QPoint point, QPoint origin, QSize size) {
    // 64-bit so that far-apart points cannot overflow.
    const qint64 x = qint64(point.x()) - origin.x();
    const qint64 y = qint64(point.y()) - origin.y();
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height()) return std::nullopt;
    return QPoint(static_cast<int>(x), static_cast<int>(y));
}

// ----- capture worker -----

namespace {

const QString SCREEN_NOT_CAPTURED = QStringLiteral("No application window on screen");
const QString WINDOW_NOT_CAPTURED = QStringLiteral("Source unavailable: the window was closed or minimized");

bool is_action_trigger(const Settings& s) { return s.capture_trigger == CaptureTrigger::action; }

// Runs `body`, keeping any failure inside: the slot's boundary. Returns the failure's
// text, or nothing when the body ran to its end.
template <typename F>
std::optional<QString> contained(F&& body) noexcept {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        try {
            return exception_text();
        } catch (...) {
            return QString();
        }
    }
}

// Runs a save, keeping its failure inside as the store's error (a failure of another
// kind becomes one with its text).
template <typename F>
std::optional<SessionError> failed_save(F&& body) noexcept {
    try {
        body();
        return std::nullopt;
    } catch (const SessionError& e) {
        return e;
    } catch (...) {
        try {
            return SessionError(exception_text().toStdString());
        } catch (...) {
            return SessionError(std::string());
        }
    }
}

QString qtext(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A file or folder the store could not write, cause first: "Access is denied (session.json)",
// with the whole path when `whole_path`, else with the file's name. Other failures as they read.
QString cause_first(const SessionError& e, bool whole_path) {
    if (e.reason().empty()) return qtext(e.what());
    const QString path = text::shown_path(qtext(e.path()));
    const QString named = whole_path ? path : QFileInfo(path).fileName();
    return qtext(e.reason()) + QStringLiteral(" (") + named + QLatin1Char(')');
}

bool is_session_file(const SessionError& e) {
    return !e.reason().empty() && QFileInfo(qtext(e.path())).fileName() == QLatin1String(JSON_NAME);
}

// A source id as a monitor index: out-of-range ids pick the fallback monitor.
int monitor_index(qint64 id) {
    if (id < 0) return -1;
    return id > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(id);
}

// Velmar's own windows over a frame, in frame coordinates (both physical pixels). The
// rule goes by rectangles, not by what is visible: a window of another program that
// lies over one of them is left out with it, and so is a program's own picture there.
QRegion own_windows(const GrabbedFrame& got) {
    const QPoint o = got.origin;
    const auto edge = [](qint64 v) {
        return static_cast<int>(
            std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    const Rect frame{o.x(), o.y(), edge(qint64(o.x()) + got.frame.width()), edge(qint64(o.y()) + got.frame.height())};
    QRegion region;
    try {
        for (const Rect& r : process_window_rects(platform::shell().current_process_id(), frame))
            region += QRect(r.left - o.x(), r.top - o.y(), r.width(), r.height());
    } catch (const platform::Error& e) {
        // Without the list the whole frame is compared, as it would be without Velmar's windows.
        qCWarning(lc_recording) << "Velmar's own windows could not be listed:" << e.what();
        return {};
    }
    return region;
}

}  // namespace

QString source_kind_code(SourceKind kind) {
    return kind == SourceKind::screen ? QStringLiteral("screen") : QStringLiteral("window");
}

std::optional<SourceKind> source_kind_from_code(const QString& code) {
    if (code == QLatin1String("screen")) return SourceKind::screen;
    if (code == QLatin1String("window")) return SourceKind::window;
    return std::nullopt;
}

void register_worker_types() {
    qRegisterMetaType<SourceKind>("velmar::SourceKind");
    qRegisterMetaType<Settings>("velmar::Settings");
    qRegisterMetaType<SessionMeta>("velmar::SessionMeta");
    qRegisterMetaType<StepEdit>("velmar::StepEdit");
    qRegisterMetaType<QList<StepEdit>>("QList<velmar::StepEdit>");
    qRegisterMetaType<StepRecords>("velmar::StepRecords");
}

CaptureWorker::CaptureWorker() : QObject(nullptr) { register_worker_types(); }

CaptureWorker::~CaptureWorker() = default;

int CaptureWorker::timer_interval() const { return timer_ && timer_->isActive() ? timer_->interval() : -1; }

int CaptureWorker::step_count() const { return session_ ? static_cast<int>(session_->steps.size()) : 0; }

int CaptureWorker::period_ms() const {
    // Cut toward zero. A repaired record keeps tick_seconds within (0, 3600]; a value
    // that was never repaired must still not overflow the timer.
    const double ms = std::trunc(settings_.tick_seconds * 1000.0);
    if (!std::isfinite(ms) || ms < 0.0) return static_cast<int>(DEFAULT_TICK_SECONDS * 1000.0);
    // A period below one millisecond would be a 0 ms timer that grabs without pause.
    if (ms < 1.0) return 1;
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

std::optional<platform::Pid> CaptureWorker::target_pid() const {
    if (source_.is_screen()) return std::nullopt;
    const auto hwnd = static_cast<Hwnd>(source_.id);
    if (!window_exists(hwnd)) return std::nullopt;
    return window_pid(hwnd);
}

std::unique_ptr<ActionTracker> CaptureWorker::started_tracker() const {
    auto tracker = std::make_unique<ActionTracker>(target_pid());
    tracker->start();
    return tracker;
}

void CaptureWorker::drop_tracker() {
    if (!tracker_) return;
    std::unique_ptr<ActionTracker> tracker = std::move(tracker_);
    tracker->stop();
}

void CaptureWorker::close_grabber() {
    if (!grabber_) return;
    std::unique_ptr<ScreenGrabber> grabber = std::move(grabber_);
    grabber->close();
}

std::optional<GrabbedFrame> CaptureWorker::grab() {
    if (!grabber_) grabber_ = std::make_unique<ScreenGrabber>();
    GrabbedFrame got;
    if (source_.is_screen()) {
        const int index = monitor_index(source_.id);
        if (settings_.hide_desktop) {
            std::optional<PlacedImage> placed = grabber_->grab_windows_only(index,
                                                                            platform::shell().current_process_id());
            if (!placed) return std::nullopt;
            got.frame = std::move(placed->image);
            got.origin = placed->origin;
        } else {
            got.frame = grabber_->grab(index);
            if (got.frame.isNull()) return std::nullopt;
            got.origin = grabber_->monitor_origin(index);
        }
        got.title = foreground_window_title();
    } else {
        const auto hwnd = static_cast<Hwnd>(source_.id);
        if (!window_exists(hwnd)) return std::nullopt;
        std::optional<AppCapture> app = capture_app(hwnd);
        if (!app) return std::nullopt;
        got.frame = std::move(app->image);
        got.origin = app->origin;
        got.title = app->titles.isEmpty() ? QString() : app->titles.front();
    }
    return got;
}

QSize CaptureWorker::frame_size(const Step& step) const {
    if (!session_) return {0, 0};
    const QString path = session_->frame_path(step);
    if (path.isEmpty()) return {0, 0};
    // The PNG header alone gives the size; the pixels are not decoded.
    return png_frame_size(path);
}

std::vector<ActionEntry> CaptureWorker::take_entries() {
    std::vector<ActionEntry> entries = std::move(carried_);
    carried_.clear();
    if (tracker_) {
        const QList<ActionEntry> drained = tracker_->drain();
        entries.insert(entries.end(), drained.begin(), drained.end());
    }
    return entries;
}

namespace {

// A step's own texts besides its window title and lines: its time and its frame's name.
constexpr qsizetype STEP_NAME_TEXT = 19 + 40;

// How many of the leading `lines` a step holding `used` characters of text takes within
// `limit`; never fewer than `least` (a new step takes a line even when it alone is longer).
std::size_t lines_that_fit(const QStringList& lines, qsizetype used, qsizetype limit, std::size_t least) {
    std::size_t n = 0;
    for (const QString& line : lines) {
        used += line.size();
        if (used > limit) break;
        ++n;
    }
    return std::max(n, std::min(least, std::size_t(lines.size())));
}

// `text` cut to at most `limit` characters (UTF-16 units, as the load counts them), its
// end marked with "…" when cut; a pair of surrogates is never split.
QString within(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    if (limit <= 0) return QString();
    QString cut = text.left(limit - 1);
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut + QChar(0x2026);
}

// The longest window title a step keeps, as a part of its text bound: a window may be
// titled with up to a million characters, and its step must still open again.
qsizetype title_limit(qsizetype step_text) { return step_text / 4; }

// A recording's changes of one tick are written once, when the tick's save is done.
class DeferredSaves {
public:
    explicit DeferredSaves(Session& session) : session_(session) { session_.defer_saves(true); }
    ~DeferredSaves() { session_.defer_saves(false); }
    DeferredSaves(const DeferredSaves&) = delete;
    DeferredSaves& operator=(const DeferredSaves&) = delete;

private:
    Session& session_;
};

}  // namespace

std::size_t CaptureWorker::attach_to_step(const Step& target, const std::vector<ActionEntry>& entries) {
    const QStringList lines = format_actions(entries, target.window, target.actions.size() + 1);
    const std::size_t taken = lines_that_fit(lines, step_text_length(target), limits_.step_text, 0);
    if (taken == 0) return 0;
    const QSize size = frame_size(target);
    QList<QPoint> points;
    for (std::size_t i = 0; i < taken; ++i) {
        if (auto p = to_frame(entries[i].point, target.origin, size)) points.append(*p);
    }
    session_->append_actions(target.index, lines.mid(0, qsizetype(taken)));
    if (!points.isEmpty()) session_->append_clicks(target.index, points);
    return taken;
}

void CaptureWorker::add_steps(const QImage& frame, const QString& title, const QString& reason, QPoint origin,
                              std::vector<ActionEntry> entries) {
    const QString kept_title = within(title, title_limit(limits_.step_text));
    const qsizetype used = STEP_NAME_TEXT + reason.size() + kept_title.size();
    do {
        QStringList lines = format_actions(entries, title, 1);
        const std::size_t taken = lines_that_fit(lines, used, limits_.step_text, 1);
        // A line too long for any step by itself is cut to what a step can hold.
        if (taken == 1) lines[0] = within(lines[0], limits_.step_text - used);
        QList<QPoint> points;
        for (std::size_t i = 0; i < taken; ++i) {
            if (auto p = to_frame(entries[i].point, origin, frame.size())) points.append(*p);
        }
        try {
            session_->add_frame(frame, reason, QString(), kept_title, lines.mid(0, qsizetype(taken)), origin, points);
        } catch (...) {
            // No step took the entries meant for it: keep them for the next save.
            if (!entries.empty()) carried_ = std::move(entries);
            throw;
        }
        entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(taken));
    } while (!entries.empty());
}

void CaptureWorker::save(const QImage& frame, const QString& title, const QString& reason, QPoint origin,
                         bool fill_last) {
    if (!session_) return;
    std::vector<ActionEntry> entries = take_entries();
    const std::size_t before = session_->steps.size();
    bool attached = false;
    std::optional<SessionError> failure;
    {
        const DeferredSaves one_write(*session_);
        if (!entries.empty() && (fill_last || reason != QLatin1String("action")) && !session_->steps.empty()) {
            const Step target = session_->steps.back();
            const std::size_t taken = attach_to_step(target, entries);
            attached = taken > 0;
            // What the last step has no room for starts the new one.
            entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(taken));
        }
        failure = failed_save([&] { add_steps(frame, title, reason, origin, std::move(entries)); });
    }
    const bool added = session_->steps.size() > before;
    // A step that exists in memory is the last saved frame, even when the session
    // file could not be rewritten.
    if (added) detector_.set_reference(frame);
    if (added || attached) {
        std::optional<SessionError> write_failure = failed_save([&] { session_->save(); });
        // The frame's own failure says most about this save.
        if (!failure) failure = std::move(write_failure);
    }
    if (failure) throw *failure;
}

bool CaptureWorker::last_step_full() {
    // Measured only once some clicks have gathered (the tracker keeps them until then):
    // the save of the next frame splits any that do not fit all the same.
    constexpr int GATHERED = 32;
    if (!session_ || session_->steps.empty()) return false;
    if (carried_.empty() && (!tracker_ || tracker_->pending() < GATHERED)) return false;
    std::vector<ActionEntry> entries = take_entries();
    const Step& last = session_->steps.back();
    const QStringList lines = format_actions(entries, last.window, last.actions.size() + 1);
    carried_ = std::move(entries);
    return lines_that_fit(lines, step_text_length(last), limits_.step_text, 0) < std::size_t(lines.size());
}

void CaptureWorker::end_if_too_large() {
    if (!session_) return;
    if (session_->file_bytes() < limits_.file_bytes && session_->file_items() < limits_.file_items) return;
    qCWarning(lc_recording) << "Recording ended at" << session_->file_bytes() << "bytes," << session_->file_items()
                            << "values in the session file";
    Q_EMIT statusMessage(RECORDING_ENDED_TOO_LARGE, /*held=*/true);
    stop_session();
}

void CaptureWorker::start_session(const SessionMeta& meta, SourceKind source_kind, qint64 source_id,
                                  const Settings& settings) {
    if (session_) {
        Q_EMIT sessionStarted(false, QStringLiteral("Stop the running capture first"));
        return;
    }
    const std::optional<QString> failure = contained([&] {
        settings_ = settings;
        source_ = {source_kind, source_id};
        grabber_ = std::make_unique<ScreenGrabber>();
        const std::optional<GrabbedFrame> first = grab();
        if (!first && !source_.is_screen()) {
            Q_EMIT sessionStarted(false, QStringLiteral("Could not capture the selected window.\n"
                                                        "Make sure it is not minimized, then press Refresh."));
            return;
        }
        std::optional<Session> created;
        try {
            created = Session::create(settings_.out_dir, meta);
        } catch (const SessionError& e) {
            // The cause and the folder once, not the store's own "Cannot create …" again.
            Q_EMIT sessionStarted(false, QStringLiteral("Could not create session folder:\n") + cause_first(e, true));
            return;
        }
        // Everything below is kept only when the whole start succeeds.
        std::unique_ptr<ActionTracker> tracker;
        if (settings_.detect_actions || is_action_trigger(settings_)) tracker = started_tracker();
        detector_.reset();
        detector_.min_changed_pixels = settings_.min_changed_pixels;
        if (first) {
            created->add_frame(first->frame, QStringLiteral("start"), QString(),
                               within(first->title, title_limit(limits_.step_text)), {}, first->origin, {});
            detector_.set_reference(first->frame);
        }
        if (!timer_) {
            timer_ = new QTimer(this);
            connect(timer_, &QTimer::timeout, this, &CaptureWorker::tick);
        }
        timer_->start(period_ms());
        session_ = std::move(created);
        tracker_ = std::move(tracker);
        carried_.clear();
        save_failure_.clear();
        paused_ = false;
        Q_EMIT sessionStarted(true, QString());
        if (first) {
            Q_EMIT stepsChanged(1, QStringLiteral("initial frame saved"));
        } else {
            Q_EMIT stepsChanged(0, QStringLiteral("waiting for an application window"));
        }
    });
    if (failure) {
        if (timer_ && !session_) timer_->stop();
        Q_EMIT sessionStarted(false, QStringLiteral("Could not start the capture:\n") + *failure);
    }
}

void CaptureWorker::tick() {
    if (!session_ || paused_) return;
    const std::optional<QString> failure = contained([&] {
        detector_.min_changed_pixels = settings_.min_changed_pixels;
        std::optional<GrabbedFrame> got;
        if (const auto grab_failure = contained([&] { got = grab(); })) {
            Q_EMIT statusMessage(QStringLiteral("Could not capture a frame: ") + *grab_failure);
            return;
        }
        if (!got) {
            Q_EMIT statusMessage(source_.is_screen() ? SCREEN_NOT_CAPTURED : WINDOW_NOT_CAPTURED);
            return;
        }
        if (is_action_trigger(settings_)) {
            if (!tracker_ || (tracker_->pending() == 0 && carried_.empty())) {
                Q_EMIT stepsChanged(step_count(), steps_detail(QStringLiteral("waiting for an operator action")));
                return;
            }
            save_and_tell(*got, QStringLiteral("action"), QStringLiteral("operator action"),
                          QStringLiteral("Could not save the frame: "));
            return;
        }
        // Velmar's own pixels never make a step: every saved step rewrites its status line.
        // Whatever the source: a program that does not draw itself for PrintWindow is
        // pictured from the screen, Velmar's windows over it included.
        const qint64 changed = detector_.changed_pixels(got->frame, own_windows(*got));
        if (changed >= detector_.min_changed_pixels) {
            save_and_tell(*got, QStringLiteral("change"),
                          text::group_thousands(changed) + QStringLiteral(" pixels changed"),
                          QStringLiteral("Could not save the frame: "));
        } else if (last_step_full()) {
            // Clicks on a screen that hardly changes would grow the last step past what
            // opens again: the ones it has no room for start a step of the screen as it is.
            save_and_tell(*got, QStringLiteral("action"), QStringLiteral("operator action (the last step is full)"),
                          QStringLiteral("Could not save the frame: "), /*fill_last=*/true);
        } else {
            Q_EMIT stepsChanged(
                step_count(),
                steps_detail(QStringLiteral("no change (") + text::group_thousands(changed) + QStringLiteral(" of ") +
                             text::group_thousands(detector_.min_changed_pixels) + QStringLiteral(" pixels)")));
        }
    });
    if (failure) Q_EMIT statusMessage(QStringLiteral("Could not save the frame: ") + *failure);
    // Said after the tick's own answers, so that they do not hide it at once.
    if (tracker_ && tracker_->hook_reinstalled()) Q_EMIT statusMessage(QLatin1String(HOOK_REINSTALLED), /*held=*/true);
}

void CaptureWorker::manual_shot() {
    if (!session_) return;
    const std::optional<QString> failure = contained([&] {
        std::optional<GrabbedFrame> got;
        if (const auto grab_failure = contained([&] { got = grab(); })) {
            Q_EMIT statusMessage(QStringLiteral("Could not capture a frame: ") + *grab_failure);
            return;
        }
        if (!got) {
            Q_EMIT statusMessage(source_.is_screen() && settings_.hide_desktop
                                     ? QStringLiteral("Nothing to capture: no application window")
                                     : QStringLiteral("Could not capture a frame"));
            return;
        }
        save_and_tell(*got, QStringLiteral("manual"), QStringLiteral("manual snapshot"),
                      QStringLiteral("Could not save the snapshot: "));
    });
    if (failure) Q_EMIT statusMessage(QStringLiteral("Could not save the snapshot: ") + *failure);
}

void CaptureWorker::set_paused(bool paused) {
    paused_ = paused;
    if (tracker_) contained([&] { tracker_->set_paused(paused); });
    Q_EMIT statusMessage(paused ? QStringLiteral("Paused") : QStringLiteral("Capture resumed"));
}

void CaptureWorker::update_settings(const Settings& settings) {
    const std::optional<QString> failure = contained([&] {
        const bool detected_before = settings_.detect_actions;
        settings_ = settings;
        detector_.min_changed_pixels = settings_.min_changed_pixels;
        if (timer_ && timer_->isActive()) timer_->start(period_ms());
        if (!session_ || detected_before == settings_.detect_actions) return;
        if (settings_.detect_actions && !tracker_) {
            auto tracker = std::make_unique<ActionTracker>(target_pid());
            // Clicks made while the recording is paused must not count.
            if (paused_) tracker->set_paused(true);
            tracker->start();
            tracker_ = std::move(tracker);
        } else if (!settings_.detect_actions && tracker_ && !is_action_trigger(settings_)) {
            drop_tracker();
        }
    });
    if (failure) Q_EMIT statusMessage(QStringLiteral("Could not start action detection: ") + *failure);
}

void CaptureWorker::save_and_tell(const GrabbedFrame& got, const QString& reason, const QString& detail,
                                  const QString& failure_prefix, bool fill_last) {
    const int before = step_count();
    const std::optional<SessionError> failure = failed_save(
        [&] { save(got.frame, got.title, reason, got.origin, fill_last); });
    const auto end_if_needed = qScopeGuard([this] { end_if_too_large(); });
    // The status line is narrow: the cause comes first, the file's name after it.
    save_failure_ = failure ? cause_first(*failure, false) : QString();
    // A step that reached the session counts, even when its file could not be rewritten.
    if (!failure || step_count() != before) Q_EMIT stepsChanged(step_count(), steps_detail(detail));
    if (!failure) return;
    qCWarning(lc_recording) << "Save failed:" << failure->what();
    if (is_session_file(*failure)) {
        // The frame is on disk; only the list of steps could not be rewritten.
        Q_EMIT statusMessage(QStringLiteral("Could not save session.json: ") + qtext(failure->reason()));
    } else {
        Q_EMIT statusMessage(failure_prefix + save_failure_);
    }
}

QString CaptureWorker::steps_detail(const QString& detail) const {
    if (save_failure_.isEmpty()) return detail;
    return detail + QStringLiteral("  \u00b7  last save failed: ") + save_failure_;
}

void CaptureWorker::offer(const Session& session) {
    StepRecords records;
    records.reserve(static_cast<qsizetype>(session.steps.size()));
    for (const Step& step : session.steps) records.append(step.to_dict());
    // The header members the review shows and returns, in their order: a copy of all of
    // it could double what a session file of a huge header costs.
    SessionMeta header = SessionMeta::object();
    if (session.meta.is_object()) {
        for (const auto& [key, value] : session.meta.items()) {
            if (std::find(TITLE_PAGE_KEYS.begin(), TITLE_PAGE_KEYS.end(), key) != TITLE_PAGE_KEYS.end())
                header[key] = value;
        }
    }
    Q_EMIT reviewReady(session.directory, records, header);
}

void CaptureWorker::stop_session() {
    if (!session_) return;
    std::optional<QString> failure;
    auto note = [&failure](std::optional<QString> f) {
        if (f && !failure) failure = std::move(f);
    };
    if (timer_) timer_->stop();
    note(contained([&] {
        std::vector<ActionEntry> entries = take_entries();
        if (entries.empty() || session_->steps.empty()) return;  // nothing to attach them to
        // Written once, by finish() below.
        const DeferredSaves one_write(*session_);
        const Step last = session_->steps.back();
        entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(attach_to_step(last, entries)));
        if (entries.empty()) return;
        // The last step has no room for the rest: they start a step of the screen as it is
        // now, or of the last step's frame again when the source cannot be grabbed.
        std::optional<GrabbedFrame> got;
        contained([&] { got = grab(); });
        if (!got) got = GrabbedFrame{decode_png(session_->frame_path(last)), last.window, last.origin};
        add_steps(got->frame, got->title, QStringLiteral("action"), got->origin, std::move(entries));
    }));
    note(contained([&] { drop_tracker(); }));
    Session session = std::move(*session_);
    session_.reset();
    note(contained([&] { session.finish(); }));
    // Saved again only after the review, and then whole.
    session.release_layout();
    contained([&] { close_grabber(); });
    pending_ = std::move(session);
    if (failure) Q_EMIT statusMessage(QStringLiteral("Could not save the session file: ") + *failure);
    // The window waits for this answer: when the offer cannot be built, an empty one
    // still ends its wait (the frames stay on disk), and the reason follows.
    if (const auto offer_failure = contained([&] { offer(*pending_); })) {
        qCWarning(lc_recording) << "Review offered without steps:" << *offer_failure;
        contained([&] {
            Q_EMIT reviewReady(pending_->directory, StepRecords(), SessionMeta::object());
            Q_EMIT statusMessage(QStringLiteral("Could not prepare the review: ") + *offer_failure);
        });
    }
}

void CaptureWorker::open_session(const QString& directory) {
    if (session_) {
        Q_EMIT statusMessage(QStringLiteral("Stop the running capture first"));
        return;
    }
    contained([&] {
        const QString shown = text::shown_path(directory);
        std::optional<Session> loaded;
        if (const auto failure = contained([&] { loaded = Session::load(directory); })) {
            give_back_memory();  // what reading a large file took before it failed
            Q_EMIT sessionOpenFailed(shown + QStringLiteral("\n\nIt could not be read as a session: ") + *failure);
            return;
        }
        if (loaded->steps.empty()) {
            loaded.reset();
            give_back_memory();  // what reading the file took: its header may have been large
            Q_EMIT sessionOpenFailed(shown + QStringLiteral("\n\nThis session has no captured steps."));
            return;
        }
        pending_ = std::move(loaded);
        // The window waits for an answer: a review it cannot get is a failed opening.
        if (const auto failure = contained([&] { offer(*pending_); })) {
            pending_.reset();
            Q_EMIT sessionOpenFailed(shown + QStringLiteral("\n\nIt could not be read as a session: ") + *failure);
        }
    });
}

void CaptureWorker::generate_report(const QList<StepEdit>& selection, const SessionMeta& meta, bool compress) {
    if (!pending_) return;
    Session session = std::move(*pending_);
    pending_.reset();
    std::set<qint64> include;
    for (const StepEdit& edit : selection) include.insert(edit.index);
    const int count = static_cast<int>(include.size());
    QString path;
    std::optional<QString> save_failure;
    const std::optional<QString> failure = contained([&] {
        if (meta.is_object() && !meta.empty()) {
            if (!session.meta.is_object()) session.meta = SessionMeta::object();
            for (const auto& [key, value] : meta.items()) session.meta[key] = value;
        }
        for (const StepEdit& edit : selection) session.apply_edits(edit.index, edit.comment, edit.actions);
        for (Step& step : session.steps) step.included = include.count(step.index) > 0;
        save_failure = contained([&] { session.save(); });
        if (save_failure) return;
        path = report_path(session.meta, session.directory);
        path = build_pdf(session, path, settings_.page_orientation, include, compress);
    });
    if (save_failure) {
        keep_unsaved_review(std::move(session), count, *save_failure);
    } else if (failure) {
        Q_EMIT sessionFinished(text::shown_path(session.directory), count, *failure);
    } else {
        Q_EMIT sessionFinished(text::shown_path(path), count, QString());
    }
}

void CaptureWorker::keep_unsaved_review(Session session, int count, const QString& failure) {
    const QString folder = text::shown_path(session.directory);
    pending_ = std::move(session);
    Q_EMIT sessionFinished(folder, count, UNSAVED_REVIEW_PREFIX + failure + UNSAVED_REVIEW_KEPT);
    // Offered again with the edits, so that nothing needs typing twice.
    if (const auto offer_failure = contained([&] { offer(*pending_); })) {
        qCWarning(lc_recording) << "The kept review could not be offered again:" << *offer_failure;
    }
}

void CaptureWorker::discard_report() {
    if (!pending_) return;
    const QString folder = text::shown_path(pending_->directory);
    pending_.reset();
    give_back_memory();  // a long session leaves hundreds of MB behind otherwise
    Q_EMIT statusMessage(QStringLiteral("Report cancelled. Frames kept in ") + folder);
}

void CaptureWorker::shutdown() {
    if (timer_) timer_->stop();
    contained([&] { drop_tracker(); });
    contained([&] { close_grabber(); });
    carried_.clear();
}

}  // namespace velmar
