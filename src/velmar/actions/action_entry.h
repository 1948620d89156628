#pragma once
// One recorded click, as the action tracker hands it to the capture worker, and its
// numbered action lines.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmar {

struct ActionEntry {
    QString when;    // local time of the click, "HH:mm:ss"
    QString label;   // what was clicked; may be empty
    QString window;  // title of the clicked top-level window, shortened by the tracker; may be empty
    QPoint point;    // screen position in physical pixels of the virtual screen

    bool operator==(const ActionEntry&) const = default;
};

// One numbered line per entry, numbers from `start`: "N.  HH:MM:SS", then "  label" when
// there is a label, then "  —  window \"title\"" when the click was in another window
// than the step's (`step_window`, empty for none).
QStringList format_actions(const std::vector<ActionEntry>& entries, const QString& step_window, qint64 start = 1);

}  // namespace velmar
