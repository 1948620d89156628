// The global mouse hook sees clicks made anywhere on a private Xvfb.
#include "platform/empty_backend.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_services.h"
#include "velmar/actions/action_tracker.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xtest.h>

#include <mutex>

namespace velmar::platform {
namespace {

using test::TestDisplay;
using test::wait_for;

// Presses and releases a hook saw, collected across its thread.
struct Seen {
    std::mutex lock;
    std::vector<MouseEvent> events;

    std::function<void(const MouseEvent&)> callback() {
        return [this](const MouseEvent& e) {
            std::lock_guard g(lock);
            events.push_back(e);
        };
    }
    std::vector<MouseEvent> copy() {
        std::lock_guard g(lock);
        return events;
    }
};

bool same(const MouseEvent& e, MouseButton button, bool pressed, Point at) {
    return e.button == button && e.pressed == pressed && e.point == at;
}

TEST(X11MouseHook, ClicksReachTheHookWithButtonAndPositionUntilItStops) {
    if (!test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());

    Seen first;
    auto hook = backend->hooks->install_mouse_hook(first.callback());
    // Right, then the wheel (never reported), then x1 (button 8).
    ASSERT_EQ(display->run({"xdotool", "mousemove", "321", "234", "click", "3", "click", "4", "click", "8"}), 0);
    ASSERT_TRUE(wait_for([&] { return first.copy().size() >= 4; })) << first.copy().size() << " events";
    auto events = first.copy();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(same(events[0], MouseButton::right, true, {321, 234}));
    EXPECT_TRUE(same(events[1], MouseButton::right, false, {321, 234}));
    EXPECT_TRUE(same(events[2], MouseButton::x1, true, {321, 234}));
    EXPECT_TRUE(same(events[3], MouseButton::x1, false, {321, 234}));

    // After stop() the first hook hears nothing more, while a new one does.
    hook->stop();
    Seen second;
    auto next = backend->hooks->install_mouse_hook(second.callback());
    ASSERT_EQ(display->run({"xdotool", "mousemove", "10", "20", "click", "1"}), 0);
    ASSERT_TRUE(wait_for([&] { return second.copy().size() >= 2; })) << second.copy().size() << " events";
    EXPECT_TRUE(same(second.copy()[0], MouseButton::left, true, {10, 20}));
    EXPECT_EQ(first.copy().size(), 4u);
    hook.reset();
    next.reset();  // destroying a running hook stops it without waiting
}

// Moves the pointer to `at` and presses and releases physical `button` there, through XTest;
// nothing is waited for, so a row of calls makes a burst.
void fake_click(TestDisplay& display, Point at, std::uint8_t button) {
    xcb_connection_t* c = display.conn();
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, display.root(), static_cast<std::int16_t>(at.x),
                        static_cast<std::int16_t>(at.y), XCB_NONE);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
}

std::vector<MouseEvent> presses(const std::vector<MouseEvent>& events) {
    std::vector<MouseEvent> out;
    for (const auto& e : events)
        if (e.pressed) out.push_back(e);
    return out;
}

TEST(X11MouseHook, EveryPressOfABurstKeepsItsOwnPoint) {
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    Seen seen;
    auto hook = backend->hooks->install_mouse_hook(seen.callback());

    // Twenty presses at twenty points, all sent before the hook thread can look at the pointer.
    std::vector<Point> points;
    for (int i = 0; i < 20; ++i) points.push_back({40 + 37 * i, 700 - 29 * i});
    for (const Point& p : points) fake_click(*display, p, 1);
    // The server passes recorded events on whenever it writes to any client; on a desktop
    // the clicked program's own events do that, here the round trip does.
    display->sync();
    ASSERT_TRUE(wait_for([&] { return seen.copy().size() >= 40; })) << seen.copy().size() << " events";
    const auto events = seen.copy();
    ASSERT_EQ(events.size(), 40u);
    const auto pressed = presses(events);
    ASSERT_EQ(pressed.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(pressed[i].point, points[i]) << "press " << i;
        EXPECT_EQ(pressed[i].button, MouseButton::left) << "press " << i;
    }
}

TEST(X11MouseHook, ABurstOfPressesGivesTheTrackerOneEntryEachAtItsPoint) {
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    backend->automation = make_empty_backend().automation;  // labels from window texts alone
    install(*backend);
    // Another program's window under every point.
    display->create({.rect = {0, 0, 1280, 800}, .colour = 0xFFFFFF, .title = "Target", .pid = 1});

    velmar::ActionTracker tracker;
    tracker.start();
    std::vector<Point> points;
    for (int i = 0; i < 20; ++i) points.push_back({40 + 37 * i, 700 - 29 * i});
    for (const Point& p : points) fake_click(*display, p, 1);
    display->sync();
    ASSERT_TRUE(wait_for([&] { return tracker.pending() >= 20; })) << tracker.pending() << " entries";
    const auto entries = tracker.drain();
    ASSERT_EQ(entries.size(), 20);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& e = entries[static_cast<qsizetype>(i)];
        EXPECT_EQ(e.point, QPoint(points[i].x, points[i].y)) << "entry " << i;
        EXPECT_EQ(e.label.toStdString(), "click") << "entry " << i;
        EXPECT_EQ(e.window.toStdString(), "Target") << "entry " << i;
    }
    tracker.stop();
    install(make_empty_backend());
}

TEST(X11MouseHook, ALeftHandedMappingMakesThePhysicalLeftButtonARightClick) {
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    Seen seen;
    auto hook = backend->hooks->install_mouse_hook(seen.callback());

    // Swapped while the hook runs, as a left-handed operator would: physical 1 <-> 3.
    xcb_connection_t* c = display->conn();
    std::unique_ptr<xcb_get_pointer_mapping_reply_t, decltype(&std::free)> now(
        xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr), &std::free);
    ASSERT_TRUE(now);
    std::vector<std::uint8_t> map(
        xcb_get_pointer_mapping_map(now.get()),
        xcb_get_pointer_mapping_map(now.get()) + xcb_get_pointer_mapping_map_length(now.get()));
    ASSERT_GE(map.size(), 3u);
    std::swap(map[0], map[2]);
    std::unique_ptr<xcb_set_pointer_mapping_reply_t, decltype(&std::free)> set(
        xcb_set_pointer_mapping_reply(c, xcb_set_pointer_mapping(c, static_cast<std::uint8_t>(map.size()), map.data()),
                                      nullptr),
        &std::free);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, XCB_MAPPING_STATUS_SUCCESS);

    fake_click(*display, {100, 110}, 1);
    fake_click(*display, {200, 210}, 3);
    fake_click(*display, {300, 310}, 2);
    display->sync();
    ASSERT_TRUE(wait_for([&] { return seen.copy().size() >= 6; })) << seen.copy().size() << " events";
    const auto pressed = presses(seen.copy());
    ASSERT_EQ(pressed.size(), 3u);
    EXPECT_TRUE(same(pressed[0], MouseButton::right, true, {100, 110}));
    EXPECT_TRUE(same(pressed[1], MouseButton::left, true, {200, 210}));
    EXPECT_TRUE(same(pressed[2], MouseButton::middle, true, {300, 310}));
}

// The program under a press reacts to it before the hook thread can look: whatever the
// windows do right after the press (in the server's order), the press's moment answers
// with the windows as they stood at the press.
struct StoodCase {
    const char* what;
    bool popup_shown;  // before the press
    std::function<void(xcb_connection_t*, xcb_window_t lower, xcb_window_t popup)> after;
    bool popup_at_press;           // else the lower window
    bool input_only_over = false;  // an input-only window over the point, made once the hook runs
};
void PrintTo(const StoodCase& c, std::ostream* os) { *os << c.what; }

class X11PressMoment : public ::testing::TestWithParam<StoodCase> {};

TEST_P(X11PressMoment, AnswersWithTheWindowsAsTheyStoodAtThePress) {
    const StoodCase& c = GetParam();
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    const xcb_window_t lower = display->create({.rect = {0, 0, 600, 400}, .colour = 0xFFFFFF, .title = "Lower"});
    const xcb_window_t popup = display->create(
        {.rect = {100, 100, 300, 300}, .colour = 0x00FF00, .override_redirect = true, .map = c.popup_shown});
    display->sync();
    Seen seen;
    auto hook = backend->hooks->install_mouse_hook(seen.callback());

    const Point at{150, 150};
    if (c.input_only_over) {
        // Takes presses, shows nothing: never the window a press was on.
        xcb_connection_t* x = display->conn();
        const xcb_window_t input = xcb_generate_id(x);
        xcb_create_window(x, 0, input, display->root(), 0, 0, 1280, 800, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(x, input);
        display->sync();
    }
    fake_click(*display, at, 1);
    c.after(display->conn(), lower, popup);
    display->sync();
    ASSERT_TRUE(wait_for([&] { return presses(seen.copy()).size() == 1; }))
        << seen.copy().size() << " events, no press among them";
    const MouseEvent press = presses(seen.copy())[0];
    ASSERT_NE(press.moment, 0u) << "the hook does not follow the windows";
    const Hwnd expected = c.popup_at_press ? popup : lower;
    EXPECT_EQ(backend->windows->window_from_point_at(at, press.moment), expected);
    // As things are now, another window is there: what the case is about did happen.
    EXPECT_NE(backend->windows->window_from_point(at), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X11PressMoment,
    ::testing::Values(
        StoodCase{"closed", true, [](xcb_connection_t* c, xcb_window_t, xcb_window_t p) { xcb_unmap_window(c, p); },
                  true},
        StoodCase{"destroyed", true,
                  [](xcb_connection_t* c, xcb_window_t, xcb_window_t p) { xcb_destroy_window(c, p); }, true},
        StoodCase{"opened", false, [](xcb_connection_t* c, xcb_window_t, xcb_window_t p) { xcb_map_window(c, p); },
                  false},
        StoodCase{"moved away", true,
                  [](xcb_connection_t* c, xcb_window_t, xcb_window_t p) {
                      const std::uint32_t x = 700;
                      xcb_configure_window(c, p, XCB_CONFIG_WINDOW_X, &x);
                  },
                  true},
        StoodCase{"covered by a raised window", true,
                  [](xcb_connection_t* c, xcb_window_t l, xcb_window_t) {
                      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
                      xcb_configure_window(c, l, XCB_CONFIG_WINDOW_STACK_MODE, &above);
                  },
                  true},
        StoodCase{"closed under an input-only window", true,
                  [](xcb_connection_t* c, xcb_window_t, xcb_window_t p) { xcb_unmap_window(c, p); }, true, true}));

// The child of the root that the server puts a press at `at` through to, as it is now.
xcb_window_t server_child_at(TestDisplay& display, Point at) {
    xcb_connection_t* c = display.conn();
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, display.root(), static_cast<std::int16_t>(at.x),
                        static_cast<std::int16_t>(at.y), XCB_NONE);
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> ptr(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, display.root()), nullptr), &std::free);
    return ptr ? ptr->child : 0;
}

// Sets the input shape of `w` to `rects` (none: every press passes through).
void set_input_shape(xcb_connection_t* c, xcb_window_t w, const std::vector<xcb_rectangle_t>& rects) {
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0,
                         static_cast<std::uint32_t>(rects.size()), rects.data());
}

// The Composite overlay window, mapped over everything and letting input through as a
// compositor makes it; 0 when the server offers none.
xcb_window_t make_overlay(TestDisplay& d) {
    xcb_connection_t* c = d.conn();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
    if (ext == nullptr || !ext->present) return 0;
    std::unique_ptr<xcb_composite_query_version_reply_t, decltype(&std::free)> v(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr), &std::free);
    std::unique_ptr<xcb_composite_get_overlay_window_reply_t, decltype(&std::free)> r(
        xcb_composite_get_overlay_window_reply(c, xcb_composite_get_overlay_window(c, d.root()), nullptr), &std::free);
    if (!v || !r) return 0;
    // What a compositor does first: let input through to the windows it draws.
    set_input_shape(c, r->overlay_win, {});
    return r->overlay_win;
}

// Windows that presses pass through, mapped over the screen while the hook runs (as a
// compositor that starts during a recording maps its overlay): the press is judged by the
// window below, as the server delivers it.
struct PassCase {
    const char* what;
    // Makes and maps the window over everything; its id.
    std::function<xcb_window_t(TestDisplay&)> make;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.what; }

class X11PassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(X11PassThrough, APressIsJudgedByTheWindowItReaches) {
    const PassCase& c = GetParam();
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    const xcb_window_t lower = display->create({.rect = {0, 0, 600, 400}, .colour = 0xFFFFFF, .title = "Lower"});
    Seen seen;
    auto hook = backend->hooks->install_mouse_hook(seen.callback());

    const xcb_window_t over = c.make(*display);
    ASSERT_NE(over, 0u) << "the window could not be made";
    display->sync();
    const Point at{150, 150};
    // The server itself passes it over.
    ASSERT_EQ(server_child_at(*display, at), lower);
    fake_click(*display, at, 1);
    display->sync();
    ASSERT_TRUE(wait_for([&] { return presses(seen.copy()).size() == 1; }))
        << seen.copy().size() << " events, no press among them";
    const MouseEvent press = presses(seen.copy())[0];
    ASSERT_NE(press.moment, 0u) << "the hook does not follow the windows";
    EXPECT_EQ(backend->windows->window_from_point_at(at, press.moment), lower) << "the window let through is " << over;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X11PassThrough,
    ::testing::Values(
        PassCase{
            "an override-redirect window with an empty input shape",
            [](TestDisplay& d) {
                const xcb_window_t w = d.create({.rect = {0, 0, 1280, 800}, .override_redirect = true, .map = false});
                set_input_shape(d.conn(), w, {});
                xcb_map_window(d.conn(), w);
                return w;
            }},
        PassCase{"a window whose input shape leaves out the pressed point",
                 [](TestDisplay& d) {
                     const xcb_window_t w = d.create({.rect = {100, 100, 400, 400}, .title = "Holed", .map = false});
                     // Input everywhere but a square around the point, from the window's origin.
                     set_input_shape(d.conn(), w, {{0, 0, 300, 30}, {0, 30, 30, 270}, {70, 30, 230, 270}});
                     xcb_map_window(d.conn(), w);
                     return w;
                 }},
        PassCase{"the compositing overlay window", make_overlay}));

// A compositor started while a recording of one program runs: its overlay goes over
// everything, and the program's clicks stay its own.
TEST(X11MouseHook, ACompositorStartedDuringARecordingLeavesTheClicksToTheirProgram) {
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    backend->automation = make_empty_backend().automation;  // labels from window texts alone
    install(*backend);
    display->create({.rect = {0, 0, 1280, 800}, .colour = 0xFFFFFF, .title = "Target", .pid = 4242});

    velmar::ActionTracker tracker(Pid{4242});
    tracker.start();
    if (make_overlay(*display) == 0) {
        tracker.stop();
        install(make_empty_backend());
        GTEST_SKIP() << "the server offers no compositing overlay";
    }
    display->sync();
    const std::vector<Point> points{{200, 150}, {900, 600}};
    for (const Point& p : points) fake_click(*display, p, 1);
    display->sync();
    const bool came = wait_for([&] { return tracker.pending() >= 2; });
    tracker.stop();
    install(make_empty_backend());
    ASSERT_TRUE(came) << tracker.pending() << " entries: clicks were dropped as another program's";
    const auto entries = tracker.drain();
    ASSERT_EQ(entries.size(), 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& e = entries[static_cast<qsizetype>(i)];
        EXPECT_EQ(e.point, QPoint(points[i].x, points[i].y)) << "entry " << i;
        EXPECT_EQ(e.window.toStdString(), "Target") << "entry " << i;
    }
}

// Window managers keep input-only windows at the bottom and toolkits make input-only
// leaders: the windows stacked on them keep their place when they move without a raise.
TEST(X11MouseHook, AWindowMovedAboveAnInputOnlyWindowKeepsItsPlaceInTheStack) {
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    xcb_connection_t* x = display->conn();
    const xcb_window_t input = xcb_generate_id(x);
    xcb_create_window(x, 0, input, display->root(), 0, 0, 1280, 800, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(x, input);
    const xcb_window_t moved = display->create({.rect = {0, 0, 600, 400}, .colour = 0xFF0000, .title = "Moved"});
    const xcb_window_t cover = display->create({.rect = {100, 100, 400, 400}, .colour = 0x00FF00, .title = "Cover"});
    Seen seen;
    auto hook = backend->hooks->install_mouse_hook(seen.callback());

    // Only x and y: it stays right above the input-only window, under the cover.
    const std::uint32_t xy[] = {20, 20};
    xcb_configure_window(x, moved, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
    display->sync();
    const Point on_cover{150, 150}, on_moved{500, 50};
    ASSERT_EQ(server_child_at(*display, on_cover), cover);
    ASSERT_EQ(server_child_at(*display, on_moved), moved);
    fake_click(*display, on_cover, 1);
    fake_click(*display, on_moved, 1);
    display->sync();
    ASSERT_TRUE(wait_for([&] { return presses(seen.copy()).size() == 2; }))
        << presses(seen.copy()).size() << " presses";
    const auto pressed = presses(seen.copy());
    ASSERT_NE(pressed[0].moment, 0u) << "the hook does not follow the windows";
    EXPECT_EQ(backend->windows->window_from_point_at(on_cover, pressed[0].moment), cover);
    EXPECT_EQ(backend->windows->window_from_point_at(on_moved, pressed[1].moment), moved);
}

// The stack the hook follows is there for the window queries between presses too.
TEST(X11MouseHook, TheHistoryKnowsTheWindowsAsTheHookFollowsThem) {
    std::string why;
    const auto display = TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto history = std::make_shared<x11::PressHistory>();
    auto hooks = x11::make_hooks(display->name(), history);
    const xcb_window_t known = display->create({.rect = {0, 0, 200, 100}, .title = "Known"});
    EXPECT_EQ(history->now(), nullptr);
    auto hook = hooks->install_mouse_hook([](const MouseEvent&) {});

    const xcb_window_t later = display->create({.rect = {10, 10, 50, 50}, .title = "Later"});
    const std::uint32_t xy[] = {300, 200};
    xcb_configure_window(display->conn(), later, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
    display->sync();
    const auto entry = [&](xcb_window_t w) -> std::optional<x11::StackEntry> {
        const auto now = history->now();
        if (!now) return std::nullopt;
        for (const auto& e : *now)
            if (e.window == w) return e;
        return std::nullopt;
    };
    ASSERT_TRUE(wait_for([&] {
        const auto e = entry(later);
        return e && e->mapped && e->rect == Rect{300, 200, 340, 240};
    })) << "the moved window is not there as it stands";
    EXPECT_TRUE(entry(known).has_value());
    // Once the hook ends, nothing follows the windows.
    hook->stop();
    EXPECT_TRUE(wait_for([&] { return history->now() == nullptr; })) << "a stack outlived its hook";
}

TEST(X11MouseHook, NoDisplayNoBackend) { EXPECT_FALSE(make_x11_backend(":4242").has_value()); }

}  // namespace
}  // namespace velmar::platform
