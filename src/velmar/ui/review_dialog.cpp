#include "velmar/ui/review_dialog.h"

#include "velmar/common/log.h"
#include "velmar/common/parallel.h"
#include "velmar/common/text.h"
#include "velmar/recording/codecs.h"
#include "velmar/recording/session.h"
#include "velmar/report/texts.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMutex>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace velmar {

namespace {

using Json = nlohmann::ordered_json;

// A record's text value; empty when missing.
QString text_at(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end()) return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : report::detail::json_text(*it);
}

// Whether a record's value shows as a non-empty text; cheaper than text_at for a text.
bool has_text(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    if (it == record.end()) return false;
    return it->is_string() ? !it->get_ref<const std::string&>().empty() : !text_at(record, key).isEmpty();
}

// The value's truth the way stored flags have always been read: false, null, 0, "",
// [] and {} are false.
bool truth(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
    default: return true;
    }
}

qint64 record_index(const Json& step) {
    if (step.is_object() && step.contains("index") && step["index"].is_number()) return step["index"].get<qint64>();
    return 0;
}

bool record_included(const Json& step) {
    return !step.is_object() || !step.contains("included") || truth(step["included"]);
}

// The record's action lines as its editor shows them.
QString record_actions_text(const Json& step) {
    QStringList lines;
    if (step.is_object() && step.contains("actions") && step["actions"].is_array()) {
        for (const Json& line : step["actions"]) {
            lines << (line.is_string() ? QString::fromStdString(line.get<std::string>())
                                       : report::detail::json_text(line));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// What decoding the frame at `path` for its thumbnail holds in memory, in MiB (at least
// 1, at most the whole budget): the file, and the whole picture where it is not shrunk
// while it is decoded.
int thumbnail_cost_mib(const QString& path) {
    const QSize size = png_frame_size(path);
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 bytes = QFileInfo(path).size() + (pixels <= SHRINK_ABOVE_PIXELS ? pixels * 4 : 0);
    return int(std::clamp<qint64>((bytes + (qint64(1) << 20) - 1) >> 20, 1, detail::THUMBNAIL_MEMORY_MIB));
}

// Plain text always: labels here show window titles from any program.
QLabel* grey_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #555;"));
    return label;
}

// The threads that make thumbnails, for every review: a closed review does not wait for
// the frame still being decoded.
QThreadPool& thumbnail_threads() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(frame_threads());
        return p;
    }();
    return *pool;
}

bool is_block_break(QChar c) { return c == QLatin1Char('\n') || c == QChar(QChar::ParagraphSeparator); }

// The text that tells the limit, for a tooltip or a refusal.
QString limit_text(qsizetype limit) { return QStringLiteral("Holds at most %1 characters.").arg(limit); }

// Shows that `editor` took no more text: a short note beside it.
void say_full(QWidget* editor, qsizetype limit) {
    QToolTip::showText(editor->mapToGlobal(QPoint(0, editor->height())), QStringLiteral("Full. ") + limit_text(limit),
                       editor);
}

}  // namespace

namespace detail {

QString elide(const QString& text, int limit) { return text::shorten(text::collapse_whitespace(text), limit); }

QStringList action_lines(const QString& text) {
    QStringList result;
    for (const QString& line : text::split_lines(text)) {
        const QString trimmed = text::strip(line);
        if (!trimmed.isEmpty()) result << trimmed;
    }
    return result;
}

QImage load_thumbnail(const QString& image_name, const QString& directory, QSemaphore* budget) {
    // Only a bare file name inside the session folder, and only as PNG: a session folder
    // comes from outside, and its file may name any file, a pipe or a network path.
    if (!is_bare_file_name(image_name)) return {};
    const QString picture_path = QDir(directory).filePath(image_name);
    if (!QFileInfo::exists(picture_path)) return {};
    const int cost = budget ? thumbnail_cost_mib(picture_path) : 0;
    if (budget) budget->acquire(cost);
    const auto give_back = qScopeGuard([&] {
        if (budget) budget->release(cost);
    });
    QImage picture;
    try {
        // Shrunk while decoding: a frame of a large desktop costs little memory here.
        picture = decode_png(picture_path, QSize(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT));
    } catch (const PngReadError& e) {
        // Shown as "no image", as a missing frame is.
        qCWarning(lc_ui) << "Frame not shown:" << picture_path << e.what();
        return {};
    }
    return picture.scaled(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage load_thumbnail(const Json& step, const QString& directory, QSemaphore* budget) {
    return load_thumbnail(text_at(step, "image"), directory, budget);
}

LimitedTextEdit::LimitedTextEdit(bool count_line_breaks, QWidget* parent)
    : QPlainTextEdit(parent), count_line_breaks_(count_line_breaks) {}

void LimitedTextEdit::set_limit(qsizetype limit) { limit_ = limit; }

qsizetype LimitedTextEdit::length() const {
    const QTextDocument* doc = document();
    // The document counts one separator after every block, the last one included.
    return count_line_breaks_ ? doc->characterCount() - 1 : doc->characterCount() - doc->blockCount();
}

qsizetype LimitedTextEdit::counted(const QString& text) const {
    if (count_line_breaks_) return text.size();
    return text.size() - std::count_if(text.begin(), text.end(), is_block_break);
}

qsizetype LimitedTextEdit::room() const {
    return std::max<qsizetype>(0, limit_ - length() + counted(textCursor().selectedText()));
}

QString LimitedTextEdit::fitting(const QString& text, qsizetype room) const {
    qsizetype n = 0;
    for (qsizetype taken = 0; n < text.size(); ++n) {
        if (count_line_breaks_ || !is_block_break(text.at(n))) {
            if (taken == room) break;
            ++taken;
        }
    }
    // Never half a character outside the BMP.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

void LimitedTextEdit::tell_full() { say_full(this, limit_); }

void LimitedTextEdit::keyPressEvent(QKeyEvent* event) {
    // As the editor reads keys: a new block, a line separator within the block (a
    // character), or typed text; Ctrl with or without Shift never types (AltGr, which
    // arrives as Ctrl+Alt on Windows, does).
    const bool new_block = event->matches(QKeySequence::InsertParagraphSeparator);
    const bool separator = event->matches(QKeySequence::InsertLineSeparator);
    const QString text = event->text();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool shortcut = mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier);
    const bool typed = !shortcut && !text.isEmpty() && (text == "\t" || text.at(0).category() != QChar::Other_Control);
    const bool types = !isReadOnly() && (new_block || separator || typed);
    const qsizetype grows = new_block ? qsizetype(count_line_breaks_) : separator ? 1 : counted(text);
    if (types && grows > room()) {
        event->accept();
        tell_full();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LimitedTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    const qsizetype fits = room();
    if (counted(event->commitString()) <= fits) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(fitting(event->commitString(), fits), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
    tell_full();
}

void LimitedTextEdit::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // Cut before it goes in: a pasted log of megabytes would be laid out whole first.
    const QString text = source->text();
    const qsizetype fits = room();
    if (counted(text) <= fits) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(fitting(text, fits));
    ensureCursorVisible();
    tell_full();
}

StepRow::StepRow(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);

    check = new QCheckBox;
    check->setToolTip(QStringLiteral("Include this step in the report"));
    check->setChecked(true);
    outer->addWidget(check, 0, Qt::AlignTop);

    thumb_ = new QLabel;
    thumb_->setFrameShape(QFrame::Box);
    thumb_->setAlignment(Qt::AlignCenter);
    thumb_->setFixedSize(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT);
    outer->addWidget(thumb_, 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    heading_ = new QLabel;
    heading_->setTextFormat(Qt::RichText);
    details->addWidget(heading_);
    window_ = grey_label(QString());
    window_->setVisible(false);
    details->addWidget(window_);
    details->addWidget(grey_label(QString::fromUtf8("Detected actions — edit or delete lines:")));
    actions_edit = new LimitedTextEdit(false);
    actions_edit->setPlaceholderText(QStringLiteral("No actions detected for this step"));
    actions_edit->setFixedHeight(ACTIONS_HEIGHT);
    details->addWidget(actions_edit);

    details->addWidget(grey_label(QStringLiteral("Comment:")));
    comment_edit = new LimitedTextEdit(true);
    comment_edit->setPlaceholderText(QString::fromUtf8("Add a comment for this step…"));
    comment_edit->setFixedHeight(COMMENT_HEIGHT);
    details->addWidget(comment_edit);

    outer->addLayout(details, 1);
}

StepRow::StepRow(const Json& step, const QString& directory, QWidget* parent)
    : StepRow(step, load_thumbnail(step, directory), parent) {}

StepRow::StepRow(const Json& step, const QImage& thumbnail, QWidget* parent) : StepRow(parent) {
    show_record(step);
    show_thumbnail(thumbnail);
}

void StepRow::show_record(const Json& step) {
    index = record_index(step);
    check->setChecked(record_included(step));
    QString time = text::mid_code_points(text_at(step, "timestamp"), 11);
    if (time.isEmpty()) time = QString(QChar(0x2014));
    // The time and the reason come from the session file: escaped, never markup.
    heading_->setText(QStringLiteral("<b>Step ") + QString::number(index) + QStringLiteral("</b> &nbsp; ") +
                      time.toHtmlEscaped() + QStringLiteral(" &nbsp; <span style='color:gray'>") +
                      text_at(step, "reason").toHtmlEscaped() + QStringLiteral("</span>"));
    const QString window = text_at(step, "window");
    window_->setText(window.isEmpty() ? QString() : QStringLiteral("Window: ") + elide(window, 70));
    window_->setVisible(!window.isEmpty());
    actions_edit->setPlainText(record_actions_text(step));
    comment_edit->setPlainText(text_at(step, "comment"));
    // What the step's other texts leave, counted as the session file is read, goes to
    // the action lines first, up to their own limit; the comment has what is left, up to
    // its own. A longer text the record brings keeps its length.
    const qsizetype others = text_at(step, "timestamp").size() + text_at(step, "image").size() +
                             text_at(step, "reason").size() + window.size();
    const qsizetype actions = actions_edit->length();
    const qsizetype comment = comment_edit->length();
    const qsizetype actions_limit = std::max(actions, std::min(ACTION_LINES_LIMIT, STEP_TEXT_LIMIT - others - comment));
    actions_edit->set_limit(actions_limit);
    comment_edit->set_limit(std::max(comment, std::min(COMMENT_LIMIT, STEP_TEXT_LIMIT - others - actions_limit)));
    actions_edit->setToolTip(QStringLiteral("One action per line. Correct a misread caption or remove a line "
                                            "that does not belong in the report. ") +
                             limit_text(actions_edit->limit()));
    comment_edit->setToolTip(limit_text(comment_edit->limit()));
}

void StepRow::show_thumbnail(const QImage& thumbnail) {
    if (thumbnail.isNull()) {
        thumb_->setText(QStringLiteral("no image"));
    } else {
        thumb_->setPixmap(QPixmap::fromImage(thumbnail));
    }
}

void StepRow::show_thumbnail_pending() { thumb_->clear(); }

bool StepRow::included() const { return check->isChecked(); }

void StepRow::set_included(bool value) { check->setChecked(value); }

QStringList StepRow::actions() const { return action_lines(actions_edit->toPlainText()); }

QString StepRow::comment() const { return text::strip(comment_edit->toPlainText()); }

StepEdit StepRow::to_dict() const { return StepEdit{index, comment(), actions()}; }

}  // namespace detail

namespace {

// The step list's scroll area: its rows are placed by the dialog, which is told of
// every scroll and resize.
class StepList : public QAbstractScrollArea {
public:
    std::function<void()> relayout;
    QSize content_hint;

protected:
    void scrollContentsBy(int, int) override {
        if (relayout) relayout();
    }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        if (relayout) relayout();
    }
    // As a scroll area of the rows would ask: room for them, within a screenful.
    QSize viewportSizeHint() const override {
        const int h = fontMetrics().height();
        return content_hint.boundedTo(QSize(36 * h, 24 * h));
    }
};

// Tells which of the widgets it watches took the focus from the keyboard (Tab, Shift+Tab).
// A click's focus is left out: a row moved under a press would let its release miss the
// box that was pressed.
class KeyboardFocusWatch : public QObject {
public:
    std::function<void(QObject*)> focused;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && focused) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) focused(watched);
        }
        return false;
    }
};

// What the decoding threads and a review share; the review may close first.
struct DecodeLink {
    QMutex mutex;
    QObject* review = nullptr;  // none once the review is gone
    QSemaphore budget{detail::THUMBNAIL_MEMORY_MIB};
};

}  // namespace

struct ReviewDialog::Rows {
    // What the operator typed into a row, kept once its widgets go.
    struct Edits {
        QString actions;
        QString comment;
    };
    struct Row {
        qint64 index = 0;
        bool ticked = true;
        int slot = -1;  // the widgets showing it, or none
        std::unique_ptr<Edits> edits;
    };
    // The finished thumbnails, by frame file name; the most recently shown first.
    struct Thumbnail {
        QString name;
        QImage picture;  // null: "no image"
    };

    ReviewDialog* dialog = nullptr;
    QString directory;
    StepRecords records;  // shared with the caller's list, never copied
    std::vector<Row> rows;
    std::vector<int> tops;  // where each row starts in the list; the last entry ends it
    qsizetype ticked = 0;
    StepList* list = nullptr;
    QMargins margins;
    int width = 0;  // the rows' least width
    std::vector<detail::StepRow*> pool;
    std::vector<qsizetype> pool_row;  // the row each set of widgets shows, or -1
    std::vector<bool> pool_pending;   // its thumbnail is still being made

    std::list<Thumbnail> thumbnails;
    QHash<QString, std::list<Thumbnail>::iterator> thumbnail_at;
    qint64 thumbnail_bytes = 0;
    QSet<QString> decoding;
    int decoded = 0;
    std::shared_ptr<DecodeLink> link = std::make_shared<DecodeLink>();
    KeyboardFocusWatch focus_watch;

    static constexpr int SPACING = 6;

    QString image_name(qsizetype i) const { return text_at(records.at(i), "image"); }

    int height_of(qsizetype i) const { return tops[std::size_t(i) + 1] - tops[std::size_t(i)] - SPACING; }

    // The row heights of both kinds (with and without a window line), measured once on
    // a row of each, and the rows' places from them.
    void measure() {
        detail::StepRow probe;
        int heights[2] = {0, 0};
        for (int with_window = 0; with_window < 2; ++with_window) {
            Json record = {{"index", 1}, {"timestamp", "2000-01-01T00:00:00"}, {"image", ""}, {"reason", "change"}};
            if (with_window) record["window"] = "Window";
            probe.show_record(record);
            probe.layout()->activate();
            heights[with_window] = probe.sizeHint().height();
            width = std::max(width, probe.minimumSizeHint().width());
        }
        const QStyle* style = list->style();
        margins = QMargins(
            style->pixelMetric(QStyle::PM_LayoutLeftMargin), style->pixelMetric(QStyle::PM_LayoutTopMargin),
            style->pixelMetric(QStyle::PM_LayoutRightMargin), style->pixelMetric(QStyle::PM_LayoutBottomMargin));
        tops.resize(std::size_t(records.size()) + 1);
        int y = margins.top();
        for (qsizetype i = 0; i < records.size(); ++i) {
            tops[std::size_t(i)] = y;
            y += heights[has_text(records.at(i), "window") ? 1 : 0] + SPACING;
        }
        tops.back() = y;
        list->content_hint = QSize(width + margins.left() + margins.right(), content_height());
    }

    int content_height() const {
        return rows.empty() ? margins.top() + margins.bottom() : tops.back() - SPACING + margins.bottom();
    }

    // The text row `i`'s editor holds or would hold.
    QString actions_text(qsizetype i) const {
        const Row& row = rows[std::size_t(i)];
        if (row.slot >= 0) return pool[std::size_t(row.slot)]->actions_edit->toPlainText();
        return row.edits ? row.edits->actions : record_actions_text(records.at(i));
    }
    QString comment_text(qsizetype i) const {
        const Row& row = rows[std::size_t(i)];
        if (row.slot >= 0) return pool[std::size_t(row.slot)]->comment_edit->toPlainText();
        return row.edits ? row.edits->comment : text_at(records.at(i), "comment");
    }

    StepEdit edit_of(qsizetype i) const {
        return StepEdit{rows[std::size_t(i)].index, text::strip(comment_text(i)),
                        detail::action_lines(actions_text(i))};
    }

    void set_ticked(qsizetype i, bool on) {
        Row& row = rows[std::size_t(i)];
        if (row.ticked == on) return;
        row.ticked = on;
        ticked += on ? 1 : -1;
    }

    int free_slot() {
        for (std::size_t s = 0; s < pool.size(); ++s) {
            if (pool_row[s] < 0) return int(s);
        }
        auto* widgets = new detail::StepRow(list->viewport());
        const int s = int(pool.size());
        pool.push_back(widgets);
        pool_row.push_back(-1);
        pool_pending.push_back(false);
        for (QWidget* w : {static_cast<QWidget*>(widgets->check), static_cast<QWidget*>(widgets->actions_edit),
                           static_cast<QWidget*>(widgets->comment_edit)})
            w->installEventFilter(&focus_watch);
        QObject::connect(widgets->check, &QCheckBox::toggled, dialog, [this, s](bool on) {
            const qsizetype i = pool_row[std::size_t(s)];
            if (i < 0) return;
            set_ticked(i, on);
            dialog->update_summary();
        });
        return s;
    }

    void bind(int s, qsizetype i) {
        detail::StepRow* widgets = pool[std::size_t(s)];
        Row& row = rows[std::size_t(i)];
        {
            // The row's own tick, not the record's: no change the operator made.
            const QSignalBlocker quiet(widgets->check);
            widgets->show_record(records.at(i));
            widgets->check->setChecked(row.ticked);
        }
        if (row.edits) {
            widgets->actions_edit->setPlainText(row.edits->actions);
            widgets->comment_edit->setPlainText(row.edits->comment);
        }
        row.slot = s;
        pool_row[std::size_t(s)] = i;
        const auto found = thumbnail_at.constFind(image_name(i));
        if (found != thumbnail_at.cend()) {
            thumbnails.splice(thumbnails.begin(), thumbnails, *found);
            widgets->show_thumbnail((*found)->picture);
            pool_pending[std::size_t(s)] = false;
        } else {
            widgets->show_thumbnail_pending();
            pool_pending[std::size_t(s)] = true;
        }
    }

    void unbind(int s) {
        detail::StepRow* widgets = pool[std::size_t(s)];
        const qsizetype i = pool_row[std::size_t(s)];
        Row& row = rows[std::size_t(i)];
        QString actions = widgets->actions_edit->toPlainText();
        QString comment = widgets->comment_edit->toPlainText();
        const bool edited = row.edits ? (actions != row.edits->actions || comment != row.edits->comment)
                                      : (actions != record_actions_text(records.at(i)) ||
                                         comment != text_at(records.at(i), "comment"));
        if (edited) {
            if (!row.edits) row.edits = std::make_unique<Edits>();
            row.edits->actions = std::move(actions);
            row.edits->comment = std::move(comment);
        }
        // Typing goes on in no other step's editor.
        if (widgets->isAncestorOf(QApplication::focusWidget())) list->setFocus();
        widgets->hide();
        row.slot = -1;
        pool_row[std::size_t(s)] = -1;
        pool_pending[std::size_t(s)] = false;
    }

    // The rows that meet the visible part of the list get widgets, placed where they
    // belong; the others give theirs back.
    void relayout(qsizetype keep = -1) {
        const int view_w = list->viewport()->width();
        const int view_h = std::max(1, list->viewport()->height());
        QScrollBar* vbar = list->verticalScrollBar();
        QScrollBar* hbar = list->horizontalScrollBar();
        {
            const QSignalBlocker quiet_v(vbar);
            const QSignalBlocker quiet_h(hbar);
            vbar->setRange(0, std::max(0, content_height() - view_h));
            vbar->setPageStep(view_h);
            vbar->setSingleStep(20);
            hbar->setRange(0, std::max(0, width + margins.left() + margins.right() - view_w));
            hbar->setPageStep(std::max(1, view_w));
            hbar->setSingleStep(20);
        }
        const int top = vbar->value();
        const int left = hbar->value();
        qsizetype first = 0, last = -1;  // the rows in view
        if (!rows.empty()) {
            first = std::max<qsizetype>(0, std::upper_bound(tops.begin(), tops.end() - 1, top) - tops.begin() - 1);
            last = std::lower_bound(tops.begin(), tops.end() - 1, top + view_h) - tops.begin() - 1;
            last = std::clamp<qsizetype>(last, first, qsizetype(rows.size()) - 1);
        }
        for (std::size_t s = 0; s < pool.size(); ++s) {
            const qsizetype i = pool_row[s];
            if (i >= 0 && i != keep && (i < first || i > last)) unbind(int(s));
        }
        // A row asked for has its widgets even where the list has no room yet (not shown).
        if (keep >= 0 && keep < first) first = keep;
        if (keep > last) last = keep;
        const int row_w = std::max(width, view_w - margins.left() - margins.right());
        QWidget* previous = list;
        for (qsizetype i = first; i <= last; ++i) {
            if (i != keep && keep >= 0 && (tops[std::size_t(i)] >= top + view_h || tops[std::size_t(i) + 1] <= top)) {
                continue;  // between the row asked for and the view
            }
            if (rows[std::size_t(i)].slot < 0) bind(free_slot(), i);
            detail::StepRow* widgets = pool[std::size_t(rows[std::size_t(i)].slot)];
            widgets->setGeometry(margins.left() - left, tops[std::size_t(i)] - top, row_w, height_of(i));
            widgets->show();
            // Tab goes through the rows in view in their order.
            QWidget::setTabOrder(previous, widgets->check);
            QWidget::setTabOrder(widgets->check, widgets->actions_edit);
            QWidget::setTabOrder(widgets->actions_edit, widgets->comment_edit);
            previous = widgets->comment_edit;
        }
        if (dialog->chk_compress) QWidget::setTabOrder(previous, dialog->chk_compress);
        make_thumbnails();
    }

    void scroll_to(qsizetype i) {
        relayout();  // the scroll range as it is now
        QScrollBar* vbar = list->verticalScrollBar();
        const int view_h = list->viewport()->height();
        const int row_top = tops[std::size_t(i)];
        const int row_bottom = row_top + height_of(i);
        if (row_top < vbar->value() || row_bottom - row_top > view_h) {
            vbar->setValue(row_top);
        } else if (row_bottom > vbar->value() + view_h) {
            vbar->setValue(row_bottom - view_h);
        }
        relayout(i);
    }

    // Starts decoding the frames of the rows in view that no thread is making yet, as
    // many at once as there are threads; the rows scrolled past meanwhile cost nothing.
    void make_thumbnails() {
        const int threads = thumbnail_threads().maxThreadCount();
        std::vector<std::pair<qsizetype, int>> waiting;  // row, slot
        for (std::size_t s = 0; s < pool.size(); ++s) {
            if (pool_row[s] >= 0 && pool_pending[s]) waiting.emplace_back(pool_row[s], int(s));
        }
        std::sort(waiting.begin(), waiting.end());
        for (const auto& [i, s] : waiting) {
            if (decoding.size() >= threads) return;
            const QString name = image_name(i);
            if (decoding.contains(name)) continue;
            decoding.insert(name);
            ++decoded;
            thumbnail_threads().start([link = link, name, directory = directory] {
                QImage picture;
                try {
                    picture = detail::load_thumbnail(name, directory, &link->budget);
                } catch (...) {
                    // Out of memory for one picture: its rows show "no image".
                }
                const QMutexLocker lock(&link->mutex);
                if (!link->review) return;
                QMetaObject::invokeMethod(
                    link->review,
                    [review = link->review, name, picture] {
                        static_cast<ReviewDialog*>(review)->rows_->thumbnail_made(name, picture);
                    },
                    Qt::QueuedConnection);
            });
        }
    }

    void thumbnail_made(const QString& name, const QImage& picture) {
        decoding.remove(name);
        const qint64 cost = std::max<qint64>(picture.sizeInBytes(), 1024);
        while (!thumbnails.empty() && thumbnail_bytes + cost > qint64(detail::THUMBNAIL_CACHE_MIB) << 20) {
            thumbnail_bytes -= std::max<qint64>(thumbnails.back().picture.sizeInBytes(), 1024);
            thumbnail_at.remove(thumbnails.back().name);
            thumbnails.pop_back();
        }
        thumbnails.push_front(Thumbnail{name, picture});
        thumbnail_at.insert(name, thumbnails.begin());
        thumbnail_bytes += cost;
        for (std::size_t s = 0; s < pool.size(); ++s) {
            if (pool_row[s] >= 0 && pool_pending[s] && image_name(pool_row[s]) == name) {
                pool[s]->show_thumbnail(picture);
                pool_pending[s] = false;
            }
        }
        make_thumbnails();
    }
};

ReviewDialog::ReviewDialog(const QString& directory, const StepRecords& steps, const SessionMeta& meta, QWidget* parent)
    : QDialog(parent), rows_(std::make_unique<Rows>()) {
    setWindowTitle(QStringLiteral("Review report"));
    resize(820, 700);
    Rows& r = *rows_;
    r.dialog = this;
    r.directory = directory;
    r.records = steps;
    r.link->review = this;
    // Read in place: only four of its values are shown.
    const SessionMeta& header = meta;

    auto* layout = new QVBoxLayout(this);

    auto* title_box = new QGroupBox(QStringLiteral("Title page"));
    auto* title_form = new QFormLayout(title_box);
    // Each value up to its limit; a longer one the session brings stays whole.
    const auto value_edit = [&header](const char* key) {
        const QString value = text_at(header, key);
        auto* edit = new QLineEdit;
        edit->setMaxLength(int(std::max(detail::TITLE_VALUE_LIMIT, value.size())));
        edit->setText(value);
        edit->setToolTip(limit_text(edit->maxLength()));
        connect(edit, &QLineEdit::inputRejected, edit, [edit] {
            if (edit->text().size() >= edit->maxLength()) say_full(edit, edit->maxLength());
        });
        return edit;
    };
    ed_object = value_edit("object");
    ed_device = value_edit("device");
    ed_operator = value_edit("operator");
    ed_note = value_edit("note");
    ed_note->setPlaceholderText(QStringLiteral("Optional note for the title page"));
    title_form->addRow(QStringLiteral("Site / well:"), ed_object);
    title_form->addRow(QStringLiteral("Equipment:"), ed_device);
    title_form->addRow(QStringLiteral("Operator:"), ed_operator);
    title_form->addRow(QStringLiteral("Note:"), ed_note);
    // A long value shows from its start, as it reads on the title page.
    for (QLineEdit* edit : {ed_object, ed_device, ed_operator, ed_note}) edit->setCursorPosition(0);
    layout->addWidget(title_box);

    auto* intro = new QLabel(
        QStringLiteral("<b>") + QString::number(steps.size()) +
        QStringLiteral(" step(s) captured.</b> Uncheck anything that should not appear in the report, correct the "
                       "detected actions where needed and add comments.<br><span style='color:gray'>Unchecked "
                       "steps stay on disk, they are only left out of the PDF.</span>"));
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* picker = new QHBoxLayout;
    auto* select_all = new QPushButton(QStringLiteral("Check all"));
    auto* clear_all = new QPushButton(QStringLiteral("Uncheck all"));
    clear_all->setToolTip(
        QString::fromUtf8("Start from nothing and tick only the steps you want — easier than "
                          "unticking when there are many pages."));
    connect(select_all, &QPushButton::clicked, this, [this] { set_all(true); });
    connect(clear_all, &QPushButton::clicked, this, [this] { set_all(false); });
    summary = new QLabel;
    picker->addWidget(select_all);
    picker->addWidget(clear_all);
    picker->addStretch(1);
    picker->addWidget(summary);
    layout->addLayout(picker);

    // The step list: every step's tick and number now, its widgets when it comes into view.
    r.list = new StepList;
    r.list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    r.list->viewport()->setBackgroundRole(QPalette::NoRole);
    r.rows.resize(std::size_t(steps.size()));
    for (qsizetype i = 0; i < steps.size(); ++i) {
        Rows::Row& row = r.rows[std::size_t(i)];
        row.index = record_index(steps[i]);
        row.ticked = record_included(steps[i]);
        if (row.ticked) ++r.ticked;
    }
    r.measure();
    r.list->relayout = [&r] { r.relayout(); };
    layout->addWidget(r.list, 1);
    // Tab into a row the list shows only in part brings all of it into view; a click
    // acts where it is pressed.
    r.focus_watch.focused = [&r](QObject* widget) {
        for (std::size_t s = 0; s < r.pool.size(); ++s) {
            if (r.pool_row[s] >= 0 && r.pool[s]->isAncestorOf(static_cast<QWidget*>(widget))) {
                r.scroll_to(r.pool_row[s]);
                return;
            }
        }
    };

    auto* controls = new QHBoxLayout;
    chk_compress = new QCheckBox(QStringLiteral("Compress images (smaller file, lower quality)"));
    chk_compress->setToolTip(
        QStringLiteral("Scales the screenshots down and stores them as JPEG. On a long session "
                       "this roughly halves the PDF; button captions stay readable, but fine "
                       "text softens. Leave it off for an archive copy."));
    buttons = new QDialogButtonBox(this);
    create = buttons->addButton(QStringLiteral("Create report"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    controls->addWidget(chk_compress);
    controls->addStretch(1);
    controls->addWidget(buttons);
    layout->addLayout(controls);

    update_summary();
}

ReviewDialog::~ReviewDialog() {
    const QMutexLocker lock(&rows_->link->mutex);
    rows_->link->review = nullptr;  // frames still being decoded are dropped
}

QList<StepEdit> ReviewDialog::selection() const {
    QList<StepEdit> result;
    result.reserve(rows_->ticked);
    for (qsizetype i = 0; i < qsizetype(rows_->rows.size()); ++i) {
        if (rows_->rows[std::size_t(i)].ticked) result.append(rows_->edit_of(i));
    }
    return result;
}

SessionMeta ReviewDialog::meta() const {
    SessionMeta m = SessionMeta::object();
    m["object"] = text::to_utf8(text::strip(ed_object->text()));
    m["device"] = text::to_utf8(text::strip(ed_device->text()));
    m["operator"] = text::to_utf8(text::strip(ed_operator->text()));
    m["note"] = text::to_utf8(text::strip(ed_note->text()));
    return m;
}

bool ReviewDialog::compress() const { return chk_compress->isChecked(); }

QList<qint64> ReviewDialog::selected_indices() const {
    QList<qint64> result;
    for (const Rows::Row& row : rows_->rows) {
        if (row.ticked) result.append(row.index);
    }
    return result;
}

qsizetype ReviewDialog::row_count() const { return qsizetype(rows_->rows.size()); }

detail::StepRow* ReviewDialog::row_widget(qsizetype i) {
    if (i < 0 || i >= row_count()) return nullptr;
    rows_->scroll_to(i);
    return rows_->pool[std::size_t(rows_->rows[std::size_t(i)].slot)];
}

int ReviewDialog::thumbnails_pending() const {
    return int(std::count(rows_->pool_pending.begin(), rows_->pool_pending.end(), true));
}

int ReviewDialog::thumbnails_decoded() const { return rows_->decoded; }

void ReviewDialog::set_all(bool value) {
    for (qsizetype i = 0; i < qsizetype(rows_->rows.size()); ++i) rows_->set_ticked(i, value);
    // Only the rows in view have boxes; the summary follows once, below.
    for (std::size_t s = 0; s < rows_->pool.size(); ++s) {
        if (rows_->pool_row[s] < 0) continue;
        const QSignalBlocker quiet(rows_->pool[s]->check);
        rows_->pool[s]->set_included(value);
    }
    update_summary();
}

void ReviewDialog::update_summary() {
    const qsizetype k = rows_->ticked;
    summary->setText(QString::number(k) + QStringLiteral(" of ") + QString::number(row_count()) +
                     QStringLiteral(" step(s) will be included."));
    create->setEnabled(k > 0);
}

}  // namespace velmar
