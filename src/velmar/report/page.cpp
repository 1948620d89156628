#include "velmar/report/page.h"

#include "velmar/common/text.h"
#include "velmar/report/picture.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmar::report::detail {

QStringList wrap(const QString& text, const std::string& font, double size, double width) {
    QStringList paragraphs = text::split_lines(text);
    if (paragraphs.isEmpty()) paragraphs.append(QString());
    QStringList lines;
    for (const QString& paragraph : paragraphs) {
        const QStringList words = text::split_whitespace(paragraph);
        if (words.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QString current = words.front();
        for (qsizetype i = 1; i < words.size(); ++i) {
            const QString candidate = current + QLatin1Char(' ') + words[i];
            if (pdf::string_width(candidate, font, size) <= width) {
                current = candidate;
            } else {
                lines.append(current);
                current = words[i];
            }
        }
        lines.append(current);
    }
    return lines;
}

QStringList fit_lines(const QString& text, const std::string& font, double size, double width) {
    QStringList lines;
    for (const QString& line : wrap(text, font, size, width)) {
        if (pdf::string_width(line, font, size) <= width) {
            lines.append(line);
            continue;
        }
        // Widths add up character by character (no kerning): one pass suffices.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
        qsizetype start = 0;
        qsizetype from = 0;
        double used = 0.0;
        for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
            const double w = pdf::string_width(line.mid(from, at - from), font, size);
            if (used + w > width && from > start) {
                lines.append(line.mid(start, from - start));
                start = from;
                used = 0.0;
            }
            used += w;
            from = at;
        }
        lines.append(line.mid(start));
    }
    return lines;
}

QString elide(const QString& text, const std::string& font, double size, double width) {
    if (pdf::string_width(text, font, size) <= width) return text;
    const QString ellipsis(QChar(0x2026));
    // Widths add up character by character (no kerning), as in fit_lines.
    const double room = width - pdf::string_width(ellipsis, font, size);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype keep = 0;
    double used = 0.0;
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
        used += pdf::string_width(text.mid(keep, at - keep), font, size);
        if (used > room) break;
        keep = at;
    }
    return text.left(keep) + ellipsis;
}

Page::Page(Canvas& c, std::pair<double, double> size, double m)
    : canvas(c), width(size.first), height(size.second), margin(m), y(m) {}

void Page::text(const QString& text, const std::string& font, double size, Rgb colour, Align align,
                std::optional<double> leading) {
    const double step = leading && *leading != 0.0 ? *leading : 1.35 * size;
    canvas.set_font(font, size);
    canvas.set_fill_colour(colour);
    for (const QString& line : wrap(text, font, size, text_width())) {
        const double baseline = at(size);
        switch (align) {
        case Align::center: canvas.draw_centred_string(width / 2.0, baseline, line); break;
        case Align::right: canvas.draw_right_string(width - margin, baseline, line); break;
        case Align::left: canvas.draw_string(margin, baseline, line); break;
        }
        y += step;
    }
}

void Page::text_line(const QString& line, const std::string& font, double size, Rgb colour) {
    canvas.set_font(font, size);
    canvas.set_fill_colour(colour);
    canvas.draw_string(margin, at(size), line);
    y += 1.35 * size;
}

void Page::inline_text(const QString& left, const QString& right, double size, const std::string& left_font,
                       const std::string& right_font, Rgb right_colour) {
    const double baseline = at(size);
    canvas.set_font(left_font, size);
    canvas.set_fill_colour(TEXT_DARK);
    canvas.draw_string(margin, baseline, left);
    canvas.set_font(right_font, 0.78 * size);
    canvas.set_fill_colour(right_colour);
    canvas.draw_right_string(width - margin, baseline, right);
    y += 1.35 * size;
}

void Page::rule(Rgb colour) {
    canvas.set_stroke_colour(colour);
    canvas.set_line_width(0.5);
    canvas.line(margin, at(), width - margin, at());
}

void Page::image(const QImage& picture, double reserved, bool compress, const QList<QPoint>& marks) {
    image(picture.size(), placeable(picture, compress), reserved, marks);
}

void Page::image(QSize picture_size, const ImageSource& placed, double reserved, const QList<QPoint>& marks) {
    const double max_height = std::max(40.0, space_left() - reserved);
    const double scale = std::min(text_width() / picture_size.width(), max_height / picture_size.height());
    const double drawn_width = picture_size.width() * scale;
    const double drawn_height = picture_size.height() * scale;
    const double left = (width - drawn_width) / 2.0;
    const double bottom = at(drawn_height);
    canvas.draw_image(placed, left, bottom, drawn_width, drawn_height);
    int number = 1;
    for (const QPoint& m : marks) mark(left + m.x() * scale, bottom + drawn_height - m.y() * scale, number++);
    y += drawn_height + 5.0 * MM;
}

void Page::mark(double x, double y_pdf, int number) {
    canvas.save_state();
    canvas.set_line_width(MARK_RING_WIDTH + 1.6);
    canvas.set_stroke_colour(Rgb{1.0, 1.0, 1.0});
    canvas.circle(x, y_pdf, MARK_RADIUS, true, false);
    canvas.set_line_width(MARK_RING_WIDTH);
    canvas.set_stroke_colour(MARK_COLOUR);
    canvas.circle(x, y_pdf, MARK_RADIUS, true, false);
    const double bx = x + 0.78 * MARK_RADIUS;
    const double by = y_pdf + 0.78 * MARK_RADIUS;
    canvas.set_stroke_colour(Rgb{1.0, 1.0, 1.0});
    canvas.set_line_width(1.6);
    canvas.set_fill_colour(MARK_COLOUR);
    canvas.circle(bx, by, MARK_BADGE, true, true);
    canvas.set_fill_colour(Rgb{1.0, 1.0, 1.0});
    canvas.set_font(FONT_BOLD, MARK_BADGE * 1.35);
    canvas.draw_centred_string(bx, by - 0.48 * MARK_BADGE, QString::number(number));
    canvas.restore_state();
}

void Page::footer(const QString& text, bool cover) {
    const double baseline = 0.55 * margin;
    canvas.set_font(FONT, 8);
    canvas.set_fill_colour(BRAND_PAGE_COLOUR);
    canvas.draw_centred_string(width / 2.0, baseline, text);

    const double size = cover ? BRAND_SIZE : BRAND_SIZE_PAGE;
    const Rgb head_colour = cover ? BRAND_ORANGE : BRAND_PAGE_COLOUR;
    const Rgb tail_colour = cover ? BRAND_TAIL_COLOUR : BRAND_PAGE_COLOUR;
    const QString head = QString::fromUtf8(BRAND_HEAD);
    const QString tail = QString::fromUtf8(BRAND_TAIL);
    const double head_width = pdf::string_width(head, FONT_BOLD, size);
    const double tail_width = pdf::string_width(tail, FONT_BOLD, size);
    const double left = width - margin - head_width - tail_width;
    canvas.set_font(FONT_BOLD, size);
    canvas.set_fill_colour(head_colour);
    canvas.draw_string(left, baseline, head);
    canvas.set_fill_colour(tail_colour);
    canvas.draw_string(left + head_width, baseline, tail);
}

void Page::row(const QString& label, const QString& value, double label_width, double size) {
    canvas.set_font(FONT_BOLD, size);
    canvas.set_fill_colour(TEXT_DARK);
    canvas.draw_string(margin, at(size), label);
    const QStringList lines = wrap(value, FONT, size, text_width() - label_width);
    canvas.set_font(FONT, size);
    for (qsizetype i = 0; i < lines.size(); ++i)
        canvas.draw_string(margin + label_width, at(size + double(i) * 1.35 * size), lines[i]);
    y += 1.35 * size * double(lines.size()) + 2.0;
    rule();
    y += 4.0;
}

}  // namespace velmar::report::detail
