// Files on POSIX systems: open(2) with O_NONBLOCK, so that a FIFO never blocks the
// opening, and fstat(2) on what was really opened.
#include "platform/files.h"
#include "platform/read_bounded.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::platform::files {

namespace {

// The system's text for an errno value (thread-safe, unlike strerror: frames are read on
// several threads at once).
[[noreturn]] void fail_errno(int code) { throw Error(std::system_category().message(code)); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string read_file(const std::string& path, std::size_t limit, Links links, std::size_t head) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    const Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ELOOP && links == Links::refuse) throw Error("it is a link, not a regular file");
        fail_errno(code);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail_errno(errno);
    if (!S_ISREG(info.st_mode)) throw Error("it is not a regular file");
    if (info.st_size < 0) throw Error(detail::too_large(limit));
    return detail::read_bounded(static_cast<unsigned long long>(info.st_size), limit, head,
                                [&fd](char* into, std::size_t room) -> std::size_t {
                                    for (;;) {
                                        const ssize_t n = ::read(fd.get(), into, room);
                                        if (n >= 0) return static_cast<std::size_t>(n);
                                        if (errno != EINTR) fail_errno(errno);
                                    }
                                });
}

void write_file_replacing(const std::string& path, std::string_view content) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder + "." + name + "." + std::to_string(random()) + ".tmp";
        // O_EXCL: a name that exists already (a file, a link) is never opened.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) fail_errno(errno);
    }
    const auto give_up = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail_errno(code);
    };
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) give_up(errno);
        if (n == 0) give_up(ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) give_up(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        fail_errno(code);
    }
    // rename(2) replaces the name `path` itself; a link there is not followed.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        fail_errno(code);
    }
}

void remove_replacing_leftovers(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_replacing_leftover(entry->d_name, name)) continue;
        // The entry itself, never what a link there points at.
        struct stat info {};
        if (::fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        ::unlinkat(at, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace velmar::platform::files
