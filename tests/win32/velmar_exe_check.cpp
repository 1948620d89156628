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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
