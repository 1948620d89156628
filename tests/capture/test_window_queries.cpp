// Window queries, geometry and the application-window filter against the fake desktop.
#include "velmar/capture/capture.h"
#include "velmar/capture/detail.h"

#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <QSet>

#include <functional>
#include <unordered_set>

using namespace velmar;
using namespace velmar::test;
namespace cd = velmar::capture_detail;

namespace {

constexpr std::int64_t CAPTIONED = 0x10CF0000;  // WS_OVERLAPPEDWINDOW | WS_VISIBLE
constexpr std::int64_t POPUP = 0x90000000;      // WS_POPUP | WS_VISIBLE

struct Desk : ::testing::Test {
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
    Hwnd add(FakeWindow w) { return desk->add_window(std::move(w)).hwnd; }
};

}  // namespace

TEST(Geometry, Intersect) {
    struct Case {
        Rect a, b;
        std::optional<Rect> want;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, std::nullopt},  // shared edge
        {{0, 0, 10, 10}, {0, 10, 10, 20}, std::nullopt},      {{0, 0, 10, 10}, {5, 5, 20, 20}, Rect{5, 5, 10, 10}},
        {{5, 5, 20, 20}, {0, 0, 10, 10}, Rect{5, 5, 10, 10}}, {{-5, -5, 3, 3}, {-5, -5, 3, 3}, Rect{-5, -5, 3, 3}},
        {{4, 0, 4, 10}, {0, 0, 10, 10}, std::nullopt},  // empty input
        {{0, 0, 10, 10}, {2, 7, 8, 7}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cd::intersect(c.a, c.b), c.want);
}

TEST_F(Desk, VirtualScreenSpansMonitorsLeftOfPrimary) {
    desk->set_monitors({{{0, 0, 800, 600}, true}, {{-800, 0, 0, 600}}});
    EXPECT_EQ(cd::virtual_screen_rect(), (Rect{-800, 0, 800, 600}));
}

TEST_F(Desk, ExtendedBoundsPreferFrameAndFailOnlyForAGoneWindow) {
    const Hwnd framed = add({.rect = {0, 0, 100, 100}, .frame = Rect{7, 0, 93, 93}});
    const Hwnd plain = add({.rect = {0, 0, 100, 100}});
    const Hwnd gone = add({.rect = {0, 0, 100, 100}, .rect_fails = true});
    EXPECT_EQ(cd::extended_bounds(framed), (Rect{7, 0, 93, 93}));
    EXPECT_EQ(cd::extended_bounds(plain), (Rect{0, 0, 100, 100}));
    EXPECT_THROW(cd::extended_bounds(gone), platform::Error);
    desk->remove_window(plain);
    EXPECT_THROW(cd::extended_bounds(plain), platform::Error);
}

TEST_F(Desk, SingleWindowQueries) {
    const Hwnd top = add({.pid = 77, .title = "  Main  ", .cloaked = 2});
    const Hwnd child = add({.pid = 77, .parent = top});
    const Hwnd unknown = add({.cloaked = std::nullopt});
    EXPECT_EQ(window_pid(top), 77u);
    EXPECT_TRUE(window_exists(top));
    EXPECT_FALSE(window_exists(0));
    EXPECT_EQ(root_window(child), top);
    EXPECT_EQ(root_window(top), top);
    EXPECT_EQ(root_window(0), 0u);
    EXPECT_TRUE(cd::is_cloaked(top));       // any cloak reason counts
    EXPECT_FALSE(cd::is_cloaked(unknown));  // a refused query is not cloaked
    desk->remove_window(top);
    EXPECT_FALSE(window_exists(top));
    EXPECT_FALSE(cd::is_cloaked(top));
    EXPECT_EQ(root_window(top), 0u);
}

TEST_F(Desk, ForegroundWindowTitle) {
    EXPECT_EQ(foreground_window_title(), "");
    const Hwnd blank = add({.title = " \t\u2003"});
    desk->set_foreground(blank);
    EXPECT_EQ(foreground_window_title(), "");
    const Hwnd titled = add({.title = "  Configurator \u00e9 "});
    desk->set_foreground(titled);
    EXPECT_EQ(foreground_window_title(), QString::fromUtf8("Configurator \u00e9"));
}

TEST_F(Desk, ListWindowsOffersTitledVisibleUncloakedWindowsTopFirst) {
    const Hwnd bottom = add({.title = "  Setup tool  "});
    add({.title = "   "});
    add({.title = "Hidden", .visible = false});
    add({.title = "Cloaked", .cloaked = 1});
    const Hwnd minimized = add({.title = "Minimized", .minimized = true});
    add({.title = "Velmar 0.19.1"});
    const Hwnd other_case = add({.title = "velmar 0.19.1"});
    const Hwnd tool = add({.class_name = "Shell_TrayWnd", .title = "Taskbar", .ex_style = 0x80});

    const QList<WindowInfo> got = list_windows({"Velmar 0.19.1"});
    const QList<WindowInfo> want = {
        {tool, "Taskbar"}, {other_case, "velmar 0.19.1"}, {minimized, "Minimized"}, {bottom, "Setup tool"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.back().text(), "Setup tool");
    EXPECT_EQ(list_windows().size(), 5);
}

TEST_F(Desk, ListWindowsFailsWholeWhenTheWalkFails) {
    add({.title = "Setup"});
    desk->set_enum_fails(true);
    EXPECT_THROW(list_windows(), platform::Error);
}

TEST_F(Desk, WindowInfoServesAsAKey) {
    QSet<WindowInfo> set{{1, "a"}, {1, "a"}, {2, "a"}};
    std::unordered_set<WindowInfo> std_set{{1, "a"}, {1, "b"}};
    EXPECT_EQ(set.size(), 2);
    EXPECT_EQ(std_set.size(), 2u);
}

TEST_F(Desk, ProcessWindowsAreTheOnScreenWindowsOfOneProcess) {
    desk->set_monitors({{{0, 0, 800, 600}, true}});
    const Hwnd wide2 = add({.pid = 5, .rect = {100, 100, 102, 500}});
    add({.pid = 5, .rect = {100, 100, 101, 500}});  // one pixel wide
    add({.pid = 5, .rect = {100, 100, 300, 101}});  // one pixel high
    const Hwnd half_off = add({.pid = 5, .rect = {-50, 10, 50, 60}});
    add({.pid = 5, .rect = {-100, 10, 0, 60}});    // touches the screen's edge from outside
    add({.pid = 5, .rect = {900, 10, 1000, 60}});  // wholly outside
    add({.pid = 5, .rect = {10, 10, 90, 90}, .visible = false});
    add({.pid = 5, .rect = {10, 10, 90, 90}, .minimized = true});
    add({.pid = 5, .rect = {10, 10, 90, 90}, .cloaked = 1});
    add({.pid = 6, .rect = {10, 10, 90, 90}});
    const Hwnd tool = add({.pid = 5,
                           .class_name = "tooltips_class32",
                           .style = POPUP,
                           .ex_style = 0x80,
                           .rect = {0, 0, 40, 20},
                           .frame = Rect{1, 1, 39, 19}});

    const std::vector<std::pair<Hwnd, Rect>> want = {
        {tool, {1, 1, 39, 19}}, {half_off, {-50, 10, 50, 60}}, {wide2, {100, 100, 102, 500}}};
    EXPECT_EQ(cd::process_windows(5), want);
    EXPECT_TRUE(cd::process_windows(99).empty());
}

TEST_F(Desk, ProcessWindowsFailWholeWhenAWindowVanishesDuringTheWalk) {
    add({.pid = 5, .rect = {0, 0, 100, 100}});
    add({.pid = 5, .rect = {0, 0, 100, 100}, .rect_fails = true});  // gone before its bounds were read
    add({.pid = 5, .rect = {0, 0, 100, 100}});
    EXPECT_THROW(cd::process_windows(5), platform::Error);
}

// ---- application-window filter -----------------------------------------------------

TEST_F(Desk, ApplicationWindowTestsInOrder) {
    desk->set_monitors({{{0, 0, 800, 600}, true}});
    struct Case {
        const char* what;
        std::function<void(FakeWindow&)> change;
        bool want;
    };
    const Case cases[] = {
        {"titled, captioned application window", [](FakeWindow&) {}, true},
        {"hidden", [](FakeWindow& w) { w.visible = false; }, false},
        {"minimized", [](FakeWindow& w) { w.minimized = true; }, false},
        {"cloaked", [](FakeWindow& w) { w.cloaked = 1; }, false},
        {"cloak query refused", [](FakeWindow& w) { w.cloaked = std::nullopt; }, true},
        {"taskbar", [](FakeWindow& w) { w.class_name = "Shell_TrayWnd"; }, false},
        {"desktop worker", [](FakeWindow& w) { w.class_name = "WorkerW"; }, false},
        {"unreadable class", [](FakeWindow& w) { w.class_name = ""; }, false},
        {"shell class in other case", [](FakeWindow& w) { w.class_name = "progman"; }, true},
        {"tool window", [](FakeWindow& w) { w.ex_style = 0x80; }, false},
        {"mouse-transparent", [](FakeWindow& w) { w.ex_style = 0x20; }, false},
        {"never activated", [](FakeWindow& w) { w.ex_style = 0x8000000; }, false},
        {"layered, alpha 0",
         [](FakeWindow& w) {
             w.ex_style = 0x80000;
             w.layered = LayeredAttributes{0, 0, 2};
         },
         false},
        {"layered, alpha 1",
         [](FakeWindow& w) {
             w.ex_style = 0x80000;
             w.layered = LayeredAttributes{0, 1, 2};
         },
         true},
        {"layered, colour key only",
         [](FakeWindow& w) {
             w.ex_style = 0x80000;
             w.layered = LayeredAttributes{0xFF00FF, 0, 1};
         },
         true},
        {"layered, attributes refused", [](FakeWindow& w) { w.ex_style = 0x80000; }, true},
        {"alpha 0 but not layered",
         [](FakeWindow& w) {
             w.layered = LayeredAttributes{0, 0, 2};
         },
         true},
        {"popup menu without title or caption",
         [](FakeWindow& w) {
             w.class_name = "#32768";
             w.title = "";
             w.style = POPUP;
         },
         true},
        {"popup menu that is a tool window",
         [](FakeWindow& w) {
             w.class_name = "#32768";
             w.ex_style = 0x80;
         },
         false},
        {"blank title", [](FakeWindow& w) { w.title = " \t\n"; }, false},
        {"captionless over the whole screen",
         [](FakeWindow& w) {
             w.style = POPUP;
             w.rect = {0, 0, 800, 600};
         },
         false},
        {"captionless beyond the whole screen",
         [](FakeWindow& w) {
             w.style = POPUP;
             w.rect = {-8, -8, 808, 608};
         },
         false},
        {"captionless one pixel narrower",
         [](FakeWindow& w) {
             w.style = POPUP;
             w.rect = {0, 0, 799, 600};
         },
         true},
        {"border bit only over the whole screen",
         [](FakeWindow& w) {
             w.style = POPUP | 0x800000;
             w.rect = {0, 0, 800, 600};
         },
         true},
        {"dialog-frame bit only over the whole screen",
         [](FakeWindow& w) {
             w.style = POPUP | 0x400000;
             w.rect = {0, 0, 800, 600};
         },
         true},
    };
    for (const auto& c : cases) {
        FakeWindow w{.title = "Configurator", .style = CAPTIONED, .rect = {10, 10, 400, 300}};
        c.change(w);
        const Hwnd h = add(w);
        EXPECT_EQ(is_application_window(h), c.want) << c.what;
        desk->remove_window(h);
    }
}

TEST_F(Desk, CaptionlessWindowOverOneOfTwoMonitorsIsAnApplicationWindow) {
    desk->set_monitors({{{0, 0, 800, 600}, true}, {{800, 0, 1600, 600}}});
    const Hwnd one = add({.title = "Kiosk", .style = POPUP, .rect = {0, 0, 800, 600}});
    const Hwnd both = add({.title = "Overlay", .style = POPUP, .rect = {0, 0, 1600, 600}});
    EXPECT_TRUE(is_application_window(one));
    EXPECT_FALSE(is_application_window(both));
}

TEST_F(Desk, AppWindowsInListsFrontToBackWithTheirPartsInTheRegion) {
    const Rect region{0, 0, 800, 600};
    add({.pid = 1, .class_name = "Progman", .title = "Program Manager", .rect = {0, 0, 800, 600}});
    const Hwnd back = add({.pid = 2, .title = "Back", .rect = {-100, 50, 200, 300}});
    add({.pid = 2, .title = "Touching", .rect = {800, 0, 900, 100}});
    add({.pid = 3, .title = "Palette", .ex_style = 0x80, .rect = {10, 10, 50, 50}});
    const Hwnd front = add(
        {.pid = 2, .title = "Front", .rect = {100, 100, 300, 300}, .frame = Rect{107, 100, 293, 293}});
    const Hwnd own = add({.pid = 4242, .title = "Velmar 0.19.1", .rect = {500, 400, 700, 500}});

    const std::vector<AppWindow> all = {
        {own, {500, 400, 700, 500}}, {front, {107, 100, 293, 293}}, {back, {0, 50, 200, 300}}};
    EXPECT_EQ(app_windows_in(region), all);
    const std::vector<AppWindow> others(all.begin() + 1, all.end());
    EXPECT_EQ(app_windows_in(region, Pid{4242}), others);
    EXPECT_EQ(desktop_window_rects(region, Pid{4242}), (std::vector<Rect>{{107, 100, 293, 293}, {0, 50, 200, 300}}));
    EXPECT_TRUE(app_windows_in(region, Pid{2}).size() == 1);
    EXPECT_TRUE(app_windows_in({1000, 1000, 1200, 1200}).empty());
}

TEST_F(Desk, AppWindowsInFailsWholeWhenAWindowVanishesDuringTheWalk) {
    add({.title = "One", .rect = {0, 0, 100, 100}});
    add({.title = "Gone", .rect = {0, 0, 100, 100}, .rect_fails = true});
    EXPECT_THROW(app_windows_in({0, 0, 800, 600}), platform::Error);
}

// Both walks run at every change-mode tick: the windows of other programs, however
// many, are asked only for their owner (each question costs the X backend a round trip).
TEST_F(Desk, ProcessWalksAskOtherProgramsWindowsOnlyForTheirOwner) {
    const Pid own = 4242;
    const Hwnd mine = add({.pid = own, .title = "Velmar", .rect = {10, 10, 60, 30}});
    std::vector<Hwnd> others;
    for (int i = 0; i < 5; ++i) others.push_back(add({.pid = 9, .title = "Other", .rect = {0, 0, 100, 100}}));
    others.push_back(add({.pid = 9, .rect = {0, 0, 100, 100}, .visible = false}));
    const std::vector<std::pair<const char*, std::function<std::size_t()>>> walks = {
        {"process_window_rects",
         [&] {
             return process_window_rects(own, {0, 0, 800, 600}).size();
         }},
        {"process_windows", [&] { return cd::process_windows(own).size(); }},
    };
    for (const auto& [name, walk] : walks) {
        SCOPED_TRACE(name);
        const int asked_before = desk->questions_about(mine);
        EXPECT_EQ(walk(), 1u);
        EXPECT_GT(desk->questions_about(mine), asked_before);
        for (const Hwnd other : others) EXPECT_EQ(desk->questions_about(other), 0) << "window " << other;
    }
}

TEST_F(Desk, ProcessWindowRectsCountEveryShownWindowOfTheProcess) {
    const Rect region{0, 0, 800, 600};
    const Pid own = 4242;
    add({.pid = own, .class_name = "tooltips_class32", .style = POPUP, .ex_style = 0x80, .rect = {10, 10, 60, 30}});
    add({.pid = own, .title = "Velmar", .rect = {700, 500, 900, 700}});
    add({.pid = own, .title = "Min", .rect = {0, 0, 100, 100}, .minimized = true});
    add({.pid = own, .title = "Cloaked", .rect = {0, 0, 100, 100}, .cloaked = 1});
    add({.pid = own, .title = "Hidden", .rect = {0, 0, 100, 100}, .visible = false});
    add({.pid = own, .title = "Elsewhere", .rect = {800, 0, 900, 100}});
    add({.pid = 9, .title = "Other", .rect = {0, 0, 100, 100}});
    EXPECT_EQ(process_window_rects(own, region), (std::vector<Rect>{{700, 500, 800, 600}, {10, 10, 60, 30}}));
}
