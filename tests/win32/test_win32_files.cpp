// Files from outside on Windows: only disk files are read (never a pipe or a device),
// never more than the limit, and a replaced file never writes through a link.
#include "platform/files.h"
#include "platform/win32/win32_support.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::platform::files {
namespace {

class Win32Files : public ::testing::Test {
protected:
    std::wstring folder;

    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        folder = std::wstring(temp) + L"velmar-files-" + std::to_wstring(::GetCurrentProcessId());
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        for (const wchar_t* name : {L"\\a.json", L"\\link.json", L"\\target.txt"}) {
            ::DeleteFileW((folder + name).c_str());
        }
        ::RemoveDirectoryW((folder + L"\\sub").c_str());
        ::RemoveDirectoryW(folder.c_str());
    }
    std::string path(const wchar_t* name) const { return win32::narrow(folder + L"\\" + name); }
};

void put(const std::string& path, const std::string& content) { write_file_replacing(path, content); }

TEST_F(Win32Files, ReadsDiskFilesOnlyAndNeverPastTheLimit) {
    put(path(L"a.json"), "{\"x\": 1}");
    EXPECT_EQ(read_file(path(L"a.json"), 100, Links::refuse), "{\"x\": 1}");
    EXPECT_THROW(read_file(path(L"a.json"), 7, Links::refuse), Error);
    EXPECT_THROW(read_file(path(L"missing.json"), 100, Links::refuse), Error);
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    EXPECT_THROW(read_file(path(L"sub"), 100, Links::follow), Error);
    // A device name and a pipe answer at once instead of blocking or flooding.
    EXPECT_THROW(read_file(path(L"NUL"), 100, Links::follow), Error);
    const std::wstring pipe_name = L"\\\\.\\pipe\\velmar-files-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                     0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    EXPECT_THROW(read_file(win32::narrow(pipe_name), 100, Links::follow), Error);
    ::CloseHandle(pipe);
}

TEST_F(Win32Files, ReplacingAFileNeverWritesThroughALink) {
    put(path(L"a.json"), "old");
    put(path(L"a.json"), "new");
    EXPECT_EQ(read_file(path(L"a.json"), 100, Links::refuse), "new");

    put(path(L"target.txt"), "profile");
    const std::wstring link = folder + L"\\link.json";
    const std::wstring target = folder + L"\\target.txt";
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x2 /* ALLOW_UNPRIVILEGED_CREATE */)) {
        GTEST_SKIP() << "no symbolic links here (error " << ::GetLastError() << ")";
    }
    EXPECT_THROW(read_file(path(L"link.json"), 100, Links::refuse), Error);
    put(path(L"link.json"), "session");
    EXPECT_EQ(read_file(path(L"target.txt"), 100, Links::refuse), "profile");
    EXPECT_EQ(read_file(path(L"link.json"), 100, Links::refuse), "session");
}

}  // namespace
}  // namespace velmar::platform::files
