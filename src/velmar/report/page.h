#pragma once
// Writing one report page from the top down: wrapped text blocks, a two-part
// heading line, rules, a picture scaled into the free space with numbered click
// marks, and the footer with the page text and the brand mark.

#include "velmar/report/pdf.h"
#include "velmar/report/texts.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace velmar::report::detail {

// The lines of `text` broken at its line breaks and between words to fit `width`
// points in `font` at `size`; a word wider than `width` stands alone. At least one line.
QStringList wrap(const QString& text, const std::string& font, double size, double width);

// The lines of wrap(), with every line still wider than `width` (a word longer
// than the width) broken further between characters, so that no line runs past it.
QStringList fit_lines(const QString& text, const std::string& font, double size, double width);

// `text` on one line within `width` points: as it is when it fits, else cut between
// characters and ended with "…".
QString elide(const QString& text, const std::string& font, double size, double width);

// Shortens every run of empty rows (those `blank` holds for) to `most` rows.
template <class Rows, class Blank>
void shorten_empty_runs(Rows& rows, std::size_t most, const Blank& blank) {
    std::size_t run = 0;
    const auto end = std::remove_if(rows.begin(), rows.end(), [&](const auto& r) {
        run = blank(r) ? run + 1 : 0;
        return run > most;
    });
    rows.erase(end, rows.end());
}

// The empty lines a run keeps where runs of them would keep a text from holding three
// lines on each of its pages: more would only push the text apart.
inline constexpr std::size_t EMPTY_RUN_KEPT = 4;

// A canvas that draws nothing: a layout run once to count its pages.
class CountingCanvas final : public Canvas {
public:
    int pages = 0;
    void draw_string(double, double, const QString&) override {}
    void line(double, double, double, double) override {}
    void rect(double, double, double, double, bool, bool) override {}
    void circle(double, double, double, bool, bool) override {}
    void draw_image(const ImageSource&, double, double, double, double) override {}
    void show_page() override { ++pages; }
};

enum class Align { left, center, right };

class Page {
public:
    // `size` is (width, height) in points; the writing position starts at `margin`.
    Page(Canvas& canvas, std::pair<double, double> size, double margin);

    Canvas& canvas;
    double width;
    double height;
    double margin;
    double y;  // writing position: points down from the top edge

    double text_width() const { return width - 2.0 * margin; }
    double space_left() const { return height - margin - y; }

    // Wrapped lines, the first baseline `size` below the writing position; each line
    // moves it by `leading` (1.35 x size when none or 0).
    void text(const QString& text, const std::string& font, double size, Rgb colour = TEXT_DARK,
              Align align = Align::left, std::optional<double> leading = std::nullopt);
    // One line already broken to the text width, at the left margin; the writing
    // position moves by 1.35 x size.
    void text_line(const QString& line, const std::string& font, double size, Rgb colour = TEXT_DARK);
    // One line: `left` at the left margin, `right` (0.78 x size) ending at the right margin.
    void inline_text(const QString& left, const QString& right, double size, const std::string& left_font = FONT,
                     const std::string& right_font = FONT, Rgb right_colour = Rgb{0.43, 0.43, 0.43});
    // A 0.5 pt line across the text width at the writing position.
    void rule(Rgb colour = Rgb{0.78, 0.78, 0.78});
    // The picture centred, scaled into the room left above `reserved` points (never
    // below 40 pt high), with `marks` (pixels of the picture) numbered from 1.
    void image(const QImage& picture, double reserved, bool compress = false, const QList<QPoint>& marks = {});
    // The same for a picture of `picture_size` pixels already passed through placeable().
    void image(QSize picture_size, const ImageSource& placed, double reserved, const QList<QPoint>& marks = {});
    // The page text centred at the bottom and the brand mark at the bottom right.
    void footer(const QString& text, bool cover = false);
    // A label-and-value row (offered for layouts that list fields).
    void row(const QString& label, const QString& value, double label_width, double size);

private:
    double at(double offset = 0.0) const { return height - y - offset; }
    void mark(double x, double y, int number);
};

}  // namespace velmar::report::detail
