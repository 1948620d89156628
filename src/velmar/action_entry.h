#pragma once
// One recorded click, as the action tracker hands it to the capture worker.

#include <QPoint>
#include <QString>

namespace velmar {

struct ActionEntry {
    QString when;    // local time of the press, "HH:MM:SS"
    QString label;   // what was clicked
    QString window;  // title of the clicked top-level window, at most 60 characters
    QPoint point;    // press point, screen coordinates in physical pixels
};

}  // namespace velmar
