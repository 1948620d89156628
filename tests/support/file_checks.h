#pragma once
// File helpers for tests: whole-file reads and writes, and a file size limit that
// makes writes fail the way a full disk does.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdint>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#include <sys/stat.h>
#define VELMAR_TEST_POSIX_FILES 1
#endif

namespace velmar::test {

// The file's bytes; empty when it cannot be read.
inline QByteArray read_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Writes `bytes` as the whole file, creating its folder; false when that fails.
inline bool write_bytes(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// `path` as the operator must read it: with backslashes on Windows, where Qt hands paths
// out with forward slashes; unchanged elsewhere. Spelled out here, not through Velmar's own
// helper, so that a text that skipped the conversion is caught.
inline QString windows_form(const QString& path) {
#ifdef Q_OS_WIN
    QString shown = path;
    return shown.replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
    return path;
#endif
}

// FIFOs, devices and symbolic links as a plain user makes them: POSIX systems only.
// Windows has none of them in its folders (QFile::link makes a shortcut file there), so
// tests of them run where POSIX_FILES holds.
#ifdef VELMAR_TEST_POSIX_FILES
inline constexpr bool POSIX_FILES = true;
inline bool make_fifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }
#else
inline constexpr bool POSIX_FILES = false;
inline bool make_fifo(const QString&) { return false; }
#endif

// Makes every write past `bytes` fail (EFBIG) while in scope, the way a full disk
// would, also for root. Restores the limit and the signal disposition afterwards.
// Windows has no such limit: there `supported` is false and nothing changes.
class FileSizeLimit {
public:
#ifdef VELMAR_TEST_POSIX_FILES
    static constexpr bool supported = true;

    explicit FileSizeLimit(std::uint64_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
#else
    static constexpr bool supported = false;

    explicit FileSizeLimit(std::uint64_t) {}
#endif
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return ok_; }

private:
#ifdef VELMAR_TEST_POSIX_FILES
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
#endif
    bool ok_ = false;
};

}  // namespace velmar::test
