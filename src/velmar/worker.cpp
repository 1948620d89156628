#include "velmar/worker.h"

#include "velmar/textutil.h"

namespace velmar {

namespace {

// The tracker keeps window titles collapsed and cut to 60 characters; a step keeps the
// full title. A click counts as in the step's window when its title matches the step's
// title as it stands or in that shortened form.
constexpr qsizetype TRACKER_TITLE_LIMIT = 60;

bool same_window(const QString& entry_window, const QString& step_window) {
    const QString entry = text::strip(entry_window);
    if (entry == text::strip(step_window)) return true;
    return entry == text::shorten(text::collapse_whitespace(step_window), TRACKER_TITLE_LIMIT);
}

}  // namespace

QStringList format_actions(const std::vector<ActionEntry>& entries, const QString& step_window, qint64 start) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(entries.size()));
    qint64 number = start;
    for (const ActionEntry& e : entries) {
        QString line = QString::number(number++) + QStringLiteral(".  ") + e.when;
        if (!e.label.isEmpty()) line += QStringLiteral("  ") + e.label;
        if (!e.window.isEmpty() && !same_window(e.window, step_window)) {
            line += QStringLiteral("  \u2014  window \"") + e.window + QLatin1Char('"');
        }
        lines.append(line);
    }
    return lines;
}

std::optional<QPoint> to_frame(QPoint point, QPoint origin, QSize size) {
    // 64-bit so that far-apart points cannot overflow.
    const qint64 x = qint64(point.x()) - origin.x();
    const qint64 y = qint64(point.y()) - origin.y();
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height()) return std::nullopt;
    return QPoint(static_cast<int>(x), static_cast<int>(y));
}

}  // namespace velmar
