// The fake desktop is the ground every other suite stands on: check the few
// behaviours of it that those suites rely on.
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace velmar::test;

TEST(FakeDesktop, ScreenShowsVisibleWindowsInZOrder) {
    auto desk = FakeDesktop::install();
    desk->set_wallpaper({1, 2, 3});
    const Hwnd low = desk->add_window({.title = "low", .rect = {0, 0, 100, 100}, .color = {10, 0, 0}}).hwnd;
    desk->add_window({.title = "high", .rect = {50, 50, 150, 150}, .color = {20, 0, 0}});
    desk->add_window({.title = "hidden", .rect = {0, 0, 20, 20}, .visible = false, .color = {30, 0, 0}});
    const Pixels s = desk->screen({0, 0, 200, 200});
    EXPECT_EQ(pixel_at(s, 10, 10), (Rgb{10, 0, 0}));
    EXPECT_EQ(pixel_at(s, 60, 60), (Rgb{20, 0, 0}));
    EXPECT_EQ(pixel_at(s, 190, 190), (Rgb{1, 2, 3}));
    desk->raise(low);
    EXPECT_EQ(pixel_at(desk->screen({0, 0, 200, 200}), 60, 60), (Rgb{10, 0, 0}));
    EXPECT_EQ(velmar::platform::windows().enum_windows().front(), low);
}

TEST(FakeDesktop, ScreenShowsWhatWindowsShows) {
    // The invisible resize band outside the frame bounds and a layered window at
    // constant alpha 0 let what lies below show through; alpha 1 and a colour key
    // alone do not make a window transparent.
    auto desk = FakeDesktop::install();
    desk->set_wallpaper({1, 2, 3});
    desk->add_window({.title = "framed", .rect = {0, 0, 100, 100}, .frame = Rect{7, 0, 93, 93}, .color = {10, 0, 0}});
    const auto layered = [&](int left, LayeredAttributes a, std::uint8_t c) {
        desk->add_window({.title = "layered",
                          .ex_style = 0x80000,
                          .layered = a,
                          .rect = {left, 100, left + 20, 120},
                          .color = {c, 0, 0}});
    };
    layered(0, {0, 0, 2}, 20);
    layered(20, {0, 1, 2}, 30);
    layered(40, {0x00FF00, 0, 1}, 40);
    const Pixels s = desk->screen({0, 0, 200, 200});
    EXPECT_EQ(pixel_at(s, 50, 50), (Rgb{10, 0, 0}));
    EXPECT_EQ(pixel_at(s, 3, 50), (Rgb{1, 2, 3}));   // left band
    EXPECT_EQ(pixel_at(s, 96, 50), (Rgb{1, 2, 3}));  // right band
    EXPECT_EQ(pixel_at(s, 50, 96), (Rgb{1, 2, 3}));  // bottom band
    EXPECT_EQ(pixel_at(s, 5, 110), (Rgb{1, 2, 3}));
    EXPECT_EQ(pixel_at(s, 25, 110), (Rgb{30, 0, 0}));
    EXPECT_EQ(pixel_at(s, 45, 110), (Rgb{40, 0, 0}));
}

TEST(FakeDesktop, ScriptedInputArrivesOnTheHookThreadInOrder) {
    auto desk = FakeDesktop::install();
    std::vector<MouseEvent> seen;
    std::atomic<bool> other_thread{false};
    const auto me = std::this_thread::get_id();
    auto hook = velmar::platform::hooks().install_mouse_hook([&](const MouseEvent& e) {
        other_thread = std::this_thread::get_id() != me;
        seen.push_back(e);
    });
    desk->click({5, 6}, MouseButton::right);
    ASSERT_TRUE(desk->wait_input_delivered());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].pressed);
    EXPECT_FALSE(seen[1].pressed);
    EXPECT_EQ(seen[0].button, MouseButton::right);
    EXPECT_EQ(seen[0].point, (Point{5, 6}));
    EXPECT_TRUE(other_thread);
    hook->stop();
    EXPECT_FALSE(desk->hook_installed());
}

TEST(FakeDesktop, AutomationCountsElementReferences) {
    auto desk = FakeDesktop::install();
    const auto pane = desk->add_element({.bounds = {0, 0, 100, 100}, .name = "Pane", .control_type = 50033});
    desk->add_element({.parent = pane, .bounds = {10, 10, 20, 20}, .name = "OK"});
    auto client = velmar::platform::automation().create_client();
    const auto e = client->element_from_point({15, 15});
    EXPECT_EQ(client->current_name(e), "OK");
    const auto p = client->control_view_parent(e);
    EXPECT_EQ(client->current_control_type(p), 50033);
    EXPECT_EQ(desk->live_elements(), 2);
    client->release(e);
    client->release(p);
    client->release(p);
    EXPECT_EQ(desk->live_elements(), 0);
    EXPECT_EQ(desk->double_releases(), 1);
}
