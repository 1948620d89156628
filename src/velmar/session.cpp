#include "velmar/session.h"

#include <QDir>

namespace velmar {

bool is_bare_file_name(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
    }
    return true;
}

QString Session::frame_path(const Step& step) const {
    if (!is_bare_file_name(step.image)) return {};
    return QDir(directory).filePath(step.image);
}

}  // namespace velmar
