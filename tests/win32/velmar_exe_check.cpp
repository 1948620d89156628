// The shipped Velmar.exe itself under Wine: it starts with nothing beside it (its Qt
// plugins linked in), shows its main window, and ends cleanly when that is closed;
// DLLs planted where Qt would look for plugins or libraries never load.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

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

std::wstring velmar_exe() {
    return QDir::toNativeSeparators(QDir(QCoreApplication::applicationDirPath()).filePath(VELMAR_EXE_RELATIVE))
        .toStdWString();
}

// Sets an environment variable for the processes started until the end of the scope.
class EnvironmentFor {
public:
    EnvironmentFor(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentFor() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// What a settings file holds: nothing when it is missing.
struct FileState {
    bool exists = false;
    QByteArray bytes;
    QDateTime modified;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return {true, file.readAll(), QFileInfo(path).lastModified()};
}

// Where Velmar keeps the settings of the user the tests run as: under APPDATA, or under
// the home folder without it.
QStringList user_settings_files() {
    QStringList files{QDir(QDir::homePath()).filePath("Velmar/settings.json")};
    if (const QString appdata = qEnvironmentVariable("APPDATA"); !appdata.isEmpty())
        files << QDir(QDir::fromNativeSeparators(appdata)).filePath("Velmar/settings.json");
    return files;
}

// A profile of the test's own for the Velmar.exe it starts: APPDATA, where Velmar keeps
// its settings file, points into a temporary folder while it lives, so that a test never
// reads or writes the user's own Velmar settings.
class OwnProfile {
public:
    OwnProfile() : appdata_("APPDATA", QDir::toNativeSeparators(folder_.filePath("AppData/Roaming")).toUtf8()) {}
    bool valid() const { return folder_.isValid(); }
    QString file(const QString& name) const { return folder_.filePath(name); }
    QString settings_file() const { return file("AppData/Roaming/Velmar/settings.json"); }
    void expect_user_settings_untouched() const {
        for (qsizetype i = 0; i < user_files_.size(); ++i) {
            EXPECT_TRUE(state_of(user_files_[i]) == user_before_[i]) << user_files_[i].toStdString() << " changed";
        }
    }

private:
    // The user's own settings, noted before APPDATA moves.
    const QStringList user_files_ = user_settings_files();
    const QList<FileState> user_before_ = [this] {
        QList<FileState> states;
        for (const QString& f : user_files_) states.append(state_of(f));
        return states;
    }();
    QTemporaryDir folder_;
    EnvironmentFor appdata_;
};

// Starts Velmar.exe with `profile` (in `folder` when one is given), waits for its main
// window, closes it and expects a clean end, its settings saved in that profile and the
// user's own settings untouched.
void start_show_and_close(const OwnProfile& profile, const QString& folder) {
    const std::wstring exe = velmar_exe();
    const std::wstring current = QDir::toNativeSeparators(folder).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                 current.empty() ? nullptr : current.c_str(), &startup, &process))
        << "cannot start " << QString::fromStdWString(exe).toStdString();
    Search search{process.dwProcessId};
    const bool shown = QTest::qWaitFor(
        [&] {
            ::EnumWindows(find_main_window, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr || ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        },
        60000);
    EXPECT_TRUE(shown && search.found != nullptr) << "no main window";
    // Long enough for the source list and the window's first layout.
    QTest::qWait(1000);
    if (search.found) ::PostMessageW(search.found, WM_CLOSE, 0, 0);
    const bool ended = ::WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(process.hProcess, 1);
    EXPECT_TRUE(ended);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Velmar saves its window's place when it closes: into the test's profile only.
    EXPECT_TRUE(QFileInfo::exists(profile.settings_file())) << profile.settings_file().toStdString();
    profile.expect_user_settings_untouched();
}

void start_show_and_close(const QString& folder = {}) {
    OwnProfile profile;
    ASSERT_TRUE(profile.valid());
    start_show_and_close(profile, folder);
}

TEST(VelmarExe, StartsShowsItsMainWindowAndEndsWhenItCloses) {
    OwnProfile profile;
    ASSERT_TRUE(profile.valid());
    // A sessions folder with forward slashes (as an older Velmar wrote it from the folder
    // picker) is kept in Windows form, as the operator sees it in the settings.
    const QString sessions = profile.file("sessions");
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(profile.settings_file()).path()));
        QFile file(profile.settings_file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"out_dir", sessions}}).toJson());
    }
    ASSERT_TRUE(sessions.contains('/'));
    start_show_and_close(profile, {});
    QFile file(profile.settings_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonDocument saved = QJsonDocument::fromJson(file.readAll());
    EXPECT_EQ(saved["out_dir"].toString(), QString(sessions).replace('/', '\\'));
}

// Any program of the same user can set Qt's plugin paths for Velmar; a DLL there, or
// one named like the Thai word-break library in the folder Velmar runs in, must never
// be loaded (its DllMain would run inside Velmar). Velmar's plugins are linked in.
TEST(VelmarExe, LoadsNoPluginFromQtsPathsAndNoLibraryByBareName) {
    QTemporaryDir planted;
    ASSERT_TRUE(planted.isValid());
    const QDir here(QCoreApplication::applicationDirPath());
    // A plugin-like DLL for the plugin folders, a plain one for the bare library name.
    const struct {
        const char* from;
        QString to;
    } copies[] = {{"velmar_win32_planted_plugin.dll", "qwindows.dll"},
                  {"velmar_win32_planted_plugin.dll", "platforms/qwindows.dll"},
                  {"velmar_win32_planted_plugin.dll", "styles/qwindowsvistastyle.dll"},
                  {"velmar_win32_planted_plugin.dll", "imageformats/qjpeg.dll"},
                  {"velmar_win32_planted.dll", "thai.dll"}};
    for (const auto& c : copies) {
        const QString to = planted.filePath(c.to);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
        ASSERT_TRUE(QFile::copy(here.filePath(c.from), to)) << c.to.toStdString();
    }
    // Another program's window with a Thai title: Velmar lists it, so Qt lays out Thai text.
    HWND thai = ::CreateWindowExW(
        0, L"STATIC", L"\u0e17\u0e14\u0e2a\u0e2d\u0e1a \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22",
        WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(thai, nullptr);
    {
        const QByteArray folder = QDir::toNativeSeparators(planted.path()).toUtf8();
        EnvironmentFor plugins("QT_PLUGIN_PATH", folder);
        EnvironmentFor platforms("QT_QPA_PLATFORM_PLUGIN_PATH", folder);
        start_show_and_close(planted.path());
    }
    ::DestroyWindow(thai);
    QStringList ran;
    for (QDirIterator it(planted.path(), {"*.ran"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        ran << QDir(planted.path()).relativeFilePath(it.next());
    EXPECT_TRUE(ran.isEmpty()) << ran.join(", ").toStdString();
}

// ---- Velmar.exe closed at every stage of a recording ------------------------------

// The visible top-level windows of process `pid`, front first.
std::vector<HWND> windows_of(DWORD pid) {
    struct Shown {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Shown*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s->pid && ::IsWindowVisible(hwnd)) s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring title_of(HWND hwnd) {
    wchar_t title[128] = {};
    ::GetWindowTextW(hwnd, title, 128);
    return title;
}

// Keys typed into `window` as the operator would: the window in front, then real
// key presses. Each key is a virtual-key code, with Shift held when `shift`.
struct Key {
    WORD vk;
    bool shift = false;
};
bool type_into(HWND window, std::initializer_list<Key> keys) {
    const bool front = QTest::qWaitFor(
        [&] {
            ::SetForegroundWindow(window);
            return ::GetForegroundWindow() == window;
        },
        15000);
    if (!front) return false;
    for (const Key& key : keys) {
        std::vector<INPUT> inputs;
        const auto add = [&](WORD vk, bool up) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = vk;
            in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            inputs.push_back(in);
        };
        if (key.shift) add(VK_SHIFT, false);
        add(key.vk, false);
        add(key.vk, true);
        if (key.shift) add(VK_SHIFT, true);
        if (::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size()) return false;
    }
    return true;
}

// Another program's window for Velmar to record (here: this test's own), painted in a
// colour that the test changes to make steps.
class Recorded {
public:
    Recorded() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VelmarExeCheckRecorded";
        ::RegisterClassW(&wc);  // fails harmlessly when a test before registered it
        hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"Pump Configurator", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                                  640, 480, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~Recorded() {
        if (hwnd_) ::DestroyWindow(hwnd_);
    }
    Recorded(const Recorded&) = delete;
    Recorded& operator=(const Recorded&) = delete;
    bool valid() const { return hwnd_ != nullptr; }
    void paint(COLORREF c) {
        colour = c;
        ::InvalidateRect(hwnd_, nullptr, TRUE);
        ::UpdateWindow(hwnd_);
    }

private:
    static inline COLORREF colour = RGB(255, 255, 255);
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        if (msg == WM_ERASEBKGND) return 1;
        if (msg == WM_PAINT) {
            PAINTSTRUCT paint;
            const HDC dc = ::BeginPaint(hwnd, &paint);
            const HBRUSH brush = ::CreateSolidBrush(colour);
            RECT client;
            ::GetClientRect(hwnd, &client);
            ::FillRect(dc, &client, brush);
            ::DeleteObject(brush);
            ::EndPaint(hwnd, &paint);
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    HWND hwnd_ = nullptr;
};

// Velmar.exe in a profile of the test's own, its sessions written into that profile.
class VelmarRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile.valid());
        ASSERT_TRUE(recorded.valid());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(profile.settings_file()).path()));
        QFile file(profile.settings_file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"out_dir", QDir::toNativeSeparators(sessions)}}).toJson());
        file.close();
        const std::wstring exe = velmar_exe();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(
            ::CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
        const bool shown = QTest::qWaitFor(
            [&] {
                for (const HWND h : windows_of(process.dwProcessId))
                    if (title_of(h).starts_with(L"Velmar ")) main = h;
                return main != nullptr || ended();
            },
            60000);
        ASSERT_TRUE(shown && main != nullptr) << "no main window";
        // Long enough for the source list and the window's first layout.
        QTest::qWait(1000);
    }

    void TearDown() override {
        if (process.hProcess) {
            if (!ended()) ::TerminateProcess(process.hProcess, 1);
            ::WaitForSingleObject(process.hProcess, 10000);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
        profile.expect_user_settings_untouched();
    }

    bool ended() const { return ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }

    // Waits for Velmar to end; its exit code, or none when it did not end in 30 s (then
    // the titles of the windows it still shows are added to the test's output).
    std::optional<DWORD> exit_code() {
        if (::WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
            QStringList shown;
            for (const HWND h : windows_of(process.dwProcessId))
                shown << QString::fromStdWString(title_of(h)) + (h == main ? " (the main window)" : "");
            ADD_FAILURE() << "Velmar still runs 30 s after the close, showing: " << shown.join(" | ").toStdString();
            return std::nullopt;
        }
        DWORD code = 1;
        ::GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    // A window of Velmar's other than the main window, whose title `fits`.
    HWND wait_window(const std::function<bool(const std::wstring&)>& fits) {
        HWND found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (const HWND h : windows_of(process.dwProcessId))
                    if (h != main && fits(title_of(h))) found = h;
                return found != nullptr || ended();
            },
            30000);
        return found;
    }

    // The session folder Velmar records into, once its session file is there.
    QString session_folder() {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QFileInfo& d : QDir(sessions).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
                    if (QFileInfo::exists(d.filePath() + "/session.json")) found = d.filePath();
                return !found.isEmpty() || ended();
            },
            30000);
        return found;
    }

    // Starts a recording of everything on screen (the default source and settings) by
    // the keyboard: from the first field, Shift+Tab reaches the Start button (the other
    // buttons are disabled) and Space presses it. The recorded window changing colour
    // makes `changes` steps after the first.
    void record(int changes) {
        ASSERT_TRUE(type_into(main, {{VK_TAB, true}, {VK_SPACE}}));
        folder = session_folder();
        ASSERT_FALSE(folder.isEmpty()) << "no recording started";
        const auto frames = [&] { return QDir(folder).entryList({"*.png"}, QDir::Files).size(); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames() == 1; }, 15000)) << "no first frame";
        for (int i = 0; i < changes; ++i) {
            recorded.paint(i % 2 == 0 ? RGB(30, 60, 90) : RGB(200, 120, 40));
            ASSERT_TRUE(QTest::qWaitFor([&] { return frames() == i + 2; }, 15000))
                << "frames after change " << i + 1 << ": " << frames();
        }
    }

    // Asks Velmar's main window to close while it records, and answers its question
    // with `key` ('N': close now, 'Y': stop and review).
    void close_while_recording(WORD key) {
        ASSERT_TRUE(::PostMessageW(main, WM_CLOSE, 0, 0));
        const HWND question = wait_window([](const std::wstring& t) { return t.starts_with(L"Velmar "); });
        ASSERT_NE(question, nullptr) << "no question when closing during the recording";
        ASSERT_TRUE(type_into(question, {{key}}));
    }

    QStringList pdfs() const { return QDir(folder).entryList({"*.pdf"}, QDir::Files); }

    OwnProfile profile;
    const QString sessions = profile.file("sessions");
    Recorded recorded;
    PROCESS_INFORMATION process{};
    HWND main = nullptr;
    QString folder;
};

TEST_F(VelmarRun, EndsWithCodeZeroWhenClosedDuringARecording) {
    ASSERT_NO_FATAL_FAILURE(record(2));
    ASSERT_NO_FATAL_FAILURE(close_while_recording('N'));
    const auto code = exit_code();
    ASSERT_TRUE(code.has_value()) << "Velmar did not end";
    EXPECT_EQ(*code, 0u);
    std::cout << "Velmar.exe closed during a recording: exit code " << *code << std::endl;
    // The frames stay on disk without a report.
    EXPECT_FALSE(QDir(folder).entryList({"*.png"}, QDir::Files).isEmpty());
    EXPECT_TRUE(pdfs().isEmpty());
}

TEST_F(VelmarRun, EndsWithCodeZeroWhenClosedDuringAReview) {
    ASSERT_NO_FATAL_FAILURE(record(2));
    ASSERT_NO_FATAL_FAILURE(close_while_recording('Y'));
    const HWND review = wait_window([](const std::wstring& t) { return t == L"Review report"; });
    ASSERT_NE(review, nullptr) << "no review";
    // The review's own close first (the main window waits behind it), then the main window's.
    ASSERT_TRUE(::PostMessageW(review, WM_CLOSE, 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !::IsWindowVisible(review); }, 15000)) << "the review stays";
    ASSERT_TRUE(::PostMessageW(main, WM_CLOSE, 0, 0));
    const auto code = exit_code();
    ASSERT_TRUE(code.has_value()) << "Velmar did not end";
    EXPECT_EQ(*code, 0u);
    std::cout << "Velmar.exe closed during a review: exit code " << *code << std::endl;
    EXPECT_TRUE(pdfs().isEmpty());
}

TEST_F(VelmarRun, EndsWithCodeZeroWhenClosedWhileTheReportIsBuilt) {
    ASSERT_NO_FATAL_FAILURE(record(4));
    ASSERT_NO_FATAL_FAILURE(close_while_recording('Y'));
    const HWND review = wait_window([](const std::wstring& t) { return t == L"Review report"; });
    ASSERT_NE(review, nullptr) << "no review";
    ASSERT_TRUE(type_into(review, {{VK_RETURN}}));  // "Create report"
    ASSERT_TRUE(QTest::qWaitFor([&] { return !::IsWindowVisible(review); }, 15000)) << "the review stays";
    const bool report_there = !pdfs().isEmpty();
    ASSERT_TRUE(::PostMessageW(main, WM_CLOSE, 0, 0));
    EXPECT_FALSE(report_there) << "the report was done before the close: this test closes too late";
    const auto code = exit_code();
    ASSERT_TRUE(code.has_value()) << "Velmar did not end";
    EXPECT_EQ(*code, 0u);
    std::cout << "Velmar.exe closed while the report was built: exit code " << *code << std::endl;
    // The report was finished before Velmar ended.
    const QStringList written = pdfs();
    ASSERT_EQ(written.size(), 1) << written.join(", ").toStdString();
    QFile pdf(QDir(folder).filePath(written.front()));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
