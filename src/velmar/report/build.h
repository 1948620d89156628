#pragma once
// The two passes of a report build, apart from the file: the preparation pass reads
// each frame row by row and keeps for each reported step only where its picture
// lies in the frame and its marks (and the first picture, for the cover); the
// drawing pass counts every page first, then decodes each step's picture again as
// its page comes near, with the pictures in memory bounded by bytes, so memory does
// not grow with the number of steps or the size of the frames.

#include "velmar/recording/session.h"
#include "velmar/recording/settings.h"
#include "velmar/report/pdf.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace velmar::report::detail {

struct DrawnStep {
    Step step;
    std::optional<QRect> box;  // the trimmed picture within the frame; none: no picture
    QSize frame_size;
    bool image_exists = false;
    QList<QPoint> marks;  // click points in pixels of the trimmed picture
};

struct PreparedReport {
    std::vector<DrawnStep> entries;
    QImage cover_picture;  // the first entry's trimmed picture, or null
};

// The file name a report file is made from, cleaned for every file system.
QString safe_stem(const QString& text);

std::pair<double, double> page_size(PageOrientation orientation);

PreparedReport prepare(const Session& session, const std::optional<std::set<qint64>>& include);

// Draws the cover and the step pages (with their continuation pages), ending each page.
void draw_report(Canvas& canvas, std::pair<double, double> size, const Session& session, const PreparedReport& report,
                 bool compress);

}  // namespace velmar::report::detail
