#include "velmar/report/cover.h"

#include "velmar/common/text.h"
#include "velmar/common/version.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace velmar::report {

namespace detail {

double cover_frame(Canvas& c, const QImage& picture, double x, double top, double max_width, double max_height,
                   const QString& caption) {
    const double scale = std::min(max_width / picture.width(), max_height / picture.height());
    const double drawn_width = picture.width() * scale;
    const double drawn_height = picture.height() * scale;
    const double y = top - drawn_height;
    c.draw_image(ImageSource::lossless(picture), x, y, drawn_width, drawn_height);
    c.set_stroke_colour(COVER_HAIR);
    c.set_line_width(0.7);
    c.rect(x, y, drawn_width, drawn_height, true, false);
    c.set_font(FONT, 8.6);
    c.set_fill_colour(COVER_LABEL);
    // A time stamp from the session file can be any length: the caption keeps to its column.
    c.draw_string(x, y - 13, elide(caption, FONT, 8.6, max_width));
    return y - 13;
}

void cover_closing(Canvas& c, double width, double margin, long long pages, bool one_page_each) {
    const double y = margin + 26;
    c.set_stroke_colour(COVER_HAIR);
    c.set_line_width(0.6);
    c.line(margin, y, width - margin, y);
    c.set_font(FONT, 9.5);
    c.set_fill_colour(COVER_GREY);
    c.draw_string(margin, y - 15,
                  QString::number(pages) + QStringLiteral(" step") + (pages == 1 ? QString() : QStringLiteral("s")) +
                      (one_page_each ? QStringLiteral(" follow, one page each, in the order they were performed.")
                                     : QStringLiteral(" follow, in the order they were performed.")));
    c.set_font(FONT, 8);
    c.set_fill_colour(COVER_LABEL);
    c.draw_right_string(width - margin, y - 15, QStringLiteral("Velmar ") + QString::fromUtf8(version));
}

}  // namespace detail

namespace {

using detail::fit_lines;

// Lines as fit_lines breaks them, with what stood between each line and the next in
// the text: a line break, a blank, or nothing (a word broken between characters).
// What is left of them can be joined again and broken to another width.
struct Broken {
    QStringList lines;
    QStringList joins;

    // Lines from..to-1 joined again; to the end when `to` is -1.
    QString text_from(qsizetype from, qsizetype to = -1) const {
        if (to < 0) to = lines.size();
        QString out;
        for (qsizetype i = from; i < to; ++i) {
            out += lines[i];
            if (i + 1 < to) out += joins[i];
        }
        return out;
    }
};

Broken break_lines(const QString& text, const std::string& font, double size, double width) {
    Broken out;
    QStringList paragraphs = text::split_lines(text);
    if (paragraphs.isEmpty()) paragraphs.append(QString());
    for (const QString& paragraph : paragraphs) {
        if (!out.joins.isEmpty()) out.joins.back() = QStringLiteral("\n");
        for (const QString& line : detail::wrap(paragraph, font, size, width)) {
            const QStringList parts = fit_lines(line, font, size, width);
            for (qsizetype i = 0; i < parts.size(); ++i) {
                out.lines << parts[i];
                out.joins << (i + 1 < parts.size() ? QString() : QStringLiteral(" "));
            }
        }
    }
    return out;
}

bool holds_text(const QString& line) { return !line.trimmed().isEmpty(); }

// Of `lines` from `from` on, `room` fit on the page: how many go on it. Only lines
// that hold text count: neither the page nor what follows holds one or two of them
// unless that is all there is (lines move over until what follows has three, and
// none stay when fewer than three would). `left(k)` is the number of text lines that
// follow when k go on the page, counted as they will be drawn. 0 when none go on
// this page.
template <class Left>
qsizetype lines_for_page(const QStringList& lines, qsizetype from, qsizetype room, const Left& left) {
    const qsizetype n = lines.size();
    if (from + room >= n) return n - from;
    std::vector<qsizetype> before(std::size_t(room) + 1, 0);  // text lines among the first j
    for (qsizetype j = 0; j < room; ++j)
        before[std::size_t(j) + 1] = before[std::size_t(j)] + (holds_text(lines[from + j]) ? 1 : 0);
    qsizetype k = room;
    qsizetype after = left(k);
    while (k > 0 && after > 0 && after < 3) after = left(--k);
    if (after > 0 && before[std::size_t(k)] < 3) return 0;
    return k;
}

// The same where what follows is drawn as `lines` has it, on a page of the same width.
qsizetype lines_for_page(const QStringList& lines, qsizetype from, qsizetype room) {
    const qsizetype n = lines.size();
    if (from + room >= n) return n - from;
    std::vector<qsizetype> after(std::size_t(n - from) + 1, 0);  // text lines from from + j to the end
    for (qsizetype j = n - from; j-- > 0;)
        after[std::size_t(j)] = after[std::size_t(j) + 1] + (holds_text(lines[from + j]) ? 1 : 0);
    return lines_for_page(lines, from, room, [&](qsizetype k) { return after[std::size_t(k)]; });
}

// The first line from `from` on that holds text (lines.size() when none): empty lines
// where a block breaks are left out.
qsizetype skip_empty(const QStringList& lines, qsizetype from) {
    while (from < lines.size() && !holds_text(lines[from])) ++from;
    return from;
}

// What did not fit above the cover's lower edge: a labelled run of lines, written
// on continuation pages after the cover in the same font, size and spacing.
struct Rest {
    QString label;  // upper case; empty for the title's lines
    QString text;   // broken again to the continuation page's text width
    std::string font;
    double size = 0.0;
    double first_gap = 0.0;  // from the label's baseline to the first line's
    double leading = 0.0;
    Rgb colour = TEXT_DARK;
    bool note = false;  // of the note
};

// The cover's text laid out line by line above `floor` (the lowest baseline: the
// cover's `bottom`, clear of the closing line). When the layout may continue, what
// does not fit is kept for continuation pages, broken again there to `rest_width`,
// and so is everything after it.
class CoverFlow {
public:
    CoverFlow(Canvas& c, double floor, bool may_continue, double rest_width)
        : c_(c), floor_(floor), may_continue_(may_continue), rest_width_(rest_width) {}

    bool full() const { return full_; }
    std::vector<Rest>& rest() { return rest_; }

    // Whether a line on `baseline` goes on this page; once one does not, none does.
    bool fits(double baseline) {
        if (!may_continue_) return true;
        if (!full_ && baseline < floor_) full_ = true;
        return !full_;
    }

    // How many of `broken`'s lines, from `y` down `leading` apart, go on this page
    // (lines_for_page); when not all of them, nothing after them does. What is left
    // counts in lines of the continuation page, which is wider than the cover's
    // columns: three lines of a column can make two there.
    qsizetype placed(double y, const Broken& broken, double leading, const std::string& font, double size) {
        if (!may_continue_) return broken.lines.size();
        qsizetype room = 0;
        while (room < broken.lines.size() && fits(y - double(room) * leading)) ++room;
        // Only whether fewer than three follow matters, and a text never makes fewer
        // lines than its beginning: a growing part of the rest is broken again until
        // it makes three (a long note is not broken again whole for each count).
        const auto left = [&](qsizetype k) {
            const qsizetype from = skip_empty(broken.lines, k);
            for (qsizetype part = 8;; part *= 2) {
                const qsizetype to = std::min(from + part, broken.lines.size());
                const QStringList rest = fit_lines(broken.text_from(from, to), font, size, rest_width_);
                const auto texts = qsizetype(std::count_if(rest.begin(), rest.end(), holds_text));
                if (texts >= 3 || to == broken.lines.size()) return texts;
            }
        };
        const qsizetype k = lines_for_page(broken.lines, 0, room, left);
        if (k < broken.lines.size()) full_ = true;
        return k;
    }

    // Draws the first `count` of `lines` from `y` down, `leading` apart; the rest is
    // kept under `label` (marked as continued when some lines were drawn). Returns the
    // position one leading below the last line drawn.
    double lines(double x, double y, const Broken& broken, qsizetype count, const std::string& font, double size,
                 double leading, Rgb colour, const QString& label, double first_gap) {
        c_.set_fill_colour(colour);
        c_.set_font(font, size);
        for (qsizetype i = 0; i < count; ++i) {
            c_.draw_string(x, y, broken.lines[i]);
            y -= leading;
        }
        const qsizetype rest = count == 0 ? 0 : skip_empty(broken.lines, count);
        if (rest < broken.lines.size()) {
            QString rest_label = label;
            if (count > 0 && !label.isEmpty()) rest_label += QStringLiteral(" (CONTINUED)");
            rest_.push_back(Rest{rest_label, broken.text_from(rest), font, size, first_gap, leading, colour});
        }
        return y;
    }

    // Lines as far as they go on this page, the rest kept (see lines()).
    double lines(double x, double y, const Broken& broken, const std::string& font, double size, double leading,
                 Rgb colour, const QString& label, double first_gap) {
        return lines(x, y, broken, placed(y, broken, leading, font, size), font, size, leading, colour, label,
                     first_gap);
    }

    // One fact: the label, its value's lines 1.15 x size apart under it. Returns the
    // number of value lines.
    qsizetype cell(double x, double y, const QString& label, const QString& value, double size, double width) {
        const Broken lines = break_lines(value, FONT_BOLD, size, width);
        const double pitch = 1.15 * size;
        const qsizetype count = placed(y - pitch, lines, pitch, FONT_BOLD, size);
        if (count == 0) {
            rest_.push_back(Rest{label.toUpper(), value, FONT_BOLD, size, pitch, pitch, TEXT_DARK});
            return lines.lines.size();
        }
        c_.set_font(FONT, 7.6);
        c_.set_fill_colour(COVER_LABEL);
        c_.draw_string(x, y, label.toUpper());
        this->lines(x, y - pitch, lines, count, FONT_BOLD, size, pitch, TEXT_DARK, label.toUpper(), pitch);
        return lines.lines.size();
    }

    // The note block: its bar, the label "NOTE" and the text 15 apart.
    double note(double x, double y, const QString& text, double width, double size) {
        const Broken note_lines = break_lines(text, FONT, size, width - 10);
        const qsizetype count = placed(y - 16, note_lines, 15, FONT, size);
        if (count == 0) {
            rest_.push_back(Rest{QStringLiteral("NOTE"), text, FONT, size, 16, 15, TEXT_DARK, true});
            return y - 16;
        }
        c_.set_fill_colour(BRAND_ORANGE);
        c_.rect(x, y - 20, 2.2, 30, false, true);
        c_.set_font(FONT, 7.6);
        c_.set_fill_colour(COVER_LABEL);
        c_.draw_string(x + 10, y + 2, QStringLiteral("NOTE"));
        const std::size_t kept = rest_.size();
        y = lines(x + 10, y - 16, note_lines, count, FONT, size, 15, TEXT_DARK, QStringLiteral("NOTE"), 16);
        if (rest_.size() > kept) rest_.back().note = true;
        return y;
    }

private:
    Canvas& c_;
    double floor_;
    bool may_continue_;
    double rest_width_;
    bool full_ = false;
    std::vector<Rest> rest_;
};

// The pages after the cover, and whether the note kept three lines of text on each
// of its pages (unless that is all it has).
struct Continued {
    int pages = 0;
    bool note_kept = true;
};

// draw_cover() with `note` as the note.
Continued lay_out(detail::Page& page, const Session& session, const std::vector<Step>& steps, const QImage& picture,
                  const QString& caption, const QString& note, const std::function<void()>& next_page,
                  bool one_page_each) {
    using namespace detail;
    Canvas& c = page.canvas;
    const double width = page.width;
    const double height = page.height;
    const double margin = page.margin;
    const double top = height - margin;
    const double bottom = margin + 44;
    const bool wide = width > height;
    const double gap = 12 * MM;
    CoverFlow flow(c, bottom, bool(next_page), width - 2 * margin);

    c.set_fill_colour(BRAND_ORANGE);
    c.rect(margin, top - 10, 40 * MM, 2.6, false, true);

    const double left_width = wide ? (width - 2 * margin - gap) * 0.34 : width - 2 * margin;
    const double right_x = wide ? margin + left_width + gap : margin;
    const double right_width = wide ? width - margin - right_x : left_width;

    double y = flow.lines(margin, top - 32, break_lines(report_title(session.meta), FONT_BOLD, 21, left_width),
                          FONT_BOLD, 21, 25, TEXT_DARK, QString(), 0);
    flow.lines(margin, y - 1, Broken{{QStringLiteral("Automated step capture")}, {QStringLiteral(" ")}}, FONT, 11, 0,
               COVER_GREY, QString(), 0);
    y -= 30;

    const auto steps_in_report = static_cast<long long>(steps.size());
    const CoverFacts facts = cover_facts(session, steps, steps_in_report);
    const bool has_picture = !picture.isNull();
    const double value_pitch = 1.15 * 11.5;

    if (wide) {
        for (const auto& [label, value] : facts) {
            const qsizetype lines = flow.cell(margin, y, label, value, 11.5, left_width);
            y -= 35 + double(lines - 1) * value_pitch;
        }
        if (has_picture) {
            // The right column has a flow of its own: the picture is placed from the top.
            CoverFlow right(c, bottom, bool(next_page), width - 2 * margin);
            const double under = cover_frame(c, picture, right_x, top, right_width, top - bottom - 90, caption);
            if (!note.isEmpty()) right.note(right_x, under - 31, note, right_width, 12.0);
            for (Rest& r : right.rest()) flow.rest().push_back(std::move(r));
        } else if (!note.isEmpty()) {
            flow.note(margin, y - 2, note, left_width, 11.5);
        }
    } else {
        const int columns = 2;
        const double column_width = left_width / columns;
        const double top_of_rows = y;
        double row_top = top_of_rows;
        for (std::size_t i = 0; i < facts.size(); i += columns) {
            qsizetype most = 1;
            for (std::size_t col = 0; col < std::size_t(columns) && i + col < facts.size(); ++col) {
                // A gap of 10 keeps a long value off its neighbour.
                const double value_width = col + 1 < std::size_t(columns) ? column_width - 10 : column_width;
                most = std::max(most, flow.cell(margin + double(col) * column_width, row_top, facts[i + col].first,
                                                facts[i + col].second, 11.5, value_width));
            }
            row_top -= 40 + double(most - 1) * value_pitch;
        }
        y = row_top;
        if (!note.isEmpty()) y = flow.note(margin, y - 6, note, left_width, 11.5) - 20;
        const double available = y - bottom - 16;
        if (has_picture && available > 60 && !flow.full()) {
            const double scale = std::min(right_width / picture.width(), available / picture.height());
            const double slack = available - (picture.height() * scale + 13);
            cover_frame(c, picture, margin, y - slack / 2, right_width, available, caption);
        }
    }
    cover_closing(c, width, margin, steps_in_report, one_page_each);

    // Continuation pages: what did not fit, in order, broken again to the full text
    // width, with the same rule for where a block breaks.
    Continued out;
    bool page_open = false;
    double at = bottom;
    const auto new_page = [&] {
        next_page();
        ++out.pages;
        page_open = true;
        c.set_fill_colour(BRAND_ORANGE);
        c.rect(margin, top - 10, 40 * MM, 2.6, false, true);
        at = top - 32;
    };
    for (const Rest& r : flow.rest()) {
        const QStringList lines = fit_lines(r.text, r.font, r.size, width - 2 * margin);
        const double label_gap = r.label.isEmpty() ? 0 : r.first_gap;
        bool fresh = !page_open;  // nothing on the page yet
        if (!page_open) new_page();
        qsizetype i = 0;
        while (i < lines.size()) {
            qsizetype room = 0;
            while (i + room < lines.size() && at - label_gap - double(room) * r.leading >= bottom) ++room;
            qsizetype count = lines_for_page(lines, i, room);
            if (count == 0 && !fresh) {
                new_page();
                fresh = true;
                continue;
            }
            if (count == 0) {  // a page of its own cannot keep the rule
                count = std::max<qsizetype>(room, 1);
                if (r.note) out.note_kept = false;
            }
            if (!r.label.isEmpty()) {
                c.set_font(FONT, 7.6);
                c.set_fill_colour(COVER_LABEL);
                c.draw_string(margin, at,
                              i == 0 || r.label.endsWith(QStringLiteral(" (CONTINUED)"))
                                  ? r.label
                                  : r.label + QStringLiteral(" (CONTINUED)"));
                at -= r.first_gap;
            }
            c.set_font(r.font, r.size);
            c.set_fill_colour(r.colour);
            for (const qsizetype end = i + count; i < end; ++i) {
                c.draw_string(margin, at, lines[i]);
                at -= r.leading;
            }
            i = skip_empty(lines, i);
            fresh = false;
        }
        at -= 20;
    }
    return out;
}

}  // namespace

int draw_cover(detail::Page& page, const Session& session, const std::vector<Step>& steps, const QImage& picture,
               const QString& caption, const std::function<void()>& next_page, bool one_page_each) {
    QString note = text::strip(detail::meta_text(session.meta, "note"));
    // Where runs of empty lines keep the note from holding three lines of text on each
    // of its pages, they are shortened as a step's text's are; the note is laid out
    // once without drawing to see.
    if (next_page) {
        QStringList paragraphs = text::split_lines(note);  // an empty one is an empty line
        const qsizetype lines = paragraphs.size();
        detail::shorten_empty_runs(paragraphs, detail::EMPTY_RUN_KEPT, [](const QString& p) { return !holds_text(p); });
        if (paragraphs.size() < lines) {
            detail::CountingCanvas nothing;
            detail::Page probe(nothing, {page.width, page.height}, page.margin);
            const auto no_page = [] {};
            if (!lay_out(probe, session, steps, picture, caption, note, no_page, one_page_each).note_kept)
                note = paragraphs.join(QLatin1Char('\n'));
        }
    }
    return lay_out(page, session, steps, picture, caption, note, next_page, one_page_each).pages;
}

}  // namespace velmar::report
