#pragma once
// Capture worker: runs a recording on its own thread (timer, grabs, change decisions,
// click attachment, the session file) and turns a stopped or reopened session into a
// report. It is driven only through queued signals; every request is answered by
// signals of its own.

#include "platform/platform.h"
#include "velmar/actions/action_entry.h"
#include "velmar/recording/change_detector.h"
#include "velmar/recording/session.h"
#include "velmar/recording/settings.h"

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace velmar {

class ActionTracker;
class ScreenGrabber;

// `point` (screen) relative to a frame whose top-left pixel lies at `origin`; no value
// when it falls outside the frame's `size`.
std::optional<QPoint> to_frame(QPoint point, QPoint origin, QSize size);

// The review's outcome for one ticked step.
struct StepEdit {
    qint64 index = 0;
    QString comment;
    QStringList actions;

    bool operator==(const StepEdit&) const = default;
};

// The step records of a review offer: Step::to_dict() of each step, in session order,
// each keeping its key order.
using StepRecords = QList<nlohmann::ordered_json>;

// What is recorded: kind screen with a monitor index (0: all monitors), or kind window
// with a top-level window handle.
enum class SourceKind { screen, window };

struct CaptureSource {
    SourceKind kind = SourceKind::screen;
    qint64 id = 1;

    bool is_screen() const { return kind == SourceKind::screen; }
};

// The kind as the remembered source ("screen:1", "window:<title>") spells it before the colon.
QString source_kind_code(SourceKind kind);
// The kind of such a text; none unless it is exactly "screen" or "window".
std::optional<SourceKind> source_kind_from_code(const QString& code);

// One grab of the source: the frame, the title stored with its step, and the screen
// position of its top-left pixel.
struct GrabbedFrame {
    QImage frame;
    QString title;
    QPoint origin;
};

// Said (held) when the system had stopped the click listener and the tracker started it
// again: clicks made in between were not seen.
inline constexpr char HOOK_REINSTALLED[] = "Click recording restarted; recent clicks may be missing";

// The error text of a report whose session file could not be saved: the prefix, the
// reason, then what became of the review's edits.
inline const QString UNSAVED_REVIEW_PREFIX = QStringLiteral(
    "The session file could not be saved, so no report was made.\n");
inline const QString UNSAVED_REVIEW_KEPT = QStringLiteral(
    "\n\nThe ticks, comments and note from the review are kept: the review opens again with them. "
    "Free some space (or make the session folder writable), then choose \"Create report\" again.");

// Said (held) when a recording ends by itself because its session file came near the
// largest one Velmar opens again; the review follows, as after Stop.
inline const QString RECORDING_ENDED_TOO_LARGE = QStringLiteral(
    "The recording was ended: its session file reached the largest size Velmar can open again. "
    "Every step is saved.");

// How far a running recording may grow: the text of one step, and its session file's
// bytes and values before it ends by itself. The defaults keep whatever it writes within
// what Session::load reads; tests set small ones.
struct RecordingLimits {
    qsizetype step_text = STEP_TEXT_LIMIT;
    std::size_t file_bytes = RECORDING_FILE_LIMIT;
    std::size_t file_items = RECORDING_FILE_ITEMS;
};

// Registers every type that crosses threads in the worker's signals and slots.
void register_worker_types();

class CaptureWorker : public QObject {
    Q_OBJECT

public:
    CaptureWorker();
    ~CaptureWorker() override;

    // Read-only views for whoever shares the worker's thread (tests, mostly).
    const std::optional<Session>& session() const { return session_; }
    const std::optional<Session>& pending() const { return pending_; }
    const ActionTracker* tracker() const { return tracker_.get(); }
    const ChangeDetector& detector() const { return detector_; }
    const Settings& settings() const { return settings_; }
    const CaptureSource& source() const { return source_; }
    bool paused() const { return paused_; }
    bool has_grabber() const { return grabber_ != nullptr; }
    // The tick period in ms, or -1 while the timer is stopped or not yet made.
    int timer_interval() const;
    void set_recording_limits(const RecordingLimits& limits) { limits_ = limits; }

Q_SIGNALS:
    // A one-line status text. A held one must stay readable: the window keeps it in
    // sight while the step texts of the next ticks come in (see MainWindow).
    void statusMessage(const QString& text, bool held = false);
    void stepsChanged(int count, const QString& detail);
    void sessionStarted(bool ok, const QString& error);
    void reviewReady(const QString& folder, const velmar::StepRecords& steps, const velmar::SessionMeta& meta);
    void sessionFinished(const QString& path, int count, const QString& error);
    void sessionOpenFailed(const QString& message);

public Q_SLOTS:
    void start_session(const velmar::SessionMeta& meta, velmar::SourceKind source_kind, qint64 source_id,
                       const velmar::Settings& settings);
    void tick();
    void manual_shot();
    void set_paused(bool paused);
    void update_settings(const velmar::Settings& settings);
    void stop_session();
    void open_session(const QString& directory);
    void generate_report(const QList<velmar::StepEdit>& selection,
                         const velmar::SessionMeta& meta = velmar::SessionMeta::object(), bool compress = false);
    void discard_report();
    void shutdown();

private:
    std::optional<GrabbedFrame> grab();
    // Saves the frame as a new step, with one write of the session file. The clicks
    // drained go to the last step, as far as its text bound allows, unless `reason` is
    // "action" (they belong to the new frame then) and not `fill_last`; the rest go to
    // the new step.
    void save(const QImage& frame, const QString& title, const QString& reason, QPoint origin = {0, 0},
              bool fill_last = false);
    QSize frame_size(const Step& step) const;
    // Adds the lines and click points of the leading entries that fit the step's text
    // bound to `target`, in memory while the session defers its saves; gives how many
    // entries it took.
    std::size_t attach_to_step(const Step& target, const std::vector<ActionEntry>& entries);
    // Adds the frame as a new step holding the entries' lines and points, and as many
    // more steps of the same frame as the entries need to stay within the text bound.
    // Throws the frame's failure, keeping the entries no step took for the next save.
    void add_steps(const QImage& frame, const QString& title, const QString& reason, QPoint origin,
                   std::vector<ActionEntry> entries);
    // True when the clicks waiting for the last step would take it past its text bound
    // (they are drained to tell, and kept for the next save).
    bool last_step_full();
    // Ends the recording as Stop does once its session file has come so near the load's
    // limits that more steps could make it one Velmar does not open again.
    void end_if_too_large();
    // Entries drained earlier that no save has taken yet, then what the tracker holds.
    std::vector<ActionEntry> take_entries();
    std::optional<platform::Pid> target_pid() const;
    std::unique_ptr<ActionTracker> started_tracker() const;
    void drop_tracker();
    void close_grabber();
    // Saves a frame and tells the window; see save_failure_.
    void save_and_tell(const GrabbedFrame& got, const QString& reason, const QString& detail,
                       const QString& failure_prefix, bool fill_last = false);
    // A step detail with the last save's failure after it while there is one.
    QString steps_detail(const QString& detail) const;
    void offer(const Session& session);
    // The session file could not be saved before a report: the report is not built, the
    // session stays pending with the review's edits in it, the window is told why, and
    // the review is offered again with those edits.
    void keep_unsaved_review(Session session, int count, const QString& failure);
    int step_count() const;
    int period_ms() const;

    std::optional<Session> session_;
    std::optional<Session> pending_;
    std::unique_ptr<ActionTracker> tracker_;
    ChangeDetector detector_;
    std::unique_ptr<ScreenGrabber> grabber_;
    Settings settings_;
    CaptureSource source_;
    QTimer* timer_ = nullptr;  // child of the worker, made by the first start
    bool paused_ = false;
    // Clicks drained by a save that failed before they reached the session: the next
    // save of the same recording takes them first.
    std::vector<ActionEntry> carried_;
    // Why the last save of the running recording failed; empty once a save succeeds. Every
    // step count sent meanwhile carries it, so the next tick does not hide the failure.
    QString save_failure_;
    RecordingLimits limits_;
};

}  // namespace velmar

Q_DECLARE_METATYPE(velmar::SessionMeta)
Q_DECLARE_METATYPE(velmar::SourceKind)
Q_DECLARE_METATYPE(velmar::StepEdit)
