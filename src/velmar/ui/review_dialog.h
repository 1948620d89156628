#pragma once
// The review dialog: between a stopped or reopened session and its report the
// operator edits the title page, ticks the steps to keep and corrects each step's
// actions and comment.

#include "velmar/recording/session.h"
#include "velmar/worker/capture_worker.h"

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QInputMethodEvent;
class QKeyEvent;
class QLineEdit;
class QMimeData;
class QPushButton;
class QSemaphore;

namespace velmar {

namespace detail {

inline constexpr int THUMBNAIL_WIDTH = 240;
inline constexpr int THUMBNAIL_HEIGHT = 150;
inline constexpr int ACTIONS_HEIGHT = 74;
inline constexpr int COMMENT_HEIGHT = 56;

// White space collapsed to single blanks and trimmed; longer than `limit` code
// points: the first limit-1 followed by "…".
QString elide(const QString& text, int limit);

// The lines of an actions editor's text as a step keeps them: trimmed, blank ones dropped.
QStringList action_lines(const QString& text);

// The thumbnail of the frame file `image_name` in the session folder, read once,
// decoded and scaled to fit THUMBNAIL_WIDTH × THUMBNAIL_HEIGHT with its aspect ratio
// kept (smaller pictures are enlarged). A null image when the file is missing or cannot
// be decoded. Safe on any thread. With `budget` (MiB shared by the threads that make
// thumbnails), what the frame holds in memory while it is decoded is taken from it
// first and given back after.
QImage load_thumbnail(const QString& image_name, const QString& directory, QSemaphore* budget = nullptr);
// The same for the frame a step record names under "image".
QImage load_thumbnail(const nlohmann::ordered_json& step, const QString& directory, QSemaphore* budget = nullptr);

// The MiB the threads making a review's thumbnails share: each holds its frame's file
// and, below SHRINK_ABOVE_PIXELS, its whole decoded picture while it works, so a session
// of huge frames would otherwise hold several GB at once. A frame that needs more than
// all of it is made alone.
inline constexpr int THUMBNAIL_MEMORY_MIB = 1024;

// The MiB of finished thumbnails a review keeps, by frame file, the least recently shown
// dropped first: a file named by many steps is decoded once, and a review of tens of
// thousands of frames does not keep them all.
inline constexpr int THUMBNAIL_CACHE_MIB = 256;

// The most characters the review's editors take by typing, pasting or dropping, where
// they still edit smoothly; a text they are given longer than that stays whole and only
// does not grow. A step's comment (every character) and its action lines (their
// characters, the line breaks between them not counted) stay within these and together
// within what the step's other texts leave of STEP_TEXT_LIMIT, so a step edited to its
// limits is still read back.
inline constexpr qsizetype COMMENT_LIMIT = 8 * 1024;
inline constexpr qsizetype ACTION_LINES_LIMIT = 16 * 1024;
// The same for a title-page value.
inline constexpr qsizetype TITLE_VALUE_LIMIT = 4 * 1024;
static_assert(COMMENT_LIMIT + ACTION_LINES_LIMIT < STEP_TEXT_LIMIT);
static_assert(TITLE_VALUE_LIMIT <= HEADER_TEXT_LIMIT);

// A step's text editor that stops taking text at its limit and says so.
class LimitedTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LimitedTextEdit(bool count_line_breaks, QWidget* parent = nullptr);

    // Most characters typing, pasting or dropping brings it to; a longer text already in
    // it stays and may only shrink.
    void set_limit(qsizetype limit);
    qsizetype limit() const { return limit_; }
    // Its characters as the limit counts them.
    qsizetype length() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    qsizetype counted(const QString& text) const;
    // Characters that may still come in place of the selection.
    qsizetype room() const;
    // The longest start of `text` that fits in `room` characters.
    QString fitting(const QString& text, qsizetype room) const;
    void tell_full();

    bool count_line_breaks_;
    qsizetype limit_ = 0;
};

// One step of the review: include box, thumbnail, heading, window line and the
// editors of the action lines and the comment.
class StepRow : public QFrame {
    Q_OBJECT

public:
    // An empty row; show_record fills it.
    explicit StepRow(QWidget* parent = nullptr);
    // Loads its own thumbnail.
    StepRow(const nlohmann::ordered_json& step, const QString& directory, QWidget* parent = nullptr);
    // With the thumbnail load_thumbnail gave for this record (null: "no image").
    StepRow(const nlohmann::ordered_json& step, const QImage& thumbnail, QWidget* parent = nullptr);

    // Tick, heading, window line and editors from the record, and the editors' limits
    // from what the record holds; the thumbnail stays.
    void show_record(const nlohmann::ordered_json& step);
    // The picture, or "no image" for a null one.
    void show_thumbnail(const QImage& thumbnail);
    // An empty box while the picture is being made.
    void show_thumbnail_pending();

    bool included() const;
    void set_included(bool value);
    // The edited lines, trimmed, blank ones dropped.
    QStringList actions() const;
    QString comment() const;
    StepEdit to_dict() const;

    qint64 index = 0;
    QCheckBox* check = nullptr;
    LimitedTextEdit* actions_edit = nullptr;
    LimitedTextEdit* comment_edit = nullptr;

private:
    QLabel* thumb_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* window_ = nullptr;
};

}  // namespace detail

// The step list holds what the operator chose for every step (tick, edited texts) apart
// from widgets: a row has widgets only while it is in view, so a review of hundreds of
// thousands of steps opens at once, and each thumbnail is made when its row first shows.
class ReviewDialog : public QDialog {
    Q_OBJECT

public:
    ReviewDialog(const QString& directory, const StepRecords& steps, const SessionMeta& meta = SessionMeta(),
                 QWidget* parent = nullptr);
    ~ReviewDialog() override;

    // StepEdit of every ticked row, in display order.
    QList<StepEdit> selection() const;
    // "object", "device", "operator", "note", each trimmed.
    SessionMeta meta() const;
    bool compress() const;
    QList<qint64> selected_indices() const;

    // One row per step record, in their order.
    qsizetype row_count() const;
    // Scrolls row `i` into view and gives the widgets that show it; none past the rows.
    detail::StepRow* row_widget(qsizetype i);
    // Thumbnails being made or waiting for a thread.
    int thumbnails_pending() const;
    // Frame files decoded so far for this review.
    int thumbnails_decoded() const;

    QLineEdit* ed_object = nullptr;
    QLineEdit* ed_device = nullptr;
    QLineEdit* ed_operator = nullptr;
    QLineEdit* ed_note = nullptr;
    QLabel* summary = nullptr;
    QCheckBox* chk_compress = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* create = nullptr;

private:
    struct Rows;

    void set_all(bool value);
    void update_summary();

    std::unique_ptr<Rows> rows_;
};

}  // namespace velmar
