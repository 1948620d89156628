// The shipped Velmar.exe itself under Wine: it starts with nothing beside it (its Qt
// plugins linked in), shows its main window, and ends cleanly when that is closed.
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Search {
    DWORD pid = 0;
    HWND found = nullptr;
};

BOOL CALLBACK find_main_window(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t title[64] = {};
    ::GetWindowTextW(hwnd, title, 64);
    if (pid == search->pid && ::IsWindowVisible(hwnd) && std::wstring(title).starts_with(L"Velmar ")) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

TEST(VelmarExe, StartsShowsItsMainWindowAndEndsWhenItCloses) {
    const std::wstring exe = QDir::toNativeSeparators(
                                 QDir(QCoreApplication::applicationDirPath()).filePath(VELMAR_EXE_RELATIVE))
                                 .toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        ::CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << "cannot start " << QString::fromStdWString(exe).toStdString();
    Search search{process.dwProcessId};
    const bool shown = QTest::qWaitFor(
        [&] {
            ::EnumWindows(find_main_window, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr || ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        },
        60000);
    EXPECT_TRUE(shown && search.found != nullptr) << "no main window";
    if (search.found) ::PostMessageW(search.found, WM_CLOSE, 0, 0);
    const bool ended = ::WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(process.hProcess, 1);
    EXPECT_TRUE(ended);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
