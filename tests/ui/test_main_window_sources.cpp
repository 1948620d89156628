// The capture-source picker: entries, the remembered source, the hide-desktop box.
#include "ui/main_window_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QStatusBar>

using namespace velmar;
using namespace velmar::test;

namespace {

class SourcePicker : public AppTest {
protected:
    // Z-order from the top: "Setup: Step 2", "Logger", "Logger" (lower), plus one
    // titled like the main window, which is never offered.
    void SetUp() override {
        AppTest::SetUp();
        desk->set_monitors({{.rect = {0, 0, 1920, 1080}, .primary = true}, {.rect = {1920, 0, 3200, 1024}}});
        lower_logger = desk->add_window({.title = "Logger", .rect = {0, 0, 300, 200}}).hwnd;
        desk->add_window({.title = "Logger", .rect = {10, 10, 300, 200}});
        desk->add_window({.title = "Velmar 0.19.1", .rect = {0, 0, 500, 400}});
        setup = desk->add_window({.title = "  Setup: Step 2 ", .rect = {0, 0, 800, 600}}).hwnd;
    }

    static QStringList entries(const MainWindow& w) {
        QStringList texts;
        for (int i = 0; i < w.cmb_source->count(); ++i) texts << w.cmb_source->itemText(i);
        return texts;
    }

    platform::Hwnd lower_logger = 0;
    platform::Hwnd setup = 0;
};

TEST_F(SourcePicker, ListsMonitorsThenWindowsAndStartsOnTheFirstMonitor) {
    MainWindow& w = open_window();
    EXPECT_EQ(entries(w), (QStringList{"All monitors (3200x1080)", "Monitor 1 (1920x1080)", "Monitor 2 (1280x1024)",
                                       "Setup: Step 2", "Logger", "Logger"}));
    ASSERT_EQ(w.sources.size(), 6);
    EXPECT_EQ(w.sources[2].kind, SourceKind::screen);
    EXPECT_EQ(w.sources[2].id, 2);
    EXPECT_EQ(w.sources[3].kind, SourceKind::window);
    EXPECT_EQ(w.sources[3].id, static_cast<qint64>(setup));
    EXPECT_EQ(w.cmb_source->currentIndex(), 1);
    EXPECT_FALSE(w.chk_hide_desktop->isHidden());
    EXPECT_EQ(w.cmb_source->iconSize(), QSize(16, 16));
    EXPECT_TRUE(settings_file().isEmpty());  // nothing written at start
    EXPECT_EQ(w.status->currentMessage(), "Ready");
}

TEST_F(SourcePicker, RemembersSourceIsFoundAgain) {
    const struct {
        QString last_source;
        QString current;
    } cases[] = {
        {"window:Setup: Step 2", "Setup: Step 2"},  // a colon inside the title
        {"screen:0", "All monitors (3200x1080)"},
        {"screen:2", "Monitor 2 (1280x1024)"},
        {"screen:3", "Monitor 1 (1920x1080)"},
        {"screen:02", "Monitor 1 (1920x1080)"},
        {"window:Gone", "Monitor 1 (1920x1080)"},
        {"no colon", "Monitor 1 (1920x1080)"},
        {"", "Monitor 1 (1920x1080)"},
    };
    for (const auto& c : cases) {
        Settings s;
        s.last_source = c.last_source;
        write_settings(s);
        const QByteArray file = settings_file();
        MainWindow& w = open_window();
        EXPECT_EQ(w.cmb_source->currentText(), c.current) << c.last_source.toStdString();
        EXPECT_EQ(settings_file(), file);  // a refresh never writes last_source
    }

    // Two windows of that title: the upper one wins.
    Settings s;
    s.last_source = "window:Logger";
    write_settings(s);
    MainWindow& w = open_window();
    EXPECT_EQ(w.cmb_source->currentIndex(), 4);
    EXPECT_TRUE(w.chk_hide_desktop->isHidden());
}

TEST_F(SourcePicker, PickingAnEntryRemembersItOnce) {
    MainWindow& w = open_window();
    w.cmb_source->setCurrentIndex(3);
    EXPECT_EQ(Settings::load().last_source, "window:Setup: Step 2");
    EXPECT_TRUE(w.chk_hide_desktop->isHidden());

    QFile::remove(config_path());
    w.cmb_source->setCurrentIndex(1);
    w.cmb_source->setCurrentIndex(3);  // same text form as stored in memory: no write
    EXPECT_EQ(Settings::load().last_source, "window:Setup: Step 2");
    QFile::remove(config_path());
    w.cmb_source->setCurrentIndex(3);
    EXPECT_TRUE(settings_file().isEmpty());
    w.cmb_source->setCurrentIndex(0);
    EXPECT_EQ(Settings::load().last_source, "screen:0");
    EXPECT_FALSE(w.chk_hide_desktop->isHidden());
}

TEST_F(SourcePicker, RefreshKeepsTheCurrentTextOrFallsBack) {
    Settings s;
    s.last_source = "screen:2";
    write_settings(s);
    MainWindow& w = open_window();
    w.cmb_source->setCurrentIndex(3);  // Setup; last_source becomes that window
    desk->add_window({.title = "New tool", .rect = {0, 0, 100, 100}});
    w.refresh_sources();
    EXPECT_EQ(w.cmb_source->currentText(), "Setup: Step 2");
    EXPECT_EQ(w.cmb_source->count(), 7);

    desk->remove_window(setup);
    s = w.settings;
    s.last_source = "screen:2";
    w.settings = s;
    w.refresh_sources();
    EXPECT_EQ(w.cmb_source->currentText(), "Monitor 2 (1280x1024)");
    EXPECT_EQ(w.settings.last_source, "screen:2");
}

TEST_F(SourcePicker, WindowIconsWithTheFallback) {
    IconBitmaps bits;
    bits.width = bits.height = 16;
    bits.color.assign(16 * 16 * 4, 0);
    for (std::size_t i = 0; i < bits.color.size(); i += 4) {  // B G R A: opaque red
        bits.color[i + 2] = 255;
        bits.color[i + 3] = 255;
    }
    bits.mask.assign(16 * 16 * 4, 0);
    bits.mask_height = 16;
    const platform::Hicon red = desk->add_icon(bits);
    desk->window(setup).message_icons[2] = red;

    MainWindow& w = open_window();
    const QImage icon = w.cmb_source->itemIcon(3).pixmap(16, 16).toImage();
    EXPECT_EQ(icon.pixelColor(8, 8), QColor(255, 0, 0));
    const QIcon fallback = w.style()->standardIcon(QStyle::SP_TitleBarMenuButton);
    EXPECT_EQ(w.cmb_source->itemIcon(4).pixmap(16, 16).toImage(), fallback.pixmap(16, 16).toImage());
}

TEST_F(SourcePicker, HideDesktopToggleIsSavedAndSent) {
    MainWindow& w = open_window();
    QSignalSpy changed(&w, &MainWindow::settingsChanged);
    w.chk_hide_desktop->setChecked(false);
    w.chk_hide_desktop->setChecked(true);
    w.chk_hide_desktop->setChecked(false);
    ASSERT_EQ(changed.count(), 3);
    EXPECT_FALSE(changed[2][0].value<Settings>().hide_desktop);
    EXPECT_FALSE(Settings::load().hide_desktop);
}

TEST_F(SourcePicker, FailingWindowListKeepsTheMonitorsAndTellsSo) {
    desk->set_enum_fails(true);
    MainWindow& w = open_window();
    EXPECT_EQ(w.cmb_source->count(), 3);
    EXPECT_TRUE(w.status->currentMessage().startsWith("Could not list the capture sources: "));
    // The picker is not left in its refreshing state: a pick is remembered.
    w.cmb_source->setCurrentIndex(2);
    EXPECT_EQ(Settings::load().last_source, "screen:2");
}

}  // namespace

int main(int argc, char** argv) { return velmar::test::run_app_tests(argc, argv); }
