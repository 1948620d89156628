// Files on Windows: CreateFileW never blocks on a pipe, GetFileType tells a disk file
// from a pipe or a device, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself.
#include "platform/files.h"
#include "platform/read_bounded.h"
#include "platform/win32/win32_support.h"

#include <algorithm>
#include <optional>
#include <random>

namespace velmar::platform::files {

namespace {

std::string system_message(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring_view m(message != nullptr ? message : L"", n);
    while (!m.empty() && (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' ' || m.back() == L'.')) {
        m.remove_suffix(1);
    }
    std::string text = m.empty() ? "system error " + std::to_string(code) : win32::narrow(m);
    if (message != nullptr) ::LocalFree(message);
    return text;
}

[[noreturn]] void fail_last_error() { throw Error(system_message(::GetLastError())); }

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The volume and file index of an open file: which file it is, whatever its name.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    if (!::GetFileInformationByHandle(a, &x) || !::GetFileInformationByHandle(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

std::string read_file(const std::string& path, std::size_t limit, Links links, std::size_t head) {
    const std::wstring wide = win32::widen(path);
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // With links refused, the name itself is looked at first (the link, not its target);
    // the file is then opened as usual, so that a cloud file's placeholder is fetched,
    // and must be the very file that was looked at.
    std::optional<Handle> probe;
    if (links == Links::refuse) {
        probe.emplace(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (probe->get() == INVALID_HANDLE_VALUE) fail_last_error();
        if (::GetFileType(probe->get()) != FILE_TYPE_DISK) throw Error("it is not a regular file");
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(probe->get(), FileAttributeTagInfo, &tag, sizeof tag)) fail_last_error();
        if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw Error("it is not a regular file");
        // Only name surrogates (symbolic links, junctions) count as links: a cloud file's
        // placeholder is a reparse point too, and is the file itself.
        if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) {
            throw Error("it is a link, not a regular file");
        }
    }
    const Handle file(
        ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) fail_last_error();
    // Pipes, consoles and other devices ("CON", "NUL", "\\.\pipe\...") are no files.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw Error("it is not a regular file");
    if (probe && !same_file(probe->get(), file.get())) throw Error("it was replaced while it was opened");
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) fail_last_error();
    if (size.QuadPart < 0) throw Error(detail::too_large(limit));
    return detail::read_bounded(static_cast<unsigned long long>(size.QuadPart), limit, head,
                                [&file](char* into, std::size_t room) -> std::size_t {
                                    DWORD n = 0;
                                    const auto ask = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
                                    if (!::ReadFile(file.get(), into, ask, &n, nullptr)) fail_last_error();
                                    return n;
                                });
}

void write_file_replacing(const std::string& path, std::string_view content) {
    const std::wstring target = win32::widen(path);
    const std::wstring::size_type slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    std::random_device random;
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + L"." + name + L"." + std::to_wstring(random()) + L".tmp";
        // CREATE_NEW: a name that exists already (a file, a link) is never opened.
        h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && (::GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) {
            fail_last_error();
        }
    }
    const auto give_up = [&](DWORD code) {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        ::DeleteFileW(temp.c_str());
        throw Error(system_message(code));
    };
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        if (!::WriteFile(h, content.data() + done, ask, &n, nullptr)) give_up(::GetLastError());
        if (n == 0) give_up(ERROR_DISK_FULL);
        done += n;
    }
    if (!::FlushFileBuffers(h)) give_up(::GetLastError());
    const HANDLE closing = h;
    h = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(closing)) give_up(::GetLastError());
    // MoveFileExW replaces the directory entry `path`, a symbolic link included, not its target.
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        give_up(::GetLastError());
    }
}

void remove_replacing_leftovers(const std::string& path) {
    const std::wstring target = win32::widen(path);
    const std::wstring::size_type slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    const std::string name = win32::narrow(slash == std::wstring::npos ? target : target.substr(slash + 1));
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((folder + L"*.tmp").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // Plain files only: a link or junction of the name is never followed or removed.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        if (!is_replacing_leftover(win32::narrow(found.cFileName), name)) continue;
        ::DeleteFileW((folder + found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

}  // namespace velmar::platform::files
