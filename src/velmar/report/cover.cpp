#include "velmar/report/cover.h"

#include "velmar/common/text.h"
#include "velmar/common/version.h"

#include <algorithm>

namespace velmar::report {

namespace detail {

void cover_cell(Canvas& c, double x, double y, const QString& label, const QString& value, double size) {
    c.set_font(FONT, 7.6);
    c.set_fill_colour(COVER_LABEL);
    c.draw_string(x, y, label.toUpper());
    c.set_font(FONT_BOLD, size);
    c.set_fill_colour(TEXT_DARK);
    c.draw_string(x, y - 1.15 * size, value);
}

double cover_lines(Canvas& c, double x, double y, const QString& text, const std::string& font, double size,
                   double width, double leading, Rgb colour) {
    c.set_fill_colour(colour);
    c.set_font(font, size);
    for (const QString& line : wrap(text, font, size, width)) {
        c.draw_string(x, y, line);
        y -= leading;
    }
    return y;
}

double cover_note(Canvas& c, double x, double y, const QString& text, double width, double size) {
    c.set_fill_colour(BRAND_ORANGE);
    c.rect(x, y - 20, 2.2, 30, false, true);
    c.set_font(FONT, 7.6);
    c.set_fill_colour(COVER_LABEL);
    c.draw_string(x + 10, y + 2, QStringLiteral("NOTE"));
    return cover_lines(c, x + 10, y - 16, text, FONT, size, width - 10, 15);
}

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
    c.draw_string(x, y - 13, caption);
    return y - 13;
}

void cover_closing(Canvas& c, double width, double margin, long long pages) {
    const double y = margin + 26;
    c.set_stroke_colour(COVER_HAIR);
    c.set_line_width(0.6);
    c.line(margin, y, width - margin, y);
    c.set_font(FONT, 9.5);
    c.set_fill_colour(COVER_GREY);
    c.draw_string(margin, y - 15,
                  QString::number(pages) + QStringLiteral(" step") + (pages == 1 ? QString() : QStringLiteral("s")) +
                      QStringLiteral(" follow, one page each, in the order they were performed."));
    c.set_font(FONT, 8);
    c.set_fill_colour(COVER_LABEL);
    c.draw_right_string(width - margin, y - 15, QStringLiteral("Velmar ") + QString::fromUtf8(version));
}

}  // namespace detail

void draw_cover(detail::Page& page, const Session& session, const std::vector<Step>& steps, const QImage& picture,
                const QString& caption) {
    using namespace detail;
    Canvas& c = page.canvas;
    const double width = page.width;
    const double height = page.height;
    const double margin = page.margin;
    const double top = height - margin;
    const double bottom = margin + 44;
    const bool wide = width > height;
    const double gap = 12 * MM;

    c.set_fill_colour(BRAND_ORANGE);
    c.rect(margin, top - 10, 40 * MM, 2.6, false, true);

    const double left_width = wide ? (width - 2 * margin - gap) * 0.34 : width - 2 * margin;
    const double right_x = wide ? margin + left_width + gap : margin;
    const double right_width = wide ? width - margin - right_x : left_width;

    double y = cover_lines(c, margin, top - 32, report_title(session.meta), FONT_BOLD, 21, left_width, 25);
    c.set_font(FONT, 11);
    c.set_fill_colour(COVER_GREY);
    c.draw_string(margin, y - 1, QStringLiteral("Automated step capture"));
    y -= 30;

    const auto steps_in_report = static_cast<long long>(steps.size());
    const CoverFacts facts = cover_facts(session, steps, steps_in_report);
    const QString note = text::strip(meta_text(session.meta, "note"));
    const bool has_picture = !picture.isNull();

    if (wide) {
        for (const auto& [label, value] : facts) {
            cover_cell(c, margin, y, label, value, 11.5);
            y -= 35;
        }
        if (has_picture) {
            const double under = cover_frame(c, picture, right_x, top, right_width, top - bottom - 90, caption);
            if (!note.isEmpty()) cover_note(c, right_x, under - 31, note, right_width);
        } else if (!note.isEmpty()) {
            cover_note(c, margin, y - 2, note, left_width, 11.5);
        }
        cover_closing(c, width, margin, steps_in_report);
        return;
    }

    const int columns = 2;
    const double column_width = left_width / columns;
    const double top_of_rows = y;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const auto row = static_cast<double>(i / columns);
        const auto col = static_cast<double>(i % columns);
        cover_cell(c, margin + col * column_width, top_of_rows - row * 40, facts[i].first, facts[i].second, 11.5);
    }
    y = top_of_rows - static_cast<double>((facts.size() + columns - 1) / columns) * 40;
    if (!note.isEmpty()) y = cover_note(c, margin, y - 6, note, left_width, 11.5) - 20;
    const double available = y - bottom - 16;
    if (has_picture && available > 60) {
        const double scale = std::min(right_width / picture.width(), available / picture.height());
        const double slack = available - (picture.height() * scale + 13);
        cover_frame(c, picture, margin, y - slack / 2, right_width, available, caption);
    }
    cover_closing(c, width, margin, steps_in_report);
}

}  // namespace velmar::report
