#include "velmar/report/report.h"

#include "velmar/common/file_io.h"
#include "velmar/common/log.h"
#include "velmar/common/memory.h"
#include "velmar/common/text.h"
#include "velmar/report/build.h"
#include "velmar/report/cover.h"
#include "velmar/report/page.h"
#include "velmar/report/picture.h"
#include "velmar/report/texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <system_error>
#include <thread>

namespace velmar {

using namespace report;
using namespace report::detail;

namespace report::detail {

namespace {

// Windows opens these devices for any file whose name before the first dot is
// one of them, whatever follows ("nul.pdf", "COM1.x Configuration Report.pdf").
// COM and LPT take the digits 0 to 9 and the superscripts one, two and three.
bool reserved_device(const QString& name) {
    static const std::array<const char*, 6> plain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    const QString upper = name.toUpper();
    for (const char* d : plain)
        if (upper == QLatin1String(d)) return true;
    if (upper.size() != 4 || !(upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t digit = upper.at(3).unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
}

QString guard_device_name(const QString& stem) {
    const qsizetype dot = stem.indexOf(QLatin1Char('.'));
    QString name = dot < 0 ? stem : stem.left(dot);
    while (name.endsWith(QLatin1Char(' '))) name.chop(1);
    if (!reserved_device(name)) return stem;
    return name + QLatin1Char('_') + stem.mid(name.size());
}

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The stem of the report file name for a header: the title and the note, cleaned.
QString report_stem(const SessionMeta& meta) {
    QString stem = report_title(meta);
    const QString note = text::strip(meta_text(meta, "note"));
    if (!note.isEmpty()) stem += QLatin1Char('_') + note;
    return safe_stem(stem);
}

// The first free name of the report naming in `dir`: "stem.pdf", else "stem (2).pdf",
// "stem (3).pdf", and so on.
QString first_free_name(const QDir& dir, const QString& stem, const QString& extension) {
    QString candidate = dir.filePath(stem + extension);
    for (qulonglong n = 2; taken(candidate); ++n)
        candidate = dir.filePath(stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension);
    return candidate;
}

// The name chosen again, by the same rule, when `path` was taken while the report
// was drawn. A name the header's stem gave ("stem.pdf", "stem (n).pdf") is chosen
// again from that stem; any other name is numbered as a whole, so a name that ends
// in " (5)" of its own becomes "… (5) (2)".
QString next_free_name(const QString& path, const SessionMeta& meta) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString header_stem = report_stem(meta);
    static const QRegularExpression numbered(QStringLiteral("^(.*) \\([1-9][0-9]*\\)$"));
    if (const QRegularExpressionMatch m = numbered.match(stem);
        extension == QStringLiteral(".pdf") && m.hasMatch() && m.captured(1) == header_stem)
        stem = header_stem;
    return first_free_name(info.dir(), stem, extension);
}

// The file name without its last extension, as the document title.
QString title_of(const QString& out_path) {
    const QString name = QFileInfo(out_path).fileName();
    qsizetype lead = 0;
    while (lead < name.size() && name.at(lead) == QLatin1Char('.')) ++lead;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > lead ? name.left(dot) : name;
}

// A prepared step's trimmed picture, decoded again from its frame file.
QImage reload_picture(const Session& session, const DrawnStep& entry, QImage::Format format) {
    const QString path = session.frame_path(entry.step);
    QImage picture = load_box(path, *entry.box, format);
    if (picture.isNull())
        throw ReportError("The screenshot file " + text::shown_path(path).toStdString() +
                          " changed while the report was built.");
    return picture;
}

// A new, empty file for the report to be written into, beside `out_path`. It is made
// the way frames and the session file are, so the report gets the same permissions as
// they do (on POSIX systems 0666 less the umask); a name already taken is never opened.
void open_new_part_file(QFile& file, const QString& folder, const QString& out_path) {
    const QDir dir(folder);
    for (int attempt = 0;; ++attempt) {
        file.setFileName(dir.filePath(QStringLiteral(".velmar-report-") +
                                      QString::number(QRandomGenerator::system()->generate64(), 36) +
                                      QStringLiteral(".part")));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
        if (!file.exists() || attempt >= 100)
            throw ReportError("Cannot write the PDF file " + text::shown_path(out_path).toStdString() + ": " +
                              file.errorString().toStdString());
    }
}

// How many frames are read at once.
std::size_t helper_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

// The decoded pictures held at once by the drawing pass (those being prepared and
// the one on the page being written) stay within this many bytes, or one picture
// when a single one is larger: memory does not grow with the frames' size.
constexpr qint64 PICTURE_BYTES_IN_FLIGHT = qint64(96) << 20;

qint64 picture_bytes(const DrawnStep& entry) {
    return entry.box ? qint64(entry.box->width()) * entry.box->height() * 4 : 0;
}

// A step page's picture, ready for the writer.
struct Placed {
    QSize size;
    ImageSource source;
};

// A step page's picture being prepared on another thread, so that decoding (and,
// compressed, shrinking and JPEG coding) overlaps the writer's work on the pages before.
struct InFlight {
    std::future<Placed> placed;  // invalid when the step has no picture
    qint64 bytes = 0;            // its decoded picture
    bool compress = false;

    // What it holds now: the decoded picture until a compressed one is done (then
    // only its small JPEG is left).
    qint64 holding() const {
        if (compress && placed.valid() && placed.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            return 0;
        return bytes;
    }
};

InFlight place_async(const Session& session, const PreparedReport& report, std::size_t k, bool compress) {
    const DrawnStep& entry = report.entries[k];
    if (!entry.box) return {};
    // The first entry's picture is the cover's, in memory already.
    const qint64 bytes = k == 0 ? 0 : picture_bytes(entry);
    return {std::async(std::launch::async,
                       [&session, &report, k, compress] {
                           // A compressed report's pictures are shrunk and coded from RGB bytes.
                           const QImage picture = k == 0 ? report.cover_picture
                                                         : reload_picture(
                                                               session, report.entries[k],
                                                               compress ? QImage::Format_RGB888 : QImage::Format_RGB32);
                           return Placed{picture.size(), placeable(picture, compress)};
                       }),
            bytes, compress};
}

// A fit test's allowance for rounding: a line that ends on the floor fits.
constexpr double FIT_SLACK = 1e-6;

// One line of a step's text under its picture, as it is drawn.
struct TextRow {
    QString line;
    std::string font;
    double size = 0.0;
    Rgb colour = TEXT_DARK;
    double after = 0.0;           // a gap under it
    bool keep_with_next = false;  // a label stays on the page of what it labels

    double height() const { return 1.35 * size; }
    bool blank() const { return line.trimmed().isEmpty(); }
};

// The step's text under the picture line by line: the missing-picture text, the
// detected actions and the comment.
std::vector<TextRow> text_rows(const DrawnStep& entry, double width) {
    const Step& step = entry.step;
    std::vector<TextRow> rows;
    const auto add = [&](const QString& text, const std::string& font, double size, Rgb colour) {
        for (const QString& line : fit_lines(text, font, size, width))
            rows.push_back(TextRow{line, font, size, colour});
    };
    if (!entry.box && !entry.image_exists)
        add(QStringLiteral("Screenshot file missing: ") + step.image, FONT, 10, Rgb{0.7, 0.24, 0.24});
    if (!step.actions.isEmpty()) {
        add(QStringLiteral("Detected actions:"), FONT_BOLD, 10, TEXT_DARK);
        rows.back().keep_with_next = true;
        for (const QString& action : step.actions)
            add(QStringLiteral("\u2022  ") + action, FONT, 9, Rgb{0.24, 0.24, 0.24});
        rows.back().after = 1 * MM;
    }
    if (!step.comment.isEmpty()) {
        add(QStringLiteral("Comment:"), FONT_BOLD, 10, TEXT_DARK);
        rows.back().keep_with_next = true;
        add(step.comment, FONT, 10, TEXT_DARK);
    }
    return rows;
}

// The height the rows take drawn one under the other (the last one's gap not counted).
double rows_height(const std::vector<TextRow>& rows) {
    double h = 0.0;
    for (const TextRow& r : rows) h += r.height() + r.after;
    return rows.empty() ? 0.0 : h - rows.back().after;
}

// The rows each page of a step holds, [first, end), the step's first page first (it
// may hold none).
using PageRows = std::vector<std::pair<std::size_t, std::size_t>>;

// Where a step's text breaks into pages. Rows fill each page down to `floor`; the
// first page's start at `first_y`, the others' at `next_y`.
class TextBreaks {
public:
    TextBreaks(const std::vector<TextRow>& rows, double first_y, bool first_has_content, double next_y, double floor)
        : rows_(rows), first_y_(first_y), first_has_content_(first_has_content), next_y_(next_y), floor_(floor) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].blank()) text_.push_back(i);
        top_.assign(rows.size() + 1, 0.0);
        for (std::size_t i = 0; i < rows.size(); ++i) top_[i + 1] = top_[i] + rows[i].height() + rows[i].after;
    }

    // Only rows that hold text count: no page holds fewer than three of them unless
    // they are all the step has, and a label stays with the text it labels. Empty rows
    // where a page breaks are left out (none starts or ends a page). Of the layouts
    // that keep to that, the one with the fewest pages, each filled as far as it
    // goes; none when there is none (empty rows taller than a page between texts).
    std::optional<PageRows> kept_together() const {
        const std::size_t m = text_.size();
        if (m == 0) return PageRows{{0, 0}};
        const std::size_t fewest = std::min<std::size_t>(3, m);
        // pages[k]: the fewest pages for text rows k.. on continuation pages (0 when
        // none are left), and where the first of them ends; NONE when the rules
        // cannot be kept.
        constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> pages(m + 1, NONE), end(m + 1, m);
        pages[m] = 0;
        for (std::size_t k = m; k-- > 0;) {
            for (std::size_t b = k + fewest; b <= m && fits(k, b, next_y_); ++b) {
                if (!may_end(b) || pages[b] == NONE) continue;
                if (pages[b] + 1 <= pages[k]) {  // on a tie the fuller page
                    pages[k] = pages[b] + 1;
                    end[k] = b;
                }
            }
        }
        // The first page: the text rows that lead to the fewest pages, or none under a
        // picture or window line.
        std::size_t first = NONE;
        std::size_t best = NONE;
        const auto consider = [&](std::size_t b) {
            if (pages[b] == NONE || pages[b] + 1 > best) return;
            best = pages[b] + 1;
            first = b;
        };
        if (first_has_content_) consider(0);
        for (std::size_t b = fewest; b <= m && fits(0, b, first_y_); ++b)
            if (may_end(b)) consider(b);
        if (first == NONE) return std::nullopt;
        PageRows out{range(0, first)};
        for (std::size_t k = first; k < m; k = end[k]) out.push_back(range(k, end[k]));
        return out;
    }

    // Each page as full as it goes, a label with the row after it where that fits, and
    // at least one text row on every page.
    PageRows filled() const {
        const std::size_t m = text_.size();
        PageRows out;
        std::size_t a = 0;
        double y = first_y_;
        bool placed = first_has_content_;
        for (std::size_t b = 0; b < m; ++b) {
            std::size_t need = b + 1;
            while (!may_end(need) && fits(b, need + 1, next_y_)) ++need;
            if ((placed || b > a) && !fits(a, need, y)) {
                out.push_back(range(a, b));
                a = b;
                y = next_y_;
                placed = false;
            }
        }
        out.push_back(range(a, m));
        return out;
    }

private:
    // Whether text rows a..b-1 (with the empty rows between them) fit below `y`.
    bool fits(std::size_t a, std::size_t b, double y) const {
        const std::size_t last = text_[b - 1];
        return y + top_[last] - top_[text_[a]] + rows_[last].height() <= floor_ + FIT_SLACK;
    }
    // A page may end after text row b-1 unless that one labels what follows.
    bool may_end(std::size_t b) const { return b == text_.size() || !rows_[text_[b - 1]].keep_with_next; }
    std::pair<std::size_t, std::size_t> range(std::size_t a, std::size_t b) const {
        return a == b ? std::pair<std::size_t, std::size_t>{0, 0} : std::pair{text_[a], text_[b - 1] + 1};
    }

    const std::vector<TextRow>& rows_;
    double first_y_;
    bool first_has_content_;
    double next_y_;
    double floor_;
    std::vector<std::size_t> text_;  // the rows that hold text
    std::vector<double> top_;        // where each row starts when all before it are drawn
};

// The pages of a step's text (TextBreaks::kept_together). Where runs of empty rows
// keep the rules from being kept, those runs are shortened to a few rows first: they
// would only push the text apart. Where even that does not do, each page is filled.
PageRows page_rows(std::vector<TextRow>& rows, double first_y, bool first_has_content, double next_y, double floor) {
    if (auto kept = TextBreaks(rows, first_y, first_has_content, next_y, floor).kept_together()) return *kept;
    shorten_empty_runs(rows, EMPTY_RUN_KEPT, [](const TextRow& r) { return r.blank(); });
    const TextBreaks shortened(rows, first_y, first_has_content, next_y, floor);
    if (auto kept = shortened.kept_together()) return *kept;
    return shortened.filled();
}

// The pages of one step from the top down: what does not fit above the footer goes
// on to continuation pages of the step, each headed "Step n (continued)".
class StepPages {
public:
    StepPages(Canvas& canvas, std::pair<double, double> size, double margin, const Step& step, int first_page,
              const QString& pages)
        : canvas_(canvas), size_(size), margin_(margin), step_(step), number_(first_page), pages_(pages) {
        start(false);
    }

    Page& page() { return *page_; }
    bool placed() const { return placed_; }

    // The lowest point (down from the top edge) a line or picture may reach: the
    // top of the footer's line of text.
    double floor() const { return page_->height - (0.55 * margin_ + 8.0); }

    // Where the text starts on a continuation page.
    double continued_top() {
        CountingCanvas nothing;
        Page probe(nothing, size_, margin_);
        heading(probe, true);
        rule_under(probe);
        return probe.y;
    }

    // Makes room for `height` points: a continuation page when they do not fit,
    // unless nothing but the heading is on this page yet.
    void room_for(double height) {
        if (page_->y + height <= floor() || !placed_) return;
        next_page();
    }

    void next_page() {
        end_page();
        start(true);
    }

    // Wrapped lines at the margin, each on the page where it fits.
    void text(const QString& text, const std::string& font, double size, Rgb colour = TEXT_DARK) {
        for (const QString& line : fit_lines(text, font, size, page_->text_width())) {
            room_for(1.35 * size);
            row(TextRow{line, font, size, colour});
        }
    }

    void row(const TextRow& r) {
        page_->text_line(r.line, r.font, r.size, r.colour);
        page_->y += r.after;
        placed_ = true;
    }

    void picture(const Placed& picture, double reserved, const QList<QPoint>& marks) {
        page_->image(picture.size, picture.source, reserved, marks);
        placed_ = true;
    }

    // Ends the last page; the number of pages written.
    int finish(int first_page) {
        end_page();
        return number_ - first_page;
    }

private:
    // "Step n" at the left; the time and the reason at the right, wrapped in the room
    // the left part leaves when they are too long for it, to HEADING_LINES lines at
    // most (a longer one is cut and ends in "…"): the step's own text always has the
    // page below it. Continuation pages say only whose they are.
    void heading(Page& page, bool continued) const {
        constexpr qsizetype HEADING_LINES = 3;
        const QString left = QStringLiteral("Step ") + QString::number(step_.index);
        const double size = 13;
        if (continued) {
            page.text_line(left + QStringLiteral(" (continued)"), FONT_BOLD, size);
            return;
        }
        const QString right = fmt_ts(step_.timestamp) + QStringLiteral("  \u00b7  ") + reason_label(step_.reason);
        const double small = 0.78 * size;
        const double room = std::max(page.text_width() - pdf::string_width(left, FONT_BOLD, size) - 4 * MM, 1.0);
        if (pdf::string_width(right, FONT, small) <= room) {
            page.inline_text(left, right, size, FONT_BOLD);
            return;
        }
        QStringList lines = fit_lines(right, FONT, small, room);
        if (lines.size() > HEADING_LINES) {
            lines.resize(HEADING_LINES);
            lines.back() = elide(lines.back() + QChar(0x2026), FONT, small, room);
        }
        page.inline_text(left, lines.front(), size, FONT_BOLD);
        // The next lines keep the first one's spacing, under it at the right margin.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const double baseline = page.height - page.y + 1.35 * size - size - 1.35 * small;
            page.canvas.draw_right_string(page.width - page.margin, baseline, lines[i]);
            page.y += 1.35 * small;
        }
    }

    static void rule_under(Page& page) {
        page.y += 1 * MM;
        page.rule();
        page.y += 4 * MM;
    }

    void start(bool continued) {
        page_.emplace(canvas_, size_, margin_);
        placed_ = false;
        heading(*page_, continued);
        if (!continued && !step_.window.isEmpty())
            text(QStringLiteral("Window: ") + step_.window, FONT, 9, Rgb{0.35, 0.35, 0.35});
        rule_under(*page_);
    }

    void end_page() {
        page_->footer(QStringLiteral("Page ") + QString::number(number_) + QStringLiteral(" of ") + pages_);
        canvas_.show_page();
        ++number_;
    }

    Canvas& canvas_;
    std::pair<double, double> size_;
    double margin_;
    const Step& step_;
    int number_;
    QString pages_;
    std::optional<Page> page_;
    bool placed_ = false;  // something besides the heading is on the page
};
// Writes the pages of entry k from page `first_page` on and returns their number.
// `picture` is none when the step has none (its size alone will do for counting).
int draw_step_pages(Canvas& canvas, std::pair<double, double> size, double margin, const PreparedReport& report,
                    std::size_t k, const Placed* picture, int first_page, const QString& pages) {
    const DrawnStep& entry = report.entries[k];
    const Step& step = entry.step;
    StepPages flow(canvas, size, margin, step, first_page, pages);
    std::vector<TextRow> rows = text_rows(entry, flow.page().text_width());
    const double text_height = rows_height(rows);

    if (entry.box) {
        const QSize px = picture->size;
        // The picture's drawn height with `reserved` points kept under it, as the page writer scales it.
        const auto drawn_height = [&](double reserved) {
            const double max_height = std::max(40.0, flow.page().space_left() - reserved);
            return px.height() * std::min(flow.page().text_width() / px.width(), max_height / px.height());
        };
        const double smallest = drawn_height(std::numeric_limits<double>::infinity());
        // On a page of its own first when even its smallest height would reach the footer.
        flow.room_for(smallest);
        const double top = flow.page().y;
        const double gap = 5 * MM;
        const auto fits = [&](double height) { return top + height + gap + text_height <= flow.floor() + FIT_SLACK; };

        double reserved = 7 * MM;
        if (!step.actions.isEmpty()) reserved += (4.2 * double(step.actions.size()) + 5) * MM;
        if (!step.comment.isEmpty()) {
            const auto lines = double(fit_lines(step.comment, FONT, 10, flow.page().text_width()).size());
            reserved += (4.5 * lines + 5) * MM;
        }
        if (!fits(drawn_height(reserved))) {
            if (fits(smallest)) {
                // The fixed estimate fell short of the lines as drawn: the picture gives
                // way to them so that the step stays on one page.
                reserved = flow.page().space_left() - (flow.floor() - top - gap - text_height);
            } else {
                // The text needs another page however small the picture: the picture
                // keeps the size it has when nothing is under it.
                reserved = 7 * MM;
            }
        }
        flow.picture(*picture, reserved, entry.marks);
    } else if (!entry.image_exists) {
        qCWarning(lc_report) << "Frame missing, its step reported without a picture:" << step.image;
    }

    const PageRows on_pages = page_rows(rows, flow.page().y, flow.placed(), flow.continued_top(), flow.floor());
    for (std::size_t p = 0; p < on_pages.size(); ++p) {
        if (p > 0) flow.next_page();
        for (std::size_t i = on_pages[p].first; i < on_pages[p].second; ++i) flow.row(rows[i]);
    }
    return flow.finish(first_page);
}

}  // namespace

QString safe_stem(const QString& text) {
    QString cleaned;
    cleaned.reserve(text.size());
    const QString forbidden = QString::fromUtf8(FORBIDDEN);
    for (const QChar c : text) cleaned += c.unicode() < 32 || forbidden.contains(c) ? QLatin1Char(' ') : c;
    QString stem = text::left_code_points(text::collapse_whitespace(cleaned), MAX_STEM);
    while (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' '))) stem.chop(1);
    if (stem.isEmpty()) return QStringLiteral("Configuration Report");
    return guard_device_name(stem);
}

std::pair<double, double> page_size(PageOrientation orientation) {
    const double short_side = 210 * MM;
    const double long_side = 297 * MM;
    if (orientation == PageOrientation::landscape) return {long_side, short_side};
    return {short_side, long_side};
}

PreparedReport prepare(const Session& session, const std::optional<std::set<qint64>>& include) {
    std::vector<const Step*> selected;
    for (const Step& step : session.steps)
        if (!include || include->count(step.index) != 0) selected.push_back(&step);

    // Frames are read on a few threads at once, taken in step order, each row by row
    // for the box of its content only: no frame is kept.
    struct Loaded {
        QString path;
        std::optional<FrameBox> frame;
    };
    const auto load = [&session](const Step* step) {
        Loaded l{session.frame_path(*step), std::nullopt};
        if (!l.path.isEmpty() && QFileInfo::exists(l.path)) l.frame = frame_box(l.path);
        return l;
    };
    const std::size_t workers = helper_threads();
    std::deque<std::future<Loaded>> loading;
    std::size_t launched = 0;

    PreparedReport report;
    for (const Step* step : selected) {
        while (loading.size() < workers && launched < selected.size())
            loading.push_back(std::async(std::launch::async, load, selected[launched++]));
        Loaded loaded = loading.front().get();
        loading.pop_front();
        const std::optional<QRect> box = loaded.frame ? loaded.frame->box : std::nullopt;

        QList<QPoint> marks;
        if (box) {
            for (const QPoint& click : step->clicks) {
                // Wide: clicks come from the session file and may lie anywhere in int's range.
                const qint64 x = qint64(click.x()) - box->topLeft().x();
                const qint64 y = qint64(click.y()) - box->topLeft().y();
                if (x >= 0 && x < box->width() && y >= 0 && y < box->height()) marks.append(QPoint(int(x), int(y)));
            }
        }
        if (!box && step->comment.isEmpty() && step->actions.isEmpty()) continue;

        DrawnStep entry;
        entry.step = *step;
        entry.box = box;
        if (loaded.frame) entry.frame_size = loaded.frame->frame_size;
        entry.image_exists = !loaded.path.isEmpty() && QFileInfo::exists(loaded.path);
        entry.marks = std::move(marks);
        // The cover shows the first entry's picture: the only one kept.
        if (report.entries.empty() && box) {
            report.cover_picture = load_box(loaded.path, *box);
            if (report.cover_picture.isNull())
                throw ReportError("The screenshot file " + text::shown_path(loaded.path).toStdString() +
                                  " changed while the report was built.");
        }
        report.entries.push_back(std::move(entry));
    }
    return report;
}

void draw_report(Canvas& canvas, std::pair<double, double> size, const Session& session, const PreparedReport& report,
                 bool compress) {
    const double margin = 15 * MM;

    std::vector<Step> steps;
    steps.reserve(report.entries.size());
    for (const DrawnStep& entry : report.entries) steps.push_back(entry.step);
    const QString caption = report.entries.empty() ? QString()
                                                   : QStringLiteral("The screen at the start  \u00b7  ") +
                                                         fmt_ts(report.entries.front().step.timestamp);

    // The pages are counted first (the cover's and a step's text may need
    // continuation pages): every footer gives the page count.
    std::vector<int> step_pages;
    step_pages.reserve(report.entries.size());
    for (std::size_t k = 0; k < report.entries.size(); ++k) {
        CountingCanvas counter;
        const DrawnStep& entry = report.entries[k];
        const Placed size_only{entry.box ? entry.box->size() : QSize(), {}};
        step_pages.push_back(
            draw_step_pages(counter, size, margin, report, k, entry.box ? &size_only : nullptr, 0, QString()));
    }
    const bool one_page_each = std::all_of(step_pages.begin(), step_pages.end(), [](int n) { return n == 1; });
    CountingCanvas cover_counter;
    Page counted_cover(cover_counter, size, margin);
    int page_count = 1 + draw_cover(
                             counted_cover, session, steps, report.cover_picture, caption,
                             [&] { cover_counter.show_page(); }, one_page_each);
    std::vector<int> first_pages;
    first_pages.reserve(report.entries.size());
    for (const int n : step_pages) {
        first_pages.push_back(page_count + 1);
        page_count += n;
    }
    const QString pages = QString::number(page_count);

    // Pictures of the next pages are prepared while the writer works, as many as
    // the threads and the bytes in flight allow (at least the next one once the
    // page before is written).
    std::deque<InFlight> ahead;
    std::size_t queued = 0;
    qint64 on_page = 0;  // the picture of the page being written
    const auto queue_up = [&] {
        while (queued < report.entries.size() && ahead.size() < helper_threads()) {
            qint64 held = on_page;
            for (const InFlight& f : ahead) held += f.holding();
            const qint64 next = queued == 0 ? 0 : picture_bytes(report.entries[queued]);
            if ((on_page > 0 || !ahead.empty()) && held + next > PICTURE_BYTES_IN_FLIGHT) break;
            ahead.push_back(place_async(session, report, queued++, compress));
        }
    };
    queue_up();
    Page cover(canvas, size, margin);
    int number = 1;
    const auto end_cover_page = [&] {
        cover.footer(QStringLiteral("Page ") + QString::number(number) + QStringLiteral(" of ") + pages, number == 1);
        canvas.show_page();
        ++number;
    };
    draw_cover(cover, session, steps, report.cover_picture, caption, end_cover_page, one_page_each);
    end_cover_page();

    for (std::size_t k = 0; k < report.entries.size(); ++k) {
        std::optional<Placed> picture;
        if (ahead.empty()) queue_up();
        InFlight next = std::move(ahead.front());
        ahead.pop_front();
        if (next.placed.valid()) picture = next.placed.get();
        on_page = compress ? 0 : next.bytes;
        queue_up();
        draw_step_pages(canvas, size, margin, report, k, picture ? &*picture : nullptr, first_pages[k], pages);
        picture.reset();
        on_page = 0;
    }
}

}  // namespace report::detail

QString report_path(const SessionMeta& meta, const QString& directory) {
    return first_free_name(QDir(directory), report_stem(meta), QStringLiteral(".pdf"));
}

QString build_pdf(const Session& session, const QString& out_path, PageOrientation orientation,
                  const std::optional<std::set<qint64>>& include, bool compress) {
    // What the build freed goes back to the system when it ends, once everything is
    // released. The C library's own settings stay as they are: lowered for the build,
    // they made every picture's memory go back and come again page by page.
    const auto trim = qScopeGuard(give_back_memory);
    register_fonts();
    const auto size = page_size(orientation);

    const QString folder = QFileInfo(out_path).absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), ec);
    if (ec)
        throw ReportError("Cannot create the folder " + text::shown_path(folder).toStdString() + ": " + ec.message());

    // Written beside the target and renamed into place only when complete, so a
    // failed build leaves nothing at the report path.
    QFile file;
    open_new_part_file(file, folder, out_path);
    auto remove_part = qScopeGuard([&file] { file.remove(); });
    QString target = out_path;
    {
        PdfDocument document(file, size.first, size.second, title_of(out_path));
        const PreparedReport report = prepare(session, include);
        draw_report(document, size, session, report, compress);
        // The name may have been taken while the report was drawn (another Velmar,
        // a sync tool): the next numbered one is used, and the title follows it.
        if (taken(target)) {
            target = next_free_name(target, session.meta);
            document.set_title(title_of(target));
        }
        document.finish();
    }
    if (!write_flushed(file))
        throw ReportError("Cannot write the PDF file " + text::shown_path(out_path).toStdString() + ": " +
                          write_failure(file).toStdString());
    // The rename never replaces an existing file: an earlier report stays intact, and
    // a name taken at the last moment makes way for the next numbered one.
    while (!file.rename(target)) {
        if (!taken(target))
            throw ReportError("Cannot write the PDF file " + text::shown_path(target).toStdString() + ": " +
                              file.errorString().toStdString());
        target = next_free_name(target, session.meta);
    }
    remove_part.dismiss();
    return target;
}

}  // namespace velmar
