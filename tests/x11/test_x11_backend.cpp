// The X11 backend against real windows on a private Xvfb, without and with a
// window manager.
#include "platform/empty_backend.h"
#include "platform/win_constants.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_services.h"
#include "platform/x11/x11_windows.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/composite.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

    // The listed windows of this test and the active one, for a failed wait.
    std::string stacking(const std::vector<xcb_window_t>& made) {
        std::ostringstream out;
        out << "listed:";
        for (const Hwnd h : ours(made)) out << ' ' << h;
        out << "; active: " << b_.windows->get_foreground_window();
        return out.str();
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
    const auto popup = display_->create({.rect = {0, 0, 50, 50}, .title = "popup", .override_redirect = true});

    auto& w = *b_.windows;
    // Popups (override-redirect) are top-level windows too, as menus are on Windows.
    EXPECT_EQ(w.enum_windows(), (std::vector<Hwnd>{popup, b, a}));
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
    EXPECT_EQ(w.enum_windows(), (std::vector<Hwnd>{a, popup, b}));
    EXPECT_EQ(w.window_from_point({10, 10}), popup);
    EXPECT_EQ(w.get_ancestor(popup, GA_ROOT), popup);
    EXPECT_TRUE(w.is_window_visible(popup));
    display_->destroy(popup);

    display_->destroy(b);
    EXPECT_FALSE(w.is_window(b));
    EXPECT_EQ(w.get_window_rect(b), std::nullopt);
    EXPECT_EQ(w.get_window_text(b), "");
    EXPECT_EQ(w.send_get_text(b, 100), std::nullopt);
    EXPECT_EQ(w.dwm_cloaked(b), std::nullopt);
    EXPECT_EQ(w.enum_windows(), (std::vector<Hwnd>{a}));
}

// The owners of a whole list, asked at once, are what each window's own question answers.
TEST_F(X11Desktop, OwnersOfAListAnswerAsEachWindowAlone) {
    const auto said = display_->create({.rect = {100, 100, 300, 250}, .title = "said", .pid = 4242});
    const auto unsaid = display_->create({.rect = {200, 150, 400, 300}, .title = "unsaid"});  // made by this process
    const auto popup = display_->create({.rect = {0, 0, 50, 50}, .pid = 77, .override_redirect = true});
    const auto unmapped = display_->create({.rect = {0, 0, 50, 50}, .pid = 78, .map = false});
    const auto gone = display_->create({.rect = {0, 0, 50, 50}, .pid = 79});
    display_->destroy(gone);
    const Pid me = static_cast<Pid>(::getpid());
    const std::vector<std::pair<Hwnd, Pid>> cases = {
        {said, 4242}, {unsaid, me}, {popup, 77}, {0, 0}, {unmapped, 78}, {gone, 0}, {0x40000000, 0}, {said, 4242},
    };
    auto& w = *b_.windows;
    std::vector<Hwnd> hwnds;
    std::vector<Pid> want;
    for (const auto& [hwnd, pid] : cases) {
        hwnds.push_back(hwnd);
        want.push_back(pid);
        EXPECT_EQ(w.get_window_thread_process_id(hwnd), pid) << "window " << hwnd;
    }
    EXPECT_EQ(w.get_window_thread_process_ids(hwnds), want);
    EXPECT_TRUE(w.get_window_thread_process_ids({}).empty());
}

// Without a manager, a root child that is a frame stands for the client inside it: the
// topmost window with WM_STATE at most two levels down, else the child itself.
TEST_F(X11Desktop, FramesWithoutAManagerAreListedAsTheirClients) {
    const xcb_atom_t wm_state = display_->atom("WM_STATE");
    const auto mark_client = [&](xcb_window_t w) {
        const std::uint32_t normal[] = {1, 0};
        xcb_change_property(display_->conn(), XCB_PROP_MODE_REPLACE, w, wm_state, wm_state, 32, 2, normal);
    };
    const auto plain = display_->create({.rect = {0, 0, 100, 100}, .title = "plain"});
    const auto two = display_->create({.rect = {100, 0, 200, 100}, .title = "two clients"});
    const auto lower = display_->create({.rect = {0, 0, 50, 50}, .parent = two});
    const auto upper = display_->create({.rect = {0, 0, 50, 50}, .parent = two});
    const auto deep = display_->create({.rect = {200, 0, 300, 100}, .title = "deep"});
    const auto middle = display_->create({.rect = {0, 0, 50, 50}, .parent = deep});
    const auto inner = display_->create({.rect = {0, 0, 20, 20}, .parent = middle});
    const auto deeper = display_->create({.rect = {300, 0, 400, 100}, .title = "too deep"});
    const auto level1 = display_->create({.rect = {0, 0, 50, 50}, .parent = deeper});
    const auto level2 = display_->create({.rect = {0, 0, 40, 40}, .parent = level1});
    const auto level3 = display_->create({.rect = {0, 0, 30, 30}, .parent = level2});
    const auto itself = display_->create({.rect = {400, 0, 500, 100}, .title = "itself"});
    const auto below_it = display_->create({.rect = {0, 0, 50, 50}, .parent = itself});
    for (const xcb_window_t w : {lower, upper, inner, level3, itself, below_it}) mark_client(w);
    display_->sync();
    EXPECT_EQ(b_.windows->enum_windows(), (std::vector<Hwnd>{itself, deeper, inner, upper, plain}));
}

TEST_F(X11Desktop, WindowTypesGiveWindowsStyles) {
    struct Case {
        const char* type;
        bool tool;
        bool caption;
        bool menu = false;  // Windows' menu class "#32768"
    };
    // Menus are Windows' popup menus; tips and combo lists stay tool windows.
    const Case cases[] = {{"", false, true},
                          {"NORMAL", false, true},
                          {"DIALOG", false, true},
                          {"UTILITY", true, false},
                          {"DOCK", true, false},
                          {"DESKTOP", true, false},
                          {"TOOLBAR", true, false},
                          {"SPLASH", true, false},
                          {"POPUP_MENU", false, false, true},
                          {"DROPDOWN_MENU", false, false, true},
                          {"MENU", false, false, true},
                          {"TOOLTIP", true, false},
                          {"COMBO", true, false}};
    for (const Case& c : cases) {
        const auto h = display_->create({.rect = {10, 10, 60, 60}, .title = "t", .type = c.type});
        EXPECT_EQ((b_.windows->get_window_long(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0, c.tool) << c.type;
        EXPECT_EQ((b_.windows->get_window_long(h, GWL_STYLE) & WS_CAPTION) != 0, c.caption) << c.type;
        EXPECT_EQ(b_.windows->get_class_name(h) == "#32768", c.menu) << c.type;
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

TEST_F(X11Desktop, FrameBoundsLeaveOutClientSideShadows) {
    struct Case {
        std::vector<std::uint32_t> extents;  // left, right, top, bottom
        Rect bounds;
    };
    const Case cases[] = {
        {{}, {100, 100, 300, 250}},
        {{10, 12, 8, 20}, {110, 108, 288, 230}},
        {{0, 0, 0, 0}, {100, 100, 300, 250}},
        {{150, 150, 0, 0}, {100, 100, 300, 250}},        // nothing would be left: the whole window
        {{0xFFFFFFF0u, 0, 0, 0}, {100, 100, 300, 250}},  // corrupt
        {{10, 12}, {100, 100, 300, 250}},                // too short
    };
    const xcb_atom_t gtk = display_->atom("_GTK_FRAME_EXTENTS");
    for (const Case& c : cases) {
        const auto h = display_->create({.rect = {100, 100, 300, 250}, .title = "csd"});
        xcb_change_property(display_->conn(), XCB_PROP_MODE_REPLACE, h, gtk, XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(c.extents.size()), c.extents.data());
        display_->sync();
        EXPECT_EQ(b_.windows->get_window_rect(h), (Rect{100, 100, 300, 250}));
        EXPECT_EQ(b_.windows->dwm_extended_frame_bounds(h), c.bounds) << c.extents.size();
        display_->destroy(h);
    }
    EXPECT_EQ(b_.windows->dwm_extended_frame_bounds(0x1234567), std::nullopt);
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
    display_->create({.rect = {1180, 700, 1280, 800}, .colour = 0xFFFFFF, .title = "bottom right"});
    for (const Rect& r : {Rect{1270, 790, 1290, 810}, Rect{-5, 795, 5, 805}, Rect{2000, 2000, 2010, 2010}}) {
        const Pixels edge = session->grab(r);
        ASSERT_EQ(edge.bytes.size(), std::size_t(r.width()) * r.height() * 4);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                const int sx = r.left + x, sy = r.top + y;
                const bool on_screen = sx >= 0 && sy >= 0 && sx < 1280 && sy < 800;
                const std::uint32_t want = !on_screen ? 0x000000u : sx >= 1180 && sy >= 700 ? 0xFFFFFFu : 0x000000u;
                ASSERT_EQ(rgb_at(edge, x, y), want) << sx << "," << sy;
            }
    }
    // A larger grab after smaller ones.
    const Pixels again = session->grab({0, 0, 1280, 800});
    EXPECT_EQ(rgb_at(again, 1279, 799), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(again, 150, 150), 0xFF0000u);

    EXPECT_THROW(session->grab({5, 5, 5, 10}), Error);
    session->close();
    session->close();
    EXPECT_THROW(session->grab({0, 0, 10, 10}), Error);
}

TEST(X11Grab, WithoutSharedMemoryTheScreenComesThroughTheSocket) {
    std::mutex m;
    std::vector<std::pair<ReportLevel, std::string>> reports;
    set_report_sink([&](ReportLevel level, const std::string& text) {
        std::lock_guard lock(m);
        reports.emplace_back(level, text);
    });
    struct Unset {
        ~Unset() { set_report_sink({}); }
    } unset;
    std::string why;
    const auto display = TestDisplay::start(false, why, {"-extension", "MIT-SHM"});
    if (!display) GTEST_SKIP() << why;
    const auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    display->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A"});
    auto session = backend->displays->open_grab_session();
    const Pixels part = session->grab({90, 90, 110, 110});
    EXPECT_EQ(rgb_at(part, 0, 0), 0x000000u);
    EXPECT_EQ(rgb_at(part, 15, 15), 0xFF0000u);
    const Pixels all = session->grab({-1, 0, 1280, 800});
    EXPECT_EQ(rgb_at(all, 0, 0), 0x000000u);
    EXPECT_EQ(rgb_at(all, 101, 100), 0xFF0000u);
    session->grab_shared({0, 0, 1280, 800});
    // The fallback is told once for the session, not once per grab.
    std::lock_guard lock(m);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const auto& r) {
                                return r.first == ReportLevel::info && r.second.find("MIT-SHM") != std::string::npos;
                            }),
              1);
}

// Bytes of the pixel at (x, y) of a shared grab as 0xRRGGBB.
std::uint32_t rgb_at(const SharedPixels& p, int x, int y) {
    const std::uint8_t* px = p.data.get() + p.stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4;
    return std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0];
}

// The shared grab's rows as one block without padding, to compare with grab().
std::vector<std::uint8_t> rows_of(const SharedPixels& p) {
    std::vector<std::uint8_t> out;
    const std::size_t row = static_cast<std::size_t>(p.width) * 4;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* from = p.data.get() + p.stride * static_cast<std::size_t>(y);
        out.insert(out.end(), from, from + row);
    }
    return out;
}

TEST_F(X11Desktop, SharedGrabsKeptAliveKeepTheirOwnPixels) {
    auto session = b_.displays->open_grab_session();
    const Rect all{0, 0, 1280, 800};
    // More views alive at once than the session keeps segments for: the later ones are copies.
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFFFF00};
    std::vector<SharedPixels> views;
    for (const std::uint32_t colour : colours) {
        display_->create({.rect = {100, 100, 300, 250}, .colour = colour, .title = "on top"});
        ASSERT_TRUE(wait_for([&] { return rgb_at(session->grab_shared(all), 150, 150) == colour; }));
        views.push_back(session->grab_shared(all));
        const SharedPixels& v = views.back();
        ASSERT_EQ(v.width, 1280);
        ASSERT_EQ(v.height, 800);
        ASSERT_GE(v.stride, 1280u * 4);
        EXPECT_EQ(rows_of(v), session->grab(all).bytes);  // the same answer as the copying grab
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(rgb_at(views[i], 150, 150), colours[i]) << i;
        EXPECT_EQ(rgb_at(views[i], 299, 249), colours[i]) << i;
        EXPECT_EQ(rgb_at(views[i], 0, 0), 0x000000u) << i;
    }
    // Views let go of free their segments for the next grabs.
    views.erase(views.begin(), views.begin() + 3);
    for (int i = 0; i < 4; ++i) views.push_back(session->grab_shared(all));
    for (std::size_t i = 2; i < views.size(); ++i) EXPECT_EQ(rgb_at(views[i], 150, 150), 0xFFFF00u) << i;
    EXPECT_EQ(rgb_at(views[0], 150, 150), 0xFFFFFFu);

    // Partly or wholly off the screen, black there, as grab() answers.
    for (const Rect& r :
         {Rect{-10, -10, 110, 110}, Rect{1270, 790, 1290, 810}, Rect{2000, 2000, 2010, 2010}, Rect{90, 90, 110, 110}}) {
        const SharedPixels v = session->grab_shared(r);
        ASSERT_EQ(v.width, r.width());
        ASSERT_EQ(v.height, r.height());
        EXPECT_EQ(rows_of(v), session->grab(r).bytes) << r.left << "," << r.top;
    }
    EXPECT_THROW(session->grab_shared({5, 5, 5, 10}), Error);
    session->close();
    EXPECT_THROW(session->grab_shared(all), Error);
}

TEST_F(X11Desktop, ASharedGrabOutlivesItsSessionAndBackend) {
    display_->create({.rect = {100, 100, 300, 250}, .colour = 0x00FF00, .title = "A"});
    auto closed = b_.displays->open_grab_session();
    auto dropped = b_.displays->open_grab_session();
    ASSERT_TRUE(wait_for([&] { return rgb_at(closed->grab_shared({0, 0, 1280, 800}), 150, 150) == 0x00FF00u; }));
    const SharedPixels a = closed->grab_shared({0, 0, 1280, 800});
    const SharedPixels b = dropped->grab_shared({100, 100, 300, 250});
    closed->close();
    closed.reset();
    dropped.reset();
    b_ = Backend{};  // the connection goes too
    std::set<std::uint32_t> seen;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) seen.insert(rgb_at(a, x, y));
    EXPECT_EQ(seen, (std::set<std::uint32_t>{0x000000u, 0x00FF00u}));
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) ASSERT_EQ(rgb_at(b, x, y), 0x00FF00u) << x << "," << y;
}

TEST(X11Grab, WithoutSharedMemoryASharedGrabIsTheSocketsAnswer) {
    std::string why;
    const auto display = TestDisplay::start(false, why, {"-extension", "MIT-SHM"});
    if (!display) GTEST_SKIP() << why;
    const auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    display->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A"});
    auto session = backend->displays->open_grab_session();
    ASSERT_TRUE(wait_for([&] { return rgb_at(session->grab({90, 90, 110, 110}), 15, 15) == 0xFF0000u; }));
    const SharedPixels first = session->grab_shared({0, 0, 1280, 800});
    const SharedPixels second = session->grab_shared({-1, 0, 1280, 800});
    EXPECT_EQ(rgb_at(first, 150, 150), 0xFF0000u);
    EXPECT_EQ(rows_of(first), session->grab({0, 0, 1280, 800}).bytes);
    EXPECT_EQ(rows_of(second), session->grab({-1, 0, 1280, 800}).bytes);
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

// Whether some client keeps `w` redirected off screen (only then has it a pixmap to name).
bool redirected(TestDisplay& d, xcb_window_t w) {
    const xcb_pixmap_t p = xcb_generate_id(d.conn());
    xcb_generic_error_t* err = xcb_request_check(d.conn(), xcb_composite_name_window_pixmap_checked(d.conn(), w, p));
    if (err != nullptr) {
        std::free(err);
        return false;
    }
    xcb_free_pixmap(d.conn(), p);
    return true;
}

TEST_F(X11Desktop, WindowsAreRedirectedOnlyWhileTheyArePictured) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A"});
    display_->create({.rect = {50, 50, 400, 400}, .colour = 0x00FF00, .title = "cover"});
    EXPECT_FALSE(redirected(*display_, a));  // the backend alone redirects nothing

    auto c = x11::Connection::open(display_->name());
    ASSERT_NE(c, nullptr);
    x11::X11Pictures pictures(c, std::make_shared<x11::X11Windows>(c), std::chrono::milliseconds(1000));
    for (int i = 0; i < 2; ++i) {
        const auto picture = pictures.print_window(a, 200, 150, 2);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(rgb_at(*picture, 100, 75), 0xFF0000u);
        EXPECT_TRUE(redirected(*display_, a));
    }
    // Given back to the screen once no picture is taken.
    EXPECT_TRUE(wait_for([&] { return !redirected(*display_, a); }));
    const auto again = pictures.print_window(a, 200, 150, 2);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(rgb_at(*again, 199, 149), 0xFF0000u);
}

std::set<std::uint32_t> colours_of(const Pixels& p) {
    std::set<std::uint32_t> out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) out.insert(rgb_at(p, x, y));
    return out;
}

// A program that draws its covered parts itself, once asked to (xmessage's text).
TEST_F(X11Desktop, ACoveredProgramDrawsItsPictureBeforeItIsTaken) {
    if (!test::have_program("xmessage")) GTEST_SKIP() << "xmessage is not installed";
    ASSERT_GT(display_->start_program({"xmessage", "-geometry", "+100+100", "A message with some text"}), 0);
    Hwnd message = 0;
    ASSERT_TRUE(wait_for([&] {
        for (const Hwnd h : b_.windows->enum_windows())
            if (b_.windows->get_class_name(h) == "Xmessage") message = h;
        return message != 0;
    })) << "xmessage's window did not show";
    const Rect r = *b_.windows->get_window_rect(message);
    auto session = b_.displays->open_grab_session();
    ASSERT_TRUE(wait_for([&] { return colours_of(session->grab(r)).size() >= 2; }))  // drawn on screen
        << "xmessage shows one colour only";
    display_->create({.rect = {0, 0, 800, 600}, .colour = 0x00FF00, .title = "cover"});
    ASSERT_EQ(colours_of(session->grab(r)), std::set<std::uint32_t>{0x00FF00u});

    const auto picture = b_.pictures->print_window(message, r.width(), r.height(), 2);
    ASSERT_TRUE(picture.has_value());
    const auto colours = colours_of(*picture);
    EXPECT_EQ(colours.count(0x00FF00u), 0u);
    EXPECT_GE(colours.size(), 2u);  // text on its background, not a blank
}

// A program that takes its time to draw: a window without background that is
// filled blue some 80 ms after each request to draw, on a connection of its own.
class SlowPainter {
public:
    SlowPainter(const std::string& display, const Rect& r) : conn_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window = xcb_generate_id(conn_);
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(r.left),
                          static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.width()),
                          static_cast<std::uint16_t>(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
        const std::uint32_t blue = 0x0000FF;
        gc_ = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc_, window, XCB_GC_FOREGROUND, &blue);
        xcb_map_window(conn_, window);
        xcb_flush(conn_);
        thread_ = std::thread([this] {
            while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
                const bool expose = (ev->response_type & 0x7F) == XCB_EXPOSE;
                std::free(ev);
                if (stop_) break;
                if (!expose) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(80));
                const xcb_rectangle_t all{0, 0, 2000, 2000};
                xcb_poly_fill_rectangle(conn_, window, gc_, 1, &all);
                xcb_flush(conn_);
            }
        });
    }
    ~SlowPainter() {
        stop_ = true;
        xcb_clear_area(conn_, 1, window, 0, 0, 1, 1);  // an expose to wake the thread
        xcb_flush(conn_);
        thread_.join();
        xcb_disconnect(conn_);
    }
    xcb_window_t window = 0;

private:
    xcb_connection_t* conn_;
    xcb_gcontext_t gc_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(X11Desktop, ASlowProgramDrawsItsCoveredPartsBeforeThePictureIsTaken) {
    const Rect r{100, 100, 300, 250};
    SlowPainter slow(display_->name(), r);
    auto session = b_.displays->open_grab_session();
    ASSERT_TRUE(wait_for([&] { return rgb_at(session->grab(r), 5, 5) == 0x0000FFu; }));
    display_->create({.rect = {0, 0, 200, 200}, .colour = 0x00FF00, .title = "cover"});
    ASSERT_EQ(rgb_at(session->grab(r), 5, 5), 0x00FF00u);

    const auto picture = b_.pictures->print_window(slow.window, r.width(), r.height(), 2);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(rgb_at(*picture, 5, 5), 0x0000FFu);  // drawn by the program, not copied from the cover
    EXPECT_EQ(rgb_at(*picture, 150, 120), 0x0000FFu);
}

// A window of the 32-bit (ARGB) visual whose background is fully transparent.
xcb_window_t argb_window(TestDisplay& d, const Rect& r) {
    xcb_visualid_t visual = 0;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(d.conn())).data;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0 && visual == 0; xcb_depth_next(&depth))
        if (depth.data->depth == 32)
            for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem > 0 && visual == 0; xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) visual = v.data->visual_id;
    if (visual == 0) return 0;
    const xcb_colormap_t colormap = xcb_generate_id(d.conn());
    xcb_create_colormap(d.conn(), XCB_COLORMAP_ALLOC_NONE, colormap, d.root(), visual);
    const xcb_window_t w = xcb_generate_id(d.conn());
    const std::uint32_t values[] = {0, 0, colormap};  // background, border, colormap
    xcb_create_window(d.conn(), 32, w, d.root(), static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                      static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP,
                      values);
    const std::string title = "translucent";
    xcb_change_property(d.conn(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(d.conn(), w);
    d.sync();
    return w;
}

void fill(TestDisplay& d, xcb_window_t w, std::uint32_t pixel, const xcb_rectangle_t& r) {
    const xcb_gcontext_t gc = xcb_generate_id(d.conn());
    xcb_create_gc(d.conn(), gc, w, XCB_GC_FOREGROUND, &pixel);
    xcb_poly_fill_rectangle(d.conn(), w, gc, 1, &r);
    xcb_free_gc(d.conn(), gc);
    d.sync();
}

TEST_F(X11Desktop, TransparentPartsOfA32BitWindowPrintWhite) {
    const auto cover = display_->create({.rect = {0, 0, 400, 60}, .colour = 0x00FF00, .title = "cover"});
    const Rect r{100, 50, 300, 150};
    const auto w = argb_window(*display_, r);
    if (w == 0) GTEST_SKIP() << "no 32-bit visual";
    display_->raise(cover);                              // the window's top rows lie under another window
    fill(*display_, w, 0x80400000, {0, 40, 100, 60});    // half-transparent dark red (premultiplied)
    fill(*display_, w, 0xFF0000FF, {100, 40, 100, 60});  // opaque blue

    const auto picture = b_.pictures->print_window(w, r.width(), r.height(), 2);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(rgb_at(*picture, 5, 5), 0xFFFFFFu);  // covered and transparent
    EXPECT_EQ(rgb_at(*picture, 150, 20), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(*picture, 50, 50), 0xBF7F7Fu);
    EXPECT_EQ(rgb_at(*picture, 150, 50), 0x0000FFu);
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
    ASSERT_TRUE(wait_for([&] {
        return ours({a, b}).size() == 2 && w.get_foreground_window() == b;
    })) << "a "
        << a << ", b " << b << "; " << stacking({a, b});
    EXPECT_EQ(ours({a, b}), (std::vector<Hwnd>{b, a}));

    // The window rectangle and the frame bounds are the frame the manager draws,
    // title bar included, around the client's own area.
    const auto frame = w.get_window_rect(a);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(w.dwm_extended_frame_bounds(a), frame);
    const Rect client = display_->client_area(a);
    EXPECT_EQ(client.width(), 200);
    EXPECT_EQ(client.height(), 150);
    EXPECT_GT(client.top, frame->top);  // a title bar
    EXPECT_LE(frame->left, client.left);
    EXPECT_GE(frame->right, client.right);
    EXPECT_GE(frame->bottom, client.bottom);
    EXPECT_EQ(w.window_from_point({client.left + 5, client.top + 5}), a);
    EXPECT_EQ(w.window_from_point({frame->left + 5, frame->top + 2}), a);  // on the title bar
    EXPECT_NE(w.get_window_long(a, GWL_STYLE) & WS_CAPTION, 0);

    ASSERT_EQ(display_->run({"xdotool", "windowactivate", "--sync", std::to_string(a)}), 0);
    EXPECT_TRUE(wait_for([&] {
        return w.get_foreground_window() == a && ours({a, b}) == std::vector<Hwnd>{a, b};
    })) << "a "
        << a << ", b " << b << "; " << stacking({a, b});

    // The desktop picture shows the client where its frame bounds say.
    const Pixels screen = b_.displays->open_grab_session()->grab({0, 0, 1280, 800});
    EXPECT_EQ(rgb_at(screen, client.left, client.top), 0xFF0000u);
    EXPECT_EQ(rgb_at(screen, client.right - 1, client.bottom - 1), 0xFF0000u);
    EXPECT_NE(rgb_at(screen, client.left, client.top - 1), 0xFF0000u);
}

TEST_F(X11Managed, PopupsTakeTheirPlaceInTheStacking) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .title = "A"});
    const auto b = display_->create({.rect = {400, 300, 600, 450}, .title = "B"});
    auto& w = *b_.windows;
    ASSERT_TRUE(wait_for([&] {
        return ours({a, b}) == std::vector<Hwnd>{b, a};
    })) << "a "
        << a << ", b " << b << "; " << stacking({a, b});
    const auto menu = display_->create({.rect = {150, 150, 250, 200}, .type = "POPUP_MENU", .override_redirect = true});
    const auto tip = display_->create({.rect = {420, 320, 480, 340}, .type = "TOOLTIP", .override_redirect = true});
    EXPECT_EQ(ours({a, b, menu, tip}), (std::vector<Hwnd>{tip, menu, b, a}));
    EXPECT_EQ(w.window_from_point({160, 160}), menu);

    // The menu put right below B's frame lies between the two managed windows.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(display_->conn(), xcb_query_tree(display_->conn(), b), nullptr);
    ASSERT_NE(tree, nullptr);
    const std::uint32_t below[] = {tree->parent, XCB_STACK_MODE_BELOW};
    std::free(tree);
    xcb_configure_window(display_->conn(), menu, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, below);
    display_->sync();
    EXPECT_EQ(ours({a, b, menu, tip}), (std::vector<Hwnd>{tip, b, menu, a}));
    xcb_unmap_window(display_->conn(), tip);
    display_->sync();
    EXPECT_EQ(ours({a, b, menu, tip}), (std::vector<Hwnd>{b, menu, a}));
}

// Under openbox a window of the manager's own is shown on top; a popup below many frames
// still takes its place right above the frame under it.
TEST_F(X11Managed, PopupsTakeTheirPlaceBelowManyFrames) {
    std::vector<xcb_window_t> made;
    for (int i = 0; i < 11; ++i) {
        std::string title = "W";
        title += std::to_string(i);
        made.push_back(
            display_->create({.rect = {20 + 30 * i, 20 + 20 * i, 220 + 30 * i, 170 + 20 * i}, .title = title}));
    }
    // The manager raises each new window: the last one made ends on top.
    const std::vector<Hwnd> order(made.rbegin(), made.rend());
    ASSERT_TRUE(wait_for([&] { return ours(made) == order; })) << stacking(made);
    const auto menu = display_->create({.rect = {150, 150, 250, 200}, .type = "POPUP_MENU", .override_redirect = true});
    made.push_back(menu);
    std::vector<Hwnd> want{menu};
    want.insert(want.end(), order.begin(), order.end());
    EXPECT_EQ(ours(made), want);

    const auto frame_of = [&](Hwnd client) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
            display_->conn(), xcb_query_tree(display_->conn(), static_cast<xcb_window_t>(client)), nullptr);
        const xcb_window_t parent = tree != nullptr ? tree->parent : 0;
        std::free(tree);
        return parent;
    };
    // Right below the frame of each listed window, from the top one down to the bottom one.
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::uint32_t below[] = {frame_of(order[at]), XCB_STACK_MODE_BELOW};
        ASSERT_NE(below[0], 0u);
        xcb_configure_window(display_->conn(), menu, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, below);
        display_->sync();
        want.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        want.push_back(menu);
        want.insert(want.end(), order.begin() + static_cast<std::ptrdiff_t>(at) + 1, order.end());
        EXPECT_EQ(ours(made), want) << "below the frame of window " << at << " from the top";
    }
}

// A connection over TCP: the server cannot tell which process is at its other end.
struct RemoteClient {
    explicit RemoteClient(const std::string& display) : conn(xcb_connect(("localhost" + display).c_str(), nullptr)) {}
    ~RemoteClient() { xcb_disconnect(conn); }
    bool ok() const { return xcb_connection_has_error(conn) == 0; }
    xcb_window_t window(int x) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        const xcb_window_t w = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(x), 500, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(conn, w);
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        return w;
    }
    xcb_connection_t* conn;
};

TEST_F(X11Managed, WindowsThatDoNotSayTheirPidBelongToTheProcessThatMadeThem) {
    if (!test::have_program("xmessage")) GTEST_SKIP() << "xmessage is not installed";
    const int one = display_->start_program({"xmessage", "-geometry", "+100+100", "one"});
    const int two = display_->start_program({"xmessage", "-geometry", "+400+300", "two"});
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    xcb_window_t first = 0, second = 0;
    ASSERT_TRUE(wait_for([&] {
        first = display_->find_client("xmessage");
        second = first != 0 ? display_->find_client("xmessage", {first}) : 0;
        return second != 0;
    }));
    xcb_get_property_reply_t* said = xcb_get_property_reply(
        display_->conn(),
        xcb_get_property(display_->conn(), 0, first, display_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    ASSERT_TRUE(said != nullptr && said->type == XCB_NONE) << "xmessage names its pid itself";
    std::free(said);

    auto& w = *b_.windows;
    const Pid p1 = w.get_window_thread_process_id(first);
    const Pid p2 = w.get_window_thread_process_id(second);
    EXPECT_EQ((std::set<Pid>{p1, p2}), (std::set<Pid>{static_cast<Pid>(one), static_cast<Pid>(two)}));
    EXPECT_EQ(w.get_window_thread_process_ids({first, second}), (std::vector<Pid>{p1, p2}));
    EXPECT_EQ(b_.icons->process_image_path(p1),
              std::filesystem::read_symlink("/proc/" + std::to_string(p1) + "/exe").string());
}

TEST(X11RemoteClients, EachConnectionIsOneProgramWithAPidNoProcessHas) {
    std::string why;
    const auto display = TestDisplay::start(false, why, {"-listen", "tcp"});
    if (!display) GTEST_SKIP() << why;
    const auto backend = make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    RemoteClient one(display->name()), two(display->name());
    if (!one.ok() || !two.ok()) GTEST_SKIP() << "no TCP connection to the display";
    const xcb_window_t a1 = one.window(600), a2 = one.window(700), b1 = two.window(800);
    auto& w = *backend->windows;
    const Pid pa = w.get_window_thread_process_id(a1);
    EXPECT_EQ(w.get_window_thread_process_id(a2), pa);
    const Pid pb = w.get_window_thread_process_id(b1);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(w.get_window_thread_process_ids({a1, b1, a2}), (std::vector<Pid>{pa, pb, pa}));
    for (const Pid pid : {pa, pb}) {
        EXPECT_NE(pid, 0u);
        EXPECT_NE(pid, static_cast<Pid>(::getpid()));
        EXPECT_EQ(backend->icons->process_image_path(pid), std::nullopt);
    }
    xcb_destroy_window(one.conn, a1);
    std::free(xcb_get_input_focus_reply(one.conn, xcb_get_input_focus(one.conn), nullptr));
    EXPECT_EQ(w.get_window_thread_process_id(a1), 0u);
}

TEST_F(X11Managed, MinimizedAndOtherDesktopWindows) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .title = "A"});
    const auto b = display_->create({.rect = {400, 300, 600, 450}, .title = "B"});
    auto& w = *b_.windows;
    ASSERT_TRUE(wait_for([&] { return ours({a, b}).size() == 2; })) << stacking({a, b});

    ASSERT_EQ(display_->run({"xdotool", "windowminimize", std::to_string(a)}), 0);
    EXPECT_TRUE(wait_for([&] { return w.is_iconic(a); })) << "the minimized window is not iconic";
    EXPECT_TRUE(w.is_window_visible(a));  // minimized windows stay shown, as on Windows
    EXPECT_EQ(w.dwm_cloaked(a), std::optional<std::uint32_t>(0));

    ASSERT_EQ(display_->run({"xdotool", "set_desktop_for_window", std::to_string(b), "1"}), 0);
    EXPECT_TRUE(wait_for([&] { return w.dwm_cloaked(b).value_or(0) != 0; }))
        << "cloaked: " << w.dwm_cloaked(b).value_or(0);
    EXPECT_FALSE(w.is_iconic(b));
    EXPECT_TRUE(w.is_window_visible(b));
}

TEST_F(X11Managed, PrintWindowOfACoveredClientShowsItsFrame) {
    const auto a = display_->create({.rect = {100, 100, 300, 250}, .colour = 0xFF0000, .title = "A"});
    auto& w = *b_.windows;
    ASSERT_TRUE(wait_for([&] { return !ours({a}).empty() && w.get_window_rect(a) != display_->client_area(a); }))
        << stacking({a}) << "; no frame around the client yet";
    const auto cover = display_->create({.rect = {0, 0, 700, 600}, .colour = 0x00FF00, .title = "cover"});
    ASSERT_TRUE(wait_for([&] {
        return ours({a, cover}) == std::vector<Hwnd>{cover, a};
    })) << "a "
        << a << ", cover " << cover << "; " << stacking({a, cover});

    const Rect frame = *w.get_window_rect(a);
    const Rect client = display_->client_area(a);
    const auto picture = b_.pictures->print_window(a, frame.width(), frame.height(), 2);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(rgb_at(*picture, client.left - frame.left, client.top - frame.top), 0xFF0000u);
    EXPECT_EQ(rgb_at(*picture, client.right - 1 - frame.left, client.bottom - 1 - frame.top), 0xFF0000u);
    // The title bar is drawn by the manager, not left white and not taken from the cover.
    const std::uint32_t title = rgb_at(*picture, (client.left + client.right) / 2 - frame.left, 2);
    EXPECT_NE(title, 0xFF0000u);
    EXPECT_NE(title, 0x00FF00u);
    EXPECT_NE(title, 0xFFFFFFu);
}

}  // namespace
}  // namespace velmar::platform
