// The global mouse hook sees clicks made anywhere on a private Xvfb.
#include "platform/x11/x11_backend.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(wait_for([&] { return first.copy().size() >= 4; }));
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
    ASSERT_TRUE(wait_for([&] { return second.copy().size() >= 2; }));
    EXPECT_TRUE(same(second.copy()[0], MouseButton::left, true, {10, 20}));
    EXPECT_EQ(first.copy().size(), 4u);
    hook.reset();
    next.reset();  // destroying a running hook stops it without waiting
}

TEST(X11MouseHook, NoDisplayNoBackend) { EXPECT_FALSE(make_x11_backend(":4242").has_value()); }

}  // namespace
}  // namespace velmar::platform
