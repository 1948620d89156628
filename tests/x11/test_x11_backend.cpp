// The X11 backend against real windows on a private Xvfb, without and with a
// window manager.
#include "platform/empty_backend.h"
#include "platform/win_constants.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_services.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace velmar::platform {
namespace {

using test::rgb_at;
using test::TestDisplay;
using test::wait_for;
using test::WindowSetup;

using namespace win;

class X11Desktop : public ::testing::Test {
protected:
    virtual bool with_wm() const { return false; }
    void SetUp() override {
        std::string why;
        display_ = TestDisplay::start(with_wm(), why);
        if (!display_) GTEST_SKIP() << why;
        auto backend = make_x11_backend(display_->name());
        ASSERT_TRUE(backend.has_value());
        b_ = std::move(*backend);
    }

    // The listed windows that this test made, in the listed order.
    std::vector<Hwnd> ours(const std::vector<xcb_window_t>& made) {
        std::vector<Hwnd> out;
        for (const Hwnd h : b_.windows->enum_windows())
            if (std::find(made.begin(), made.end(), h) != made.end()) out.push_back(h);
        return out;
    }

    std::unique_ptr<TestDisplay> display_;
    Backend b_;
};

class X11Managed : public X11Desktop {
protected:
    bool with_wm() const override { return true; }
};

TEST_F(X11Desktop, ListsMappedTopLevelsTopmostFirstWithTheirProperties) {
    const auto a = display_->create(
        {.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "Grüße ✓", .wm_class = "AlphaApp", .pid = 4242});
    const auto b = display_->create(
        {.rect = {200, 150, 400, 300}, .colour = 0x00FF00, .title = "B\xEAta", .wm_name_only = true, .pid = 77});
    display_->create({.rect = {0, 0, 50, 50}, .title = "hidden", .map = false});
    display_->create({.rect = {0, 0, 50, 50}, .title = "popup", .override_redirect = true});

    auto& w = *b_.windows;
    EXPECT_EQ(w.enum_windows(), (std::vector<Hwnd>{b, a}));
    EXPECT_EQ(w.get_window_text(a), "Grüße ✓");
    EXPECT_EQ(w.get_window_text(b), "Bêta");  // Latin-1 WM_NAME as UTF-8
    EXPECT_EQ(w.send_get_text(a, 100), std::optional<std::string>("Grüße ✓"));
    EXPECT_EQ(w.get_class_name(a), "AlphaApp");
    EXPECT_EQ(w.get_window_thread_process_id(a), 4242u);
    EXPECT_EQ(w.get_window_thread_process_id(b), 77u);
    EXPECT_EQ(w.get_window_rect(a), (Rect{100, 100, 300, 250}));
    EXPECT_EQ(w.dwm_extended_frame_bounds(a), (Rect{100, 100, 300, 250}));
    EXPECT_TRUE(w.is_window_visible(a));
    EXPECT_FALSE(w.is_iconic(a));
    EXPECT_EQ(w.dwm_cloaked(a), std::optional<std::uint32_t>(0));
    EXPECT_NE(w.get_window_long(a, GWL_STYLE) & WS_CAPTION, 0);

    display_->raise(a);
    EXPECT_EQ(w.enum_windows(), (std::vector<Hwnd>{a, b}));

    display_->destroy(b);
    EXPECT_FALSE(w.is_window(b));
    EXPECT_EQ(w.get_window_rect(b), std::nullopt);
    EXPECT_EQ(w.get_window_text(b), "");
    EXPECT_EQ(w.send_get_text(b, 100), std::nullopt);
    EXPECT_EQ(w.dwm_cloaked(b), std::nullopt);
    EXPECT_EQ(w.enum_windows(), (std::vector<Hwnd>{a}));
}

TEST_F(X11Desktop, WindowTypesGiveWindowsStyles) {
    struct Case {
        const char* type;
        bool tool;
        bool caption;
    };
    const Case cases[] = {{"", false, true},        {"NORMAL", false, true}, {"DIALOG", false, true},
                          {"UTILITY", true, false}, {"DOCK", true, false},   {"DESKTOP", true, false},
                          {"TOOLBAR", true, false}, {"SPLASH", true, false}};
    for (const Case& c : cases) {
        const auto h = display_->create({.rect = {10, 10, 60, 60}, .title = "t", .type = c.type});
        EXPECT_EQ((b_.windows->get_window_long(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0, c.tool) << c.type;
        EXPECT_EQ((b_.windows->get_window_long(h, GWL_STYLE) & WS_CAPTION) != 0, c.caption) << c.type;
    }
}

TEST_F(X11Desktop, PointsAndChildWindowsLeadToTheirTopLevel) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .title = "A"});
    const auto b = display_->create({.rect = {250, 200, 400, 300}, .title = "B"});
    const auto child = display_->create({.rect = {10, 10, 40, 40}, .parent = a});
    auto& w = *b_.windows;
    EXPECT_EQ(w.get_ancestor(child, GA_ROOT), a);
    EXPECT_EQ(w.get_ancestor(a, GA_ROOT), a);
    EXPECT_EQ(w.window_from_point({150, 150}), a);
    EXPECT_EQ(w.window_from_point({260, 210}), b);  // b is above a there
    EXPECT_EQ(w.window_from_point({299, 249}), b);
    EXPECT_EQ(w.window_from_point({5, 5}), 0u);
    EXPECT_EQ(w.window_from_point({1279, 799}), 0u);
}

TEST_F(X11Desktop, MonitorsMetricsAndDpi) {
    const auto monitors = b_.displays->enum_display_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].rect, (Rect{0, 0, 1280, 800}));
    auto& w = *b_.windows;
    EXPECT_EQ(w.get_system_metrics(76), 0);
    EXPECT_EQ(w.get_system_metrics(77), 0);
    EXPECT_EQ(w.get_system_metrics(78), 1280);
    EXPECT_EQ(w.get_system_metrics(79), 800);
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .title = "A"});
    const Hmonitor m = w.monitor_from_window(a, 2);
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(w.get_dpi_for_monitor(m, 0), (Point{96, 96}));
    EXPECT_EQ(w.get_dpi_for_window(a), 96u);
    EXPECT_THROW(w.get_dpi_for_monitor(7, 0), Error);
}

TEST_F(X11Desktop, ScreenGrabShowsWindowsWhereTheyAre) {
    display_->create({.rect = {0, 0, 100, 100}, .colour = 0x0000FF, .title = "corner"});
    display_->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A"});
    display_->create({.rect = {250, 200, 400, 300}, .colour = 0x00FF00, .title = "B"});
    auto session = b_.displays->open_grab_session();
    const Pixels all = session->grab({0, 0, 1280, 800});
    ASSERT_EQ(all.width, 1280);
    ASSERT_EQ(all.height, 800);
    ASSERT_EQ(all.bytes.size(), 1280u * 800 * 4);
    EXPECT_EQ(rgb_at(all, 150, 150), 0xFF0000u);
    EXPECT_EQ(rgb_at(all, 299, 249), 0x00FF00u);  // B covers A's corner
    EXPECT_EQ(rgb_at(all, 399, 299), 0x00FF00u);
    EXPECT_EQ(rgb_at(all, 400, 300), 0x000000u);  // the black root

    // Off the screen is black, the rest is where it belongs.
    const Pixels part = session->grab({-10, -10, 10, 10});
    ASSERT_EQ(part.width, 20);
    EXPECT_EQ(rgb_at(part, 0, 0), 0x000000u);
    EXPECT_EQ(rgb_at(part, 15, 15), 0x0000FFu);

    EXPECT_THROW(session->grab({5, 5, 5, 10}), Error);
    session->close();
    session->close();
    EXPECT_THROW(session->grab({0, 0, 10, 10}), Error);
}

TEST_F(X11Desktop, PrintWindowShowsACoveredWindowsOwnPicture) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A"});
    display_->create({.rect = {50, 50, 400, 400}, .colour = 0x00FF00, .title = "cover"});
    const auto hidden = display_->create({.rect = {0, 0, 50, 50}, .title = "hidden", .map = false});

    const auto picture = b_.pictures->print_window(a, 200, 150, 2);
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width, 200);
    ASSERT_EQ(picture->height, 150);
    for (const auto& [x, y] : {std::pair{0, 0}, {199, 149}, {100, 75}}) EXPECT_EQ(rgb_at(*picture, x, y), 0xFF0000u);

    EXPECT_EQ(b_.pictures->print_window(hidden, 50, 50, 2), std::nullopt);
    EXPECT_EQ(b_.pictures->print_window(0x1234567, 50, 50, 2), std::nullopt);
}

std::vector<std::uint32_t> icon_words(int size, std::uint32_t argb) {
    std::vector<std::uint32_t> words{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
    words.insert(words.end(), static_cast<std::size_t>(size) * size, argb);
    return words;
}

TEST_F(X11Desktop, WindowIconsAreReadBackBySize) {
    auto words = icon_words(32, 0x80112233);
    const auto small = icon_words(16, 0xFFAABBCC);
    words.insert(words.end(), small.begin(), small.end());
    const auto a = display_->create({.rect = {10, 10, 60, 60}, .title = "A", .icon = words});
    const auto plain = display_->create({.rect = {10, 10, 60, 60}, .title = "plain"});

    auto& icons = *b_.icons;
    const Hicon s = icons.send_get_icon(a, 0, 100);  // ICON_SMALL
    const Hicon big = icons.send_get_icon(a, 1, 100);
    ASSERT_NE(s, 0u);
    ASSERT_NE(big, 0u);
    const auto sb = icons.icon_bitmaps(s);
    ASSERT_TRUE(sb.has_value());
    EXPECT_EQ(sb->width, 16);
    EXPECT_EQ(sb->height, 16);
    EXPECT_EQ(sb->mask_height, 16);
    ASSERT_EQ(sb->color.size(), 16u * 16 * 4);
    EXPECT_EQ(sb->mask, std::vector<std::uint8_t>(16 * 16 * 4, 0));
    EXPECT_EQ((std::vector<std::uint8_t>(sb->color.begin(), sb->color.begin() + 4)),
              (std::vector<std::uint8_t>{0xCC, 0xBB, 0xAA, 0xFF}));
    const auto bb = icons.icon_bitmaps(big);
    ASSERT_TRUE(bb.has_value());
    EXPECT_EQ(bb->width, 32);
    EXPECT_EQ((std::vector<std::uint8_t>(bb->color.begin(), bb->color.begin() + 4)),
              (std::vector<std::uint8_t>{0x33, 0x22, 0x11, 0x80}));

    EXPECT_EQ(icons.send_get_icon(plain, 0, 100), 0u);
    EXPECT_EQ(icons.get_class_icon(a, -14), 0u);
    EXPECT_EQ(icons.icon_bitmaps(12345), std::nullopt);
    display_->destroy(a);
    EXPECT_EQ(icons.icon_bitmaps(s), std::nullopt);  // the icon went with its window

    EXPECT_EQ(icons.process_image_path(static_cast<Pid>(::getpid())),
              std::optional<std::string>(std::filesystem::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(icons.process_image_path(0), std::nullopt);
    EXPECT_EQ(icons.extract_icon_ex("/bin/sh"), (std::pair<Hicon, Hicon>{0, 0}));
}

TEST(X11IconList, CorruptListsKeepTheirWholeIconsOnly) {
    auto words = icon_words(2, 1);
    EXPECT_EQ(x11::icon_entries(words).size(), 1u);
    words.push_back(4);  // a second icon cut short
    words.push_back(4);
    words.push_back(9);
    EXPECT_EQ(x11::icon_entries(words).size(), 1u);
    EXPECT_TRUE(x11::icon_entries({0, 0}).empty());
    EXPECT_TRUE(x11::icon_entries({100000, 100000, 1}).empty());
    EXPECT_FALSE(x11::pick_icon({}, 16).has_value());
    const std::vector<x11::IconEntry> sizes{{48, 48, 0}, {24, 24, 0}, {8, 8, 0}};
    EXPECT_EQ(x11::pick_icon(sizes, 16)->width, 24);
    EXPECT_EQ(x11::pick_icon(sizes, 64)->width, 48);
}

TEST(X11Shell, AnOpenerThatCannotStartIsAnError) {
    const auto shell = x11::make_shell(make_empty_backend().shell);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_THROW(shell->open_with_default("/tmp/report.pdf"), Error);
    EXPECT_THROW(shell->show_in_file_manager("/tmp/report.pdf"), Error);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(shell->font_path("arial.ttf"), stand_in_font_path("arial.ttf"));
    EXPECT_EQ(shell->current_process_id(), static_cast<Pid>(::getpid()));
}

// ---- with openbox ------------------------------------------------------------------------------

TEST_F(X11Managed, ManagedWindowsCarryTheirFramesAndStacking) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A", .pid = 1});
    const auto b = display_->create({.rect = {400, 300, 600, 450}, .colour = 0x00FF00, .title = "B", .pid = 2});
    auto& w = *b_.windows;
    ASSERT_TRUE(wait_for([&] { return ours({a, b}).size() == 2 && w.get_foreground_window() == b; }));
    EXPECT_EQ(ours({a, b}), (std::vector<Hwnd>{b, a}));

    // The window rectangle is the frame; the frame bounds are the client's own area.
    const auto frame = w.get_window_rect(a);
    const auto client = w.dwm_extended_frame_bounds(a);
    ASSERT_TRUE(frame && client);
    EXPECT_EQ(client->width(), 200);
    EXPECT_EQ(client->height(), 150);
    EXPECT_GT(client->top, frame->top);  // a title bar
    EXPECT_LE(frame->left, client->left);
    EXPECT_GE(frame->right, client->right);
    EXPECT_GE(frame->bottom, client->bottom);
    EXPECT_EQ(w.window_from_point({client->left + 5, client->top + 5}), a);
    EXPECT_EQ(w.window_from_point({frame->left + 5, frame->top + 2}), a);  // on the title bar
    EXPECT_NE(w.get_window_long(a, GWL_STYLE) & WS_CAPTION, 0);

    ASSERT_EQ(display_->run({"xdotool", "windowactivate", "--sync", std::to_string(a)}), 0);
    EXPECT_TRUE(wait_for([&] { return w.get_foreground_window() == a && ours({a, b}) == std::vector<Hwnd>{a, b}; }));

    // The desktop picture shows the client where its frame bounds say.
    const Pixels screen = b_.displays->open_grab_session()->grab({0, 0, 1280, 800});
    EXPECT_EQ(rgb_at(screen, client->left, client->top), 0xFF0000u);
    EXPECT_EQ(rgb_at(screen, client->right - 1, client->bottom - 1), 0xFF0000u);
    EXPECT_NE(rgb_at(screen, client->left, client->top - 1), 0xFF0000u);
}

TEST_F(X11Managed, MinimizedAndOtherDesktopWindows) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .title = "A"});
    const auto b = display_->create({.rect = {400, 300, 600, 450}, .title = "B"});
    auto& w = *b_.windows;
    ASSERT_TRUE(wait_for([&] { return ours({a, b}).size() == 2; }));

    ASSERT_EQ(display_->run({"xdotool", "windowminimize", std::to_string(a)}), 0);
    EXPECT_TRUE(wait_for([&] { return w.is_iconic(a); }));
    EXPECT_TRUE(w.is_window_visible(a));  // minimized windows stay shown, as on Windows
    EXPECT_EQ(w.dwm_cloaked(a), std::optional<std::uint32_t>(0));

    ASSERT_EQ(display_->run({"xdotool", "set_desktop_for_window", std::to_string(b), "1"}), 0);
    EXPECT_TRUE(wait_for([&] { return w.dwm_cloaked(b).value_or(0) != 0; }));
    EXPECT_FALSE(w.is_iconic(b));
    EXPECT_TRUE(w.is_window_visible(b));
}

TEST_F(X11Managed, PrintWindowOfACoveredClientFillsItsFrameBounds) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A"});
    auto& w = *b_.windows;
    ASSERT_TRUE(wait_for([&] { return !ours({a}).empty() && w.get_window_rect(a) != w.dwm_extended_frame_bounds(a); }));
    const auto cover = display_->create({.rect = {0, 0, 700, 600}, .colour = 0x00FF00, .title = "cover"});
    ASSERT_TRUE(wait_for([&] { return ours({a, cover}) == std::vector<Hwnd>{cover, a}; }));

    const Rect frame = *w.get_window_rect(a);
    const Rect client = *w.dwm_extended_frame_bounds(a);
    const auto picture = b_.pictures->print_window(a, frame.width(), frame.height(), 2);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(rgb_at(*picture, client.left - frame.left, client.top - frame.top), 0xFF0000u);
    EXPECT_EQ(rgb_at(*picture, client.right - 1 - frame.left, client.bottom - 1 - frame.top), 0xFF0000u);
    EXPECT_NE(rgb_at(*picture, client.left - frame.left, client.top - frame.top - 1), 0xFF0000u);
}

}  // namespace
}  // namespace velmar::platform
