#pragma once
// The report's cover: accent bar, title, subtitle, the eight session facts, the
// screen at the start with its caption, the operator's note and the closing line.
// Wide pages put the facts in a narrow left column and the picture at the right;
// other pages stack title, facts in two columns, note and picture.

#include "velmar/recording/session.h"
#include "velmar/report/page.h"

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

namespace velmar::report {

// Draws everything of the cover except the footer; `picture` may be null. With
// `next_page`, text that would reach the closing line (a long title, long header
// values, a long note) continues on continuation pages after the cover:
// `next_page` ends the page drawn so far (footer included) each time one begins.
// Returns the number of continuation pages; the last page is left open. The closing
// sentence says "one page each" only when `one_page_each` (no step continues).
int draw_cover(detail::Page& page, const Session& session, const std::vector<Step>& steps, const QImage& picture,
               const QString& caption, const std::function<void()>& next_page = {}, bool one_page_each = true);

namespace detail {

double cover_frame(Canvas& c, const QImage& picture, double x, double top, double max_width, double max_height,
                   const QString& caption);
void cover_closing(Canvas& c, double width, double margin, long long pages, bool one_page_each = true);

}  // namespace detail

}  // namespace velmar::report
