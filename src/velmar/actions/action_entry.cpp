#include "velmar/actions/action_entry.h"

#include "velmar/actions/action_tracker.h"
#include "velmar/common/text.h"

namespace velmar {

namespace {

// The tracker keeps window titles trimmed (detail::trim); a step keeps the full title. A
// click counts as in the step's window when its title matches the step's title as it
// stands or in that trimmed form.
bool same_window(const QString& entry_window, const QString& step_window) {
    const QString entry = text::strip(entry_window);
    if (entry == text::strip(step_window)) return true;
    return entry == detail::trim(step_window);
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

}  // namespace velmar
