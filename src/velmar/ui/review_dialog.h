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
#include <QString>
#include <QStringList>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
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

// The thumbnail of one row: the frame file named by the record's "image" in the session
// folder, read once, decoded and scaled to fit THUMBNAIL_WIDTH × THUMBNAIL_HEIGHT with its
// aspect ratio kept (smaller pictures are enlarged). A null image when the file is
// missing or cannot be decoded. Safe on any thread. With `budget` (MiB shared by the
// threads that make thumbnails), what the frame holds in memory while it is decoded is
// taken from it first and given back after.
QImage load_thumbnail(const nlohmann::ordered_json& step, const QString& directory, QSemaphore* budget = nullptr);

// The MiB the threads making a review's thumbnails share: each holds its frame's file
// and, below SHRINK_ABOVE_PIXELS, its whole decoded picture while it works, so a session
// of huge frames would otherwise hold several GB at once. A frame that needs more than
// all of it is made alone.
inline constexpr int THUMBNAIL_MEMORY_MIB = 1024;

// One step of the review: include box, thumbnail, heading, window line and the
// editors of the action lines and the comment.
class StepRow : public QFrame {
    Q_OBJECT

public:
    // Loads its own thumbnail.
    StepRow(const nlohmann::ordered_json& step, const QString& directory, QWidget* parent = nullptr);
    // With the thumbnail load_thumbnail gave for this record (null: "no image").
    StepRow(const nlohmann::ordered_json& step, const QImage& thumbnail, QWidget* parent = nullptr);

    bool included() const;
    void set_included(bool value);
    // The edited lines, trimmed, blank ones dropped.
    QStringList actions() const;
    QString comment() const;
    StepEdit to_dict() const;

    qint64 index = 0;
    QCheckBox* check = nullptr;
    QPlainTextEdit* actions_edit = nullptr;
    QPlainTextEdit* comment_edit = nullptr;
};

}  // namespace detail

class ReviewDialog : public QDialog {
    Q_OBJECT

public:
    ReviewDialog(const QString& directory, const StepRecords& steps, const SessionMeta& meta = SessionMeta(),
                 QWidget* parent = nullptr);

    // StepEdit of every ticked row, in display order.
    QList<StepEdit> selection() const;
    // "object", "device", "operator", "note", each trimmed.
    SessionMeta meta() const;
    bool compress() const;
    QList<qint64> selected_indices() const;

    QList<detail::StepRow*> rows() const { return rows_; }

    QLineEdit* ed_object = nullptr;
    QLineEdit* ed_device = nullptr;
    QLineEdit* ed_operator = nullptr;
    QLineEdit* ed_note = nullptr;
    QLabel* summary = nullptr;
    QCheckBox* chk_compress = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* create = nullptr;

private:
    void set_all(bool value);
    void update_summary();

    QList<detail::StepRow*> rows_;
    // Ticked rows, kept up to date by every row's toggle: counting the rows at each
    // toggle made "Check all" quadratic (seconds of frozen window at 10,000 rows).
    qsizetype ticked_ = 0;
    bool setting_all_ = false;   // set_all refreshes the summary once, at its end
    QWidget* holder_ = nullptr;  // the step list, parent of the rows
};

}  // namespace velmar
