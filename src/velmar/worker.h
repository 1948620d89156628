#pragma once
// Capture worker. For now: how drained clicks become a step's action lines and click points.

#include "velmar/action_entry.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmar {

// One numbered line per entry, numbers from `start`: "N.  HH:MM:SS", then "  label" when
// there is a label, then "  —  window \"title\"" when the click was in another window
// than the step's (`step_window`, empty for none).
QStringList format_actions(const std::vector<ActionEntry>& entries, const QString& step_window,
                           qint64 start = 1);

// `point` (screen) relative to a frame whose top-left pixel lies at `origin`; no value
// when it falls outside the frame's `size`.
std::optional<QPoint> to_frame(QPoint point, QPoint origin, QSize size);

}  // namespace velmar
