#include "velmar/recording/settings.h"

#include "support/file_checks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using velmar::CaptureTrigger;
using velmar::PageOrientation;
using velmar::Settings;

namespace {

using velmar::test::read_bytes;

void write_bytes(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(velmar::test::write_bytes(path, bytes)) << path.toStdString();
}

// HOME and APPDATA point into a temporary folder for every test. Windows takes the home
// folder from the user's profile, never from HOME: there the profile's folder stands in.
class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QByteArray old_home = qgetenv("HOME");
    QByteArray old_appdata = qgetenv("APPDATA");
    bool had_appdata = qEnvironmentVariableIsSet("APPDATA");
    QString home_;

    void SetUp() override {
        const QString own_home = tmp.filePath("home");
        ASSERT_TRUE(QDir().mkpath(own_home));
        qputenv("HOME", own_home.toUtf8());
        qputenv("APPDATA", appdata().toUtf8());
        home_ = QDir::homePath();
    }
    void TearDown() override {
        qputenv("HOME", old_home);
        if (had_appdata) {
            qputenv("APPDATA", old_appdata);
        } else {
            qunsetenv("APPDATA");
        }
    }
    QString home() const { return home_; }
    QString appdata() const { return tmp.filePath("appdata"); }
    QString file() const { return QDir(appdata()).filePath("Velmar/settings.json"); }
    QString default_dir() const { return QDir::toNativeSeparators(QDir(home()).filePath("Documents/Velmar")); }
};

TEST_F(SettingsTest, WithoutAFileLoadGivesTheDefaultsAndWritesNothing) {
    const Settings s = Settings::load();
    EXPECT_EQ(s.tick_seconds, 1.0);
    EXPECT_EQ(s.capture_trigger, CaptureTrigger::change);
    EXPECT_EQ(s.min_changed_pixels, 120);
    EXPECT_EQ(s.out_dir, default_dir());
    EXPECT_TRUE(s.detect_actions);
    EXPECT_TRUE(s.hide_desktop);
    EXPECT_EQ(s.page_orientation, PageOrientation::landscape);
    EXPECT_EQ(s.window_state, "");
    EXPECT_EQ(s.last_source, "");
    EXPECT_EQ(s, Settings());
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(QDir(appdata()).exists());
}

TEST_F(SettingsTest, ConfigPathFollowsAppdataThenHome) {
    EXPECT_EQ(velmar::config_path(), QDir::toNativeSeparators(file()));
    qputenv("APPDATA", "");
    EXPECT_EQ(velmar::config_path(), QDir::toNativeSeparators(QDir(home()).filePath("Velmar/settings.json")));
    qunsetenv("APPDATA");
    EXPECT_EQ(velmar::config_path(), QDir::toNativeSeparators(QDir(home()).filePath("Velmar/settings.json")));
}

TEST_F(SettingsTest, SavesTheExactFileText) {
    Settings s;
    s.out_dir = QString::fromUtf8("C:\\Users\\J\u00f6rg\\Protokolle \U0001F600");
    s.window_state = "AdnQyw==";
    s.last_source = "window:Setup \"A\"\t\u2014";
    s.min_changed_pixels = 8000;
    s.hide_desktop = false;
    ASSERT_TRUE(s.save());
    const QByteArray expected =
        "{\r\n"
        "  \"tick_seconds\": 1.0,\r\n"
        "  \"capture_trigger\": \"change\",\r\n"
        "  \"min_changed_pixels\": 8000,\r\n"
        "  \"out_dir\": \"C:\\\\Users\\\\J\\u00f6rg\\\\Protokolle \\ud83d\\ude00\",\r\n"
        "  \"detect_actions\": true,\r\n"
        "  \"hide_desktop\": false,\r\n"
        "  \"page_orientation\": \"landscape\",\r\n"
        "  \"window_state\": \"AdnQyw==\",\r\n"
        "  \"last_source\": \"window:Setup \\\"A\\\"\\t\\u2014\"\r\n"
        "}";
    EXPECT_EQ(read_bytes(file()), expected);
    EXPECT_EQ(Settings::load(), s);
}

TEST_F(SettingsTest, UnusableFilesGiveTheDefaults) {
    const QByteArray valid_but_array_trigger =
        R"({"tick_seconds": 2.5, "capture_trigger": ["action"], "min_changed_pixels": 20, "out_dir": "/x",
            "detect_actions": false, "hide_desktop": false, "page_orientation": "portrait",
            "window_state": "w", "last_source": "screen:1"})";
    const QByteArray cases[] = {
        "",
        "\xef\xbb\xbf{\"capture_trigger\": \"action\"}",
        "{",
        "[]",
        "5",
        "true",
        "null",
        "{\"capture_trigger\": \"action\"} x",
        QByteArray("{\"capture_trigger\": \"action\"}") + '\0' + "x",
        "{\"capture_trigger\": \"action\", \"out_dir\": \"\xc3\x28\"}",
        "{\"capture_trigger\": \"action\", \"tick_seconds\": 1e400,}",
        "{\"capture_trigger\": {\"a\": 1}}",
        valid_but_array_trigger,
    };
    for (const QByteArray& c : cases) {
        write_bytes(file(), c);
        EXPECT_EQ(Settings::load(), Settings()) << c.toStdString();
    }
    EXPECT_EQ(read_bytes(file()), valid_but_array_trigger);  // loading never writes
}

TEST_F(SettingsTest, KnownKeysAreTakenAndOthersVanishAtTheNextSave) {
    write_bytes(file(), "{\"capture_trigger\": \"action\", \"zoom\": 3}\r\n\t ");
    const Settings s = Settings::load();
    Settings expected;
    expected.capture_trigger = CaptureTrigger::action;
    EXPECT_EQ(s, expected);
    ASSERT_TRUE(s.save());
    const QByteArray text = read_bytes(file());
    EXPECT_FALSE(text.contains("zoom"));
    EXPECT_EQ(text.count("\r\n"), 10);
    EXPECT_TRUE(text.contains("\"capture_trigger\": \"action\""));
}

TEST_F(SettingsTest, LoadRepairsValues) {
    Settings action;
    action.capture_trigger = CaptureTrigger::action;
    const struct {
        QByteArray json;
        Settings expected;
    } cases[] = {
        {R"({"capture_trigger": "Action", "page_orientation": "Portrait"})", {}},
        {R"({"page_orientation": "portrait", "tick_seconds": 2})",
         [] {
             Settings s;
             s.page_orientation = PageOrientation::portrait;
             s.tick_seconds = 2.0;
             return s;
         }()},
        {R"({"out_dir": ""})", {}},
        {R"({"out_dir": null})", {}},
        {R"({"out_dir": "  "})",
         [] {
             Settings s;
             s.out_dir = "  ";
             return s;
         }()},
        // A folder written with forward slashes is the operator's folder in Windows form there.
        {R"({"out_dir": "C:/work/sessions/"})",
         [] {
             Settings s;
             s.out_dir = velmar::test::windows_form("C:/work/sessions/");
             return s;
         }()},
        {R"({"tick_seconds": 0})", {}},
        {R"({"tick_seconds": -1.5})", {}},
        {R"({"tick_seconds": 3600.5})", {}},
        {R"({"tick_seconds": 1e400})", {}},
        // A number beyond any double spoils its own value only.
        {R"({"tick_seconds": 1e400, "capture_trigger": "action"})", action},
        {R"({"capture_trigger": "action", "tick_seconds": -1E+400, "min_changed_pixels": 1e999, "out_dir": 2e500})",
         action},
        {R"({"min_changed_pixels": 1)" + QByteArray(400, '0') + R"(, "capture_trigger": "action"})", action},
        {R"({"last_source": "window: \"1e400\" 1e400", "tick_seconds": 1e400, "min_changed_pixels": 20})",
         [] {
             Settings s;
             s.last_source = R"(window: "1e400" 1e400)";
             s.min_changed_pixels = 20;
             return s;
         }()},
        {R"({"tick_seconds": "2"})", {}},
        {R"({"tick_seconds": true})", {}},
        {R"({"tick_seconds": 3600, "min_changed_pixels": 20.0})",
         [] {
             Settings s;
             s.tick_seconds = 3600;
             s.min_changed_pixels = 20;
             return s;
         }()},
        {R"({"min_changed_pixels": 0})", {}},
        {R"({"min_changed_pixels": -5})", {}},
        {R"({"min_changed_pixels": 20.5})", {}},
        {R"({"min_changed_pixels": 1, "detect_actions": 0, "hide_desktop": "no"})",
         [] {
             Settings s;
             s.min_changed_pixels = 1;
             return s;
         }()},
        {R"({"last_source": "screen:1", "last_source": "screen:2"})",
         [] {
             Settings s;
             s.last_source = "screen:2";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        write_bytes(file(), c.json);
        EXPECT_EQ(Settings::load(), c.expected) << c.json.toStdString();
    }
}

TEST_F(SettingsTest, RepairCatchesPeriodsThatAreNoNumber) {
    for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), 0.0}) {
        Settings s;
        s.tick_seconds = t;
        s.out_dir.clear();
        s.repair();
        EXPECT_EQ(s, Settings());
    }
}

TEST_F(SettingsTest, SaveCreatesTheFolderOrFailsQuietly) {
    Settings s;
    s.capture_trigger = CaptureTrigger::action;
    ASSERT_TRUE(s.save());
    EXPECT_EQ(Settings::load(), s);

    const QString blocker = tmp.filePath("not-a-folder");
    write_bytes(blocker, "x");
    qputenv("APPDATA", blocker.toUtf8());
    EXPECT_FALSE(s.save());
    EXPECT_EQ(read_bytes(blocker), "x");
}

TEST_F(SettingsTest, AFailedSaveLeavesThePreviousFileWhole) {
    Settings s;
    ASSERT_TRUE(s.save());
    const QByteArray before = read_bytes(file());
    s.last_source = "window:" + QString(5000, 'x');
    if (!velmar::test::FileSizeLimit::supported) GTEST_SKIP() << "no file size limit to fill the disk with";
    {
        velmar::test::FileSizeLimit limit(static_cast<std::uint64_t>(before.size()) + 64);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(s.save());
    }
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files), QStringList{"settings.json"});
}

}  // namespace
