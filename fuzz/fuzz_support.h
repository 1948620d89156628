#pragma once
// What the fuzz targets share: a private folder for the life of the process, and the
// input written as a whole file.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace velmar::fuzz {

inline const QTemporaryDir& work_dir() {
    static const QTemporaryDir dir;
    if (!dir.isValid()) std::abort();
    return dir;
}

// `data` as the whole file `name` in folder `folder` (made when missing).
inline QString put(const QString& folder, const QString& name, const std::uint8_t* data, std::size_t size) {
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}

}  // namespace velmar::fuzz
