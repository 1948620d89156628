// The monitor grabber, its grab session and the hide-desktop composite, against
// the fake desktop.
#include "velmar/capture/capture.h"

#include "capture/capture_support.h"

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::test;

namespace {

constexpr Pid OWN = 4242;
const Rgb WHITE{255, 255, 255};
const Rgb VELMAR{250, 0, 250};

struct Desk : ::testing::Test {
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
    Hwnd add(FakeWindow w) { return desk->add_window(std::move(w)).hwnd; }
    Hwnd add_velmar(Rect r) { return add({.pid = OWN, .title = "Velmar 0.19.1", .rect = r, .color = VELMAR}); }
    void one_monitor() { desk->set_monitors({{{0, 0, 800, 600}, true}}); }
};

bool has_colour(const QImage& image, Rgb c) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (rgb_at(image, x, y) == c) return true;
    return false;
}

}  // namespace

TEST_F(Desk, MonitorIndexChoosesTheRecordWithFallbackToMonitorOne) {
    desk->set_monitors({{{0, 0, 1920, 1080}, true}, {{-1280, -200, 0, 824}}});
    struct Case {
        int index;
        QPoint origin;
        QSize size;
    };
    const Case cases[] = {
        {0, {-1280, -200}, {3200, 1280}}, {1, {0, 0}, {1920, 1080}}, {2, {-1280, -200}, {1280, 1024}},
        {3, {0, 0}, {1920, 1080}},        {7, {0, 0}, {1920, 1080}}, {-1, {0, 0}, {1920, 1080}},
    };
    ScreenGrabber grabber;
    for (const auto& c : cases) {
        EXPECT_EQ(grabber.monitor_origin(c.index), c.origin) << c.index;
        EXPECT_EQ(grabber.grab(c.index).size(), c.size) << c.index;
    }
}

TEST_F(Desk, GrabIsTheScreenPixelForPixel) {
    desk->set_monitors({{{0, 0, 800, 600}, true}, {{-300, 100, 0, 300}}});
    add({.rect = {-350, 150, -250, 250}, .picture = numbered(100, 100)});
    add({.rect = {-20, 120, 30, 140}, .color = {9, 8, 7}});
    ScreenGrabber grabber;
    const QImage image = grabber.grab(2);
    EXPECT_EQ(image.format(), QImage::Format_RGB32);  // the platform's B G R X bytes, not copied
    EXPECT_TRUE(same_as_screen(*desk, image, {-300, 100, 0, 300}));
    EXPECT_EQ(rgb_at(image, 0, 50), (Rgb{50, 0, 7}));  // screen pixel (-300, 150)
}

TEST_F(Desk, GrabSessionOpensLazilyAndReopensAfterClose) {
    one_monitor();
    ScreenGrabber grabber;
    EXPECT_EQ(desk->open_grab_sessions(), 0);
    grabber.close();  // before any grab: nothing happens
    grabber.grab();
    grabber.grab(0);
    EXPECT_EQ(desk->open_grab_sessions(), 1);
    EXPECT_EQ(desk->grabs(), 2);

    // The monitor list belongs to the session: later changes are not seen by it.
    desk->set_monitors({{{0, 0, 1024, 768}, true}});
    EXPECT_EQ(grabber.grab().size(), QSize(800, 600));

    grabber.close();
    grabber.close();
    EXPECT_EQ(desk->open_grab_sessions(), 0);
    EXPECT_EQ(grabber.grab().size(), QSize(1024, 768));  // a new session reads the list again
    EXPECT_EQ(desk->open_grab_sessions(), 1);
}

TEST_F(Desk, FailingGrabReachesTheCallerAndKeepsTheSession) {
    one_monitor();
    ScreenGrabber grabber;
    desk->set_grab_fails(true);
    EXPECT_THROW(grabber.grab(), platform::Error);
    EXPECT_EQ(desk->open_grab_sessions(), 1);
    desk->set_grab_fails(false);
    EXPECT_EQ(grabber.grab().size(), QSize(800, 600));
}

TEST_F(Desk, ListMonitorsLabelsEveryRecordWithASessionOfItsOwn) {
    one_monitor();
    EXPECT_EQ(list_monitors(), (QStringList{"All monitors (800x600)", "Monitor 1 (800x600)"}));
    desk->set_monitors({{{0, 0, 2560, 1440}, true}, {{-1920, 0, 0, 1080}}});
    EXPECT_EQ(list_monitors(),
              (QStringList{"All monitors (4480x1440)", "Monitor 1 (2560x1440)", "Monitor 2 (1920x1080)"}));
    EXPECT_EQ(desk->open_grab_sessions(), 0);
}

TEST_F(Desk, CaptureScreenUsesASessionForTheCallOnly) {
    desk->set_monitors({{{0, 0, 800, 600}, true}, {{800, 0, 1000, 100}}});
    EXPECT_EQ(capture_screen(2).size(), QSize(200, 100));
    EXPECT_EQ(capture_screen(9).size(), QSize(800, 600));
    desk->set_grab_fails(true);
    EXPECT_THROW(capture_screen(), platform::Error);
    EXPECT_EQ(desk->open_grab_sessions(), 0);
}

TEST_F(Desk, GrabRegionIsClampedToTheVirtualScreen) {
    one_monitor();
    add({.rect = {0, 0, 100, 100}, .picture = numbered(100, 100)});
    ScreenGrabber grabber;
    const auto part = grabber.grab_region(-100, -100, 50, 40);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->origin, QPoint(0, 0));
    EXPECT_EQ(part->image.size(), QSize(50, 40));
    EXPECT_EQ(rgb_at(part->image, 49, 39), (Rgb{49, 39, 7}));
    EXPECT_FALSE(grabber.grab_region(800, 0, 900, 100));
}

// ---- hide-desktop composite ------------------------------------------------------------

TEST_F(Desk, NothingButDesktopShellAndVelmarGivesNoFrameAndNoGrab) {
    one_monitor();
    add({.pid = 1, .class_name = "Progman", .title = "Program Manager", .style = 0x90000000, .rect = {0, 0, 800, 600}});
    add({.pid = 1, .class_name = "Shell_TrayWnd", .title = "", .rect = {0, 560, 800, 600}});
    add({.pid = 3, .title = "Palette", .ex_style = 0x80, .rect = {10, 10, 100, 100}});
    add({.pid = 3,
         .title = "Fade",
         .ex_style = 0x80000,
         .layered = LayeredAttributes{0, 0, 2},
         .rect = {0, 0, 50, 50}});
    add_velmar({300, 200, 600, 500});
    ScreenGrabber grabber;
    EXPECT_FALSE(grabber.grab_windows_only(1, OWN));
    EXPECT_EQ(desk->grabs(), 0);
}

TEST_F(Desk, OneApplicationWindowIsItsFrameCutFromTheGrab) {
    one_monitor();
    add({.pid = 1, .class_name = "Shell_TrayWnd", .rect = {0, 560, 800, 600}});
    add({.pid = 2,
         .title = "Configurator",
         .rect = {92, 100, 308, 258},
         .frame = Rect{100, 100, 300, 250},
         .picture = painted(216, 158, [](int x, int y) {
             return Rgb{std::uint8_t(x), std::uint8_t(y), 1};
         })});
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(1, OWN);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->origin, QPoint(100, 100));
    EXPECT_EQ(frame->image.format(), QImage::Format_RGB888);
    EXPECT_TRUE(same_as_screen(*desk, frame->image, {100, 100, 300, 250}));
}

TEST_F(Desk, AResizeBandOverAnotherWindowShowsThatWindow) {
    one_monitor();
    add({.pid = 2, .title = "Back", .rect = {100, 100, 300, 300}, .color = {10, 0, 0}});
    // Its invisible resize band reaches 8 pixels into "Back"; the band is no part of it.
    add({.pid = 3,
         .title = "Front",
         .rect = {292, 100, 500, 308},
         .frame = Rect{300, 100, 492, 300},
         .color = {20, 0, 0}});
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(1, OWN);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->origin, QPoint(100, 100));
    EXPECT_EQ(frame->image.size(), QSize(392, 200));
    EXPECT_EQ(rgb_at(frame->image, 195, 50), (Rgb{10, 0, 0}));
    EXPECT_EQ(rgb_at(frame->image, 200, 50), (Rgb{20, 0, 0}));
}

TEST_F(Desk, CompositeNeverReachesBeyondTheMonitor) {
    desk->set_monitors({{{0, 0, 800, 600}, true}, {{800, -100, 1600, 500}}});
    add({.pid = 2, .title = "Straddling", .rect = {700, 100, 900, 200}, .picture = numbered(200, 100)});
    ScreenGrabber grabber;
    const auto left = grabber.grab_windows_only(1, OWN);
    const auto right = grabber.grab_windows_only(2, OWN);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->origin, QPoint(700, 100));
    EXPECT_EQ(left->image.size(), QSize(100, 100));
    EXPECT_EQ(right->origin, QPoint(800, 100));
    EXPECT_TRUE(same_as_screen(*desk, right->image, {800, 100, 900, 200}));
}

TEST_F(Desk, GapsInsideTheBoxAreWhiteAndUpperWindowsWin) {
    one_monitor();
    add({.pid = 2, .title = "Left", .rect = {100, 100, 200, 200}, .color = {10, 0, 0}});
    add({.pid = 3, .title = "Right", .rect = {300, 150, 400, 300}, .color = {20, 0, 0}});
    add({.pid = 3, .title = "Over right", .rect = {350, 250, 450, 350}, .color = {30, 0, 0}});
    add_velmar({220, 120, 280, 180});  // over the desktop between them
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(1, OWN);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->origin, QPoint(100, 100));
    EXPECT_EQ(frame->image.size(), QSize(350, 250));
    EXPECT_EQ(rgb_at(frame->image, 0, 0), (Rgb{10, 0, 0}));
    EXPECT_EQ(rgb_at(frame->image, 150, 50), WHITE);  // Velmar over the desktop
    EXPECT_EQ(rgb_at(frame->image, 50, 200), WHITE);  // wallpaper in the box
    EXPECT_EQ(rgb_at(frame->image, 270, 170), (Rgb{30, 0, 0}));
    EXPECT_FALSE(has_colour(frame->image, VELMAR));
}

TEST_F(Desk, VelmarOverAnApplicationWindowIsReplacedByTheWindowsOwnDrawing) {
    one_monitor();
    add({.pid = 2, .title = "Configurator", .rect = {100, 100, 300, 250}, .picture = numbered(200, 150)});
    add_velmar({150, 150, 250, 200});
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(1, OWN);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image.size(), QSize(200, 150));
    EXPECT_FALSE(has_colour(frame->image, VELMAR));
    EXPECT_EQ(rgb_at(frame->image, 100, 75), (Rgb{100, 75, 7}));
}

TEST_F(Desk, VelmarBelowAnApplicationWindowStillHasItRedrawn) {
    one_monitor();
    // The window draws itself differently from what the screen shows (its picture is
    // one row short, so the screen shows its plain colour): that tells the two apart.
    const Pixels own = painted(200, 149, [](int x, int) { return Rgb{std::uint8_t(x), 0, 0}; });
    add_velmar({150, 150, 250, 200});
    add({.pid = 2, .title = "Configurator", .rect = {100, 100, 300, 250}, .picture = own, .color = {0, 0, 99}});
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(1, OWN);
    ASSERT_TRUE(frame);
    EXPECT_EQ(rgb_at(frame->image, 10, 10), (Rgb{10, 0, 0}));
}

TEST_F(Desk, VelmarTouchingOnlyTheEdgeOrUnusableDrawingMeansACutFromTheGrab) {
    one_monitor();
    const Pixels own = painted(200, 149, [](int x, int) { return Rgb{std::uint8_t(x), 0, 0}; });
    add({.pid = 2, .title = "Touched", .rect = {100, 100, 300, 250}, .picture = own, .color = {0, 0, 99}});
    add_velmar({300, 100, 400, 200});
    add({.pid = 3, .title = "Blank drawing", .rect = {400, 300, 600, 450}, .color = {0, 77, 0}});
    add_velmar({450, 350, 500, 400});
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(1, OWN);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->origin, QPoint(100, 100));
    EXPECT_EQ(rgb_at(frame->image, 10, 10), (Rgb{0, 0, 99}));  // from the screen, not its drawing
    EXPECT_EQ(rgb_at(frame->image, 360, 260), VELMAR);         // single-colour drawing refused
    EXPECT_EQ(rgb_at(frame->image, 310, 210), (Rgb{0, 77, 0}));
}

TEST_F(Desk, WithoutAProcessToExcludeNothingIsLeftOutOrRedrawn) {
    one_monitor();
    add({.pid = 2, .title = "Configurator", .rect = {100, 100, 300, 250}, .picture = numbered(200, 150)});
    add_velmar({150, 150, 250, 200});
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(rgb_at(frame->image, 100, 75), VELMAR);
}

TEST_F(Desk, CompositeOnAMonitorWithNegativeOrigin) {
    desk->set_monitors({{{0, 0, 800, 600}, true}, {{-640, -480, 0, 0}}});
    add({.pid = 2, .title = "Up-left", .rect = {-700, -300, -500, -100}, .picture = numbered(200, 200)});
    ScreenGrabber grabber;
    const auto frame = grabber.grab_windows_only(2, OWN);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->origin, QPoint(-640, -300));
    EXPECT_EQ(frame->image.size(), QSize(140, 200));
    EXPECT_EQ(rgb_at(frame->image, 0, 0), (Rgb{60, 0, 7}));
    EXPECT_FALSE(grabber.grab_windows_only(1, OWN));
}

TEST_F(Desk, CompositeFailsWholeWhenAWindowVanishesDuringTheWalk) {
    one_monitor();
    add({.pid = 2, .title = "Configurator", .rect = {100, 100, 300, 250}});
    add({.pid = 3, .title = "Closing", .rect = {0, 0, 100, 100}, .rect_fails = true});
    ScreenGrabber grabber;
    grabber.grab();
    EXPECT_THROW(grabber.grab_windows_only(1, OWN), platform::Error);
    EXPECT_EQ(desk->open_grab_sessions(), 1);
}
