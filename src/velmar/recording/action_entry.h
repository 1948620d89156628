#pragma once
// One recorded click, as the action tracker hands it to the capture worker.

#include <QPoint>
#include <QString>

namespace velmar {

struct ActionEntry {
    QString when;    // local time of the click, "HH:mm:ss"
    QString label;   // what was clicked; may be empty
    QString window;  // title of the clicked top-level window, shortened by the tracker; may be empty
    QPoint point;    // screen position in physical pixels of the virtual screen

    bool operator==(const ActionEntry&) const = default;
};

}  // namespace velmar
