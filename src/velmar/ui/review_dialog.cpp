#include "velmar/ui/review_dialog.h"

#include "velmar/common/log.h"
#include "velmar/common/parallel.h"
#include "velmar/common/text.h"
#include "velmar/recording/codecs.h"
#include "velmar/recording/session.h"
#include "velmar/report/texts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSemaphore>
#include <QVBoxLayout>

#include <algorithm>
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

// Plain text always: labels here show window titles from any program.
// What decoding the frame at `path` for its thumbnail holds in memory, in MiB (at least
// 1, at most the whole budget): the file, and the whole picture where it is not shrunk
// while it is decoded.
int thumbnail_cost_mib(const QString& path) {
    const QSize size = png_frame_size(path);
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 bytes = QFileInfo(path).size() + (pixels <= SHRINK_ABOVE_PIXELS ? pixels * 4 : 0);
    return int(std::clamp<qint64>((bytes + (qint64(1) << 20) - 1) >> 20, 1, detail::THUMBNAIL_MEMORY_MIB));
}

QLabel* grey_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #555;"));
    return label;
}

}  // namespace

namespace detail {

QString elide(const QString& text, int limit) { return text::shorten(text::collapse_whitespace(text), limit); }

QImage load_thumbnail(const Json& step, const QString& directory, QSemaphore* budget) {
    // Only a bare file name inside the session folder, and only as PNG: a session folder
    // comes from outside, and its file may name any file, a pipe or a network path.
    const QString image_name = text_at(step, "image");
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

StepRow::StepRow(const Json& step, const QString& directory, QWidget* parent)
    : StepRow(step, load_thumbnail(step, directory), parent) {}

StepRow::StepRow(const Json& step, const QImage& thumbnail, QWidget* parent) : QFrame(parent) {
    if (step.is_object() && step.contains("index") && step["index"].is_number()) {
        index = step["index"].get<qint64>();
    }
    setFrameShape(QFrame::StyledPanel);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);

    check = new QCheckBox;
    check->setToolTip(QStringLiteral("Include this step in the report"));
    check->setChecked(!step.is_object() || !step.contains("included") || truth(step["included"]));
    outer->addWidget(check, 0, Qt::AlignTop);

    auto* thumb = new QLabel;
    thumb->setFrameShape(QFrame::Box);
    thumb->setAlignment(Qt::AlignCenter);
    thumb->setFixedSize(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT);
    if (thumbnail.isNull()) {
        thumb->setText(QStringLiteral("no image"));
    } else {
        thumb->setPixmap(QPixmap::fromImage(thumbnail));
    }
    outer->addWidget(thumb, 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    QString time = text::mid_code_points(text_at(step, "timestamp"), 11);
    if (time.isEmpty()) time = QString(QChar(0x2014));
    // The time and the reason come from the session file: escaped, never markup.
    auto* heading = new QLabel(QStringLiteral("<b>Step ") + QString::number(index) + QStringLiteral("</b> &nbsp; ") +
                               time.toHtmlEscaped() + QStringLiteral(" &nbsp; <span style='color:gray'>") +
                               text_at(step, "reason").toHtmlEscaped() + QStringLiteral("</span>"));
    heading->setTextFormat(Qt::RichText);
    details->addWidget(heading);

    const QString window = text_at(step, "window");
    if (!window.isEmpty()) details->addWidget(grey_label(QStringLiteral("Window: ") + elide(window, 70)));

    details->addWidget(grey_label(QString::fromUtf8("Detected actions — edit or delete lines:")));
    QStringList lines;
    if (step.is_object() && step.contains("actions") && step["actions"].is_array()) {
        for (const Json& line : step["actions"]) {
            lines << (line.is_string() ? QString::fromStdString(line.get<std::string>())
                                       : report::detail::json_text(line));
        }
    }
    actions_edit = new QPlainTextEdit(lines.join(QLatin1Char('\n')));
    actions_edit->setToolTip(
        QStringLiteral("One action per line. Correct a misread caption or remove a line "
                       "that does not belong in the report."));
    actions_edit->setPlaceholderText(QStringLiteral("No actions detected for this step"));
    actions_edit->setFixedHeight(ACTIONS_HEIGHT);
    details->addWidget(actions_edit);

    details->addWidget(grey_label(QStringLiteral("Comment:")));
    comment_edit = new QPlainTextEdit(text_at(step, "comment"));
    comment_edit->setPlaceholderText(QString::fromUtf8("Add a comment for this step…"));
    comment_edit->setFixedHeight(COMMENT_HEIGHT);
    details->addWidget(comment_edit);

    outer->addLayout(details, 1);
}

bool StepRow::included() const { return check->isChecked(); }

void StepRow::set_included(bool value) { check->setChecked(value); }

QStringList StepRow::actions() const {
    QStringList result;
    for (const QString& line : text::split_lines(actions_edit->toPlainText())) {
        const QString trimmed = text::strip(line);
        if (!trimmed.isEmpty()) result << trimmed;
    }
    return result;
}

QString StepRow::comment() const { return text::strip(comment_edit->toPlainText()); }

StepEdit StepRow::to_dict() const { return StepEdit{index, comment(), actions()}; }

}  // namespace detail

ReviewDialog::ReviewDialog(const QString& directory, const StepRecords& steps, const SessionMeta& meta, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Review report"));
    resize(820, 700);
    const SessionMeta header = meta.is_object() ? meta : SessionMeta::object();

    auto* layout = new QVBoxLayout(this);

    auto* title_box = new QGroupBox(QStringLiteral("Title page"));
    auto* title_form = new QFormLayout(title_box);
    ed_object = new QLineEdit(text_at(header, "object"));
    ed_device = new QLineEdit(text_at(header, "device"));
    ed_operator = new QLineEdit(text_at(header, "operator"));
    ed_note = new QLineEdit(text_at(header, "note"));
    ed_note->setPlaceholderText(QStringLiteral("Optional note for the title page"));
    title_form->addRow(QStringLiteral("Site / well:"), ed_object);
    title_form->addRow(QStringLiteral("Equipment:"), ed_device);
    title_form->addRow(QStringLiteral("Operator:"), ed_operator);
    title_form->addRow(QStringLiteral("Note:"), ed_note);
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

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    auto* holder = holder_ = new QWidget;
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setSpacing(6);
    // Every thumbnail is decoded before the rows are built, on several threads: decoding
    // is nearly all of the time a review takes to open.
    std::vector<QImage> thumbnails(static_cast<std::size_t>(steps.size()));
    QSemaphore budget(detail::THUMBNAIL_MEMORY_MIB);
    parallel_tasks(static_cast<int>(steps.size()), [&](int i) {
        try {
            thumbnails[static_cast<std::size_t>(i)] = detail::load_thumbnail(steps[i], directory, &budget);
        } catch (...) {
            // Out of memory for one picture: that row shows "no image".
        }
    });
    for (qsizetype i = 0; i < steps.size(); ++i) {
        auto* row = new detail::StepRow(steps[i], thumbnails[static_cast<std::size_t>(i)]);
        thumbnails[static_cast<std::size_t>(i)] = QImage();
        rows_.append(row);
        holder_layout->addWidget(row);
    }
    holder_layout->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);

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

    // Connected only now: the rows' initial ticks are covered by the one call below.
    for (detail::StepRow* row : rows_) {
        if (row->included()) ++ticked_;
        connect(row->check, &QCheckBox::toggled, this, [this](bool on) {
            ticked_ += on ? 1 : -1;
            if (!setting_all_) update_summary();
        });
    }
    update_summary();
}

QList<StepEdit> ReviewDialog::selection() const {
    QList<StepEdit> result;
    for (const detail::StepRow* row : rows_) {
        if (row->included()) result.append(row->to_dict());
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
    for (const detail::StepRow* row : rows_) {
        if (row->included()) result.append(row->index);
    }
    return result;
}

void ReviewDialog::set_all(bool value) {
    {
        const QScopedValueRollback<bool> once(setting_all_, true);
        for (detail::StepRow* row : rows_) {
            // A box that repaints itself makes Qt walk all of its row's siblings, quadratic
            // over the list: the boxes change without asking for it, and the list is
            // repainted once below.
            QCheckBox* box = row->check;
            const bool held = box->testAttribute(Qt::WA_UpdatesDisabled);
            box->setAttribute(Qt::WA_UpdatesDisabled, true);
            row->set_included(value);
            box->setAttribute(Qt::WA_UpdatesDisabled, held);
        }
    }
    holder_->update();
    update_summary();
}

void ReviewDialog::update_summary() {
    const qsizetype k = ticked_;
    summary->setText(QString::number(k) + QStringLiteral(" of ") + QString::number(rows_.size()) +
                     QStringLiteral(" step(s) will be included."));
    create->setEnabled(k > 0);
}

}  // namespace velmar
