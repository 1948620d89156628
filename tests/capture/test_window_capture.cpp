// Window pictures, their DPI fix-up and frame crop, the application composite and
// window patches, against the fake desktop.
#include "velmar/capture/capture.h"
#include "velmar/capture/detail.h"

#include "capture/capture_support.h"

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::test;
namespace cd = velmar::capture_detail;

namespace {

struct Desk : ::testing::Test {
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
    Hwnd add(FakeWindow w) { return desk->add_window(std::move(w)).hwnd; }
};

const Rgb WHITE{255, 255, 255};

}  // namespace

TEST(Pixels, BgrxBecomesRgbWhateverTheFourthByte) {
    const platform::Pixels pixels{
        3, 2, {3, 2, 1, 0, 6, 5, 4, 77, 9, 8, 7, 255, 12, 11, 10, 1, 15, 14, 13, 0, 18, 17, 16, 0}};
    const QImage image = cd::rgb_from_bgrx(pixels);
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(rgb_at(image, 0, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(rgb_at(image, 1, 0), (Rgb{4, 5, 6}));
    EXPECT_EQ(rgb_at(image, 2, 0), (Rgb{7, 8, 9}));
    EXPECT_EQ(rgb_at(image, 2, 1), (Rgb{16, 17, 18}));
    EXPECT_THROW(cd::rgb_from_bgrx({3, 3, std::vector<std::uint8_t>(24)}), platform::Error);
}

TEST_F(Desk, CaptureWindowGivesNothingForWhatCannotBePrinted) {
    const Hwnd minimized = add({.rect = {0, 0, 100, 100}, .minimized = true});
    const Hwnd flat = add({.rect = {0, 0, 100, 0}});  // printing it would fail: no bitmap of no size is made
    const Hwnd refused = add({.rect = {0, 0, 100, 100}, .print_refuses = true});
    EXPECT_FALSE(capture_window(0));
    EXPECT_FALSE(capture_window(minimized));
    EXPECT_FALSE(capture_window(flat));
    EXPECT_FALSE(capture_window(refused));
}

TEST_F(Desk, CaptureWindowPassesPlatformFailuresOn) {
    const Hwnd no_bitmap = add({.rect = {0, 0, 100, 100}, .print_throws = true});
    const Hwnd gone = add({.rect = {0, 0, 100, 100}, .rect_fails = true});
    EXPECT_THROW(capture_window(no_bitmap), platform::Error);
    EXPECT_THROW(capture_window(gone), platform::Error);
}

TEST_F(Desk, CaptureWindowIsTheWindowsOwnPictureNotTheScreen) {
    const Hwnd under = add({.rect = {0, 0, 60, 40}, .picture = numbered(60, 40)});
    add({.rect = {0, 0, 100, 100}, .color = {1, 2, 3}});  // covers it on screen
    const auto image = capture_window(under);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format(), QImage::Format_RGB888);
    EXPECT_EQ(image->size(), QSize(60, 40));
    EXPECT_EQ(rgb_at(*image, 59, 39), (Rgb{59, 39, 7}));
}

TEST(DpiFixUp, PaintedBox) {
    struct Case {
        int width, height;
        double scale;
        std::optional<Rect> want;
    };
    const Case cases[] = {
        {1000, 750, 1.5, Rect{0, 0, 667, 500}},
        {1001, 800, 1.25, Rect{0, 0, 801, 640}},  // 800.8 rounds up
        {5, 3, 2.0, Rect{0, 0, 2, 2}},            // 2.5 and 1.5 both go to the even 2
        {7, 7, 2.0, Rect{0, 0, 4, 4}},            // 3.5 goes to the even 4
        {1, 10, 2.5, std::nullopt},               // 0.4 rounds to 0: nothing to scale
        {100, 100, 1.01, std::nullopt},           // exactly 1.01 does not trigger
        {100, 100, 1.0, std::nullopt},
        {100, 100, 96.0 / 144.0, std::nullopt},  // a window sharper than its monitor
    };
    for (const auto& c : cases)
        EXPECT_EQ(cd::dpi_painted_box(c.width, c.height, c.scale), c.want)
            << c.width << "x" << c.height << " @" << c.scale;
}

TEST_F(Desk, PrintScaleIsMonitorDpiOverWindowDpi) {
    desk->set_monitors({{{0, 0, 800, 600}, true, 144}, {{800, 0, 1600, 600}, false, 96, true}});
    const Hwnd low = add({.rect = {0, 0, 100, 100}, .dpi = 96});
    const Hwnd high = add({.rect = {0, 0, 100, 100}, .dpi = 192});
    const Hwnd unknown = add({.rect = {0, 0, 100, 100}, .dpi = 0});
    const Hwnd refused = add({.rect = {900, 0, 1000, 100}, .dpi = 96});  // monitor DPI query fails
    EXPECT_DOUBLE_EQ(cd::print_scale(low), 1.5);
    EXPECT_DOUBLE_EQ(cd::print_scale(high), 0.75);
    EXPECT_DOUBLE_EQ(cd::print_scale(unknown), 1.0);
    EXPECT_DOUBLE_EQ(cd::print_scale(refused), 1.0);
    desk->remove_window(low);
    EXPECT_DOUBLE_EQ(cd::print_scale(low), 1.0);
}

TEST_F(Desk, LowDpiWindowIsScaledBackUpFromItsPaintedCorner) {
    desk->set_monitors({{{0, 0, 1920, 1080}, true, 120}});  // 125 %
    // The window paints 801 x 640 of its 1001 x 800: red, with a green last column
    // and row; what lies beyond is blue and must not show.
    const Pixels own = painted(1001, 800, [](int x, int y) -> Rgb {
        if (x > 800 || y > 639) return {0, 0, 255};
        if (x == 800 || y == 639) return {0, 255, 0};
        return {255, 0, 0};
    });
    const Hwnd h = add({.rect = {0, 0, 1001, 800}, .dpi = 96, .picture = own});
    const auto image = capture_window(h);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(1001, 800));
    EXPECT_EQ(image->format(), QImage::Format_RGB888);
    for (int y = 0; y < 800; y += 7)
        for (int x = 0; x < 1001; x += 7) ASSERT_EQ(rgb_at(*image, x, y).b, 0) << x << "," << y;
    EXPECT_EQ(rgb_at(*image, 500, 400), (Rgb{255, 0, 0}));
    EXPECT_GT(rgb_at(*image, 1000, 400).g, rgb_at(*image, 1000, 400).r);
    EXPECT_GT(rgb_at(*image, 500, 799).g, rgb_at(*image, 500, 799).r);
}

TEST_F(Desk, DpiRatiosThatLeaveThePictureAlone) {
    struct Case {
        unsigned monitor_dpi, window_dpi;
        int width, height;
    };
    const Case cases[] = {
        {101, 100, 50, 40},  // exactly 1.01
        {96, 144, 50, 40},   // window sharper than its monitor
        {240, 96, 1, 40},    // 2.5 on a one-pixel-wide window: nothing left to scale
    };
    for (const auto& c : cases) {
        desk->set_monitors({{{0, 0, 1920, 1080}, true, c.monitor_dpi}});
        const Hwnd h = add(
            {.rect = {0, 0, c.width, c.height}, .dpi = c.window_dpi, .picture = numbered(c.width, c.height)});
        const auto image = capture_window(h);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(c.width, c.height));
        EXPECT_EQ(rgb_at(*image, c.width - 1, c.height - 1),
                  (Rgb{std::uint8_t(c.width - 1), std::uint8_t(c.height - 1), 7}));
        desk->remove_window(h);
    }
}

TEST_F(Desk, FrameCropCutsToTheVisibleFrameInsideTheWindow) {
    const Rect rect{100, 50, 300, 200};  // 200 x 150
    struct Case {
        const char* what;
        std::optional<Rect> frame;
        QRect want;  // part of the window's own picture, window coordinates
    };
    const Case cases[] = {
        {"resize borders left out", Rect{107, 50, 293, 193}, QRect(7, 0, 186, 143)},
        {"frame equals the window", Rect{100, 50, 300, 200}, QRect(0, 0, 200, 150)},
        {"frame beyond the window is clamped", Rect{90, 40, 310, 210}, QRect(0, 0, 200, 150)},
        {"frame partly beyond", Rect{95, 60, 250, 180}, QRect(0, 10, 150, 120)},
        {"frame without area inside the window", Rect{400, 400, 500, 500}, QRect(0, 0, 200, 150)},
        {"frame bounds refused", std::nullopt, QRect(0, 0, 200, 150)},
    };
    for (const auto& c : cases) {
        const Hwnd h = add({.rect = rect, .frame = c.frame, .picture = numbered(200, 150)});
        const auto placed = cd::capture_window_placed(h);
        ASSERT_TRUE(placed) << c.what;
        EXPECT_EQ(placed->image.size(), c.want.size()) << c.what;
        EXPECT_EQ(rgb_at(placed->image, 0, 0), (Rgb{std::uint8_t(c.want.left()), std::uint8_t(c.want.top()), 7}))
            << c.what;
        EXPECT_EQ(placed->origin, QPoint(rect.left + c.want.left(), rect.top + c.want.top())) << c.what;
        desk->remove_window(h);
    }
}

// ---- application composite ----------------------------------------------------------

TEST_F(Desk, AppCompositeShowsOnlyTheProcessTopmostFirstOnWhite) {
    const Hwnd main = add({.pid = 7, .title = "  Configurator  ", .rect = {100, 100, 300, 250}, .color = {10, 0, 0}});
    add({.pid = 8, .title = "Other program", .rect = {150, 150, 400, 400}, .color = {0, 99, 0}});
    add({.pid = 7, .title = " ", .rect = {250, 200, 350, 300}, .color = {20, 0, 0}});  // blank title, topmost
    add({.pid = 8, .title = "Above all", .rect = {0, 0, 1000, 1000}, .color = {0, 98, 0}});

    const auto app = capture_app(main);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->origin, QPoint(100, 100));
    EXPECT_EQ(app->image.size(), QSize(250, 200));
    EXPECT_EQ(app->image.format(), QImage::Format_RGB888);
    EXPECT_EQ(app->titles, QStringList{"Configurator"});
    EXPECT_EQ(rgb_at(app->image, 0, 0), (Rgb{10, 0, 0}));
    EXPECT_EQ(rgb_at(app->image, 175, 125), (Rgb{20, 0, 0}));  // the upper window in the overlap
    EXPECT_EQ(rgb_at(app->image, 10, 190), WHITE);             // neither window: white
    EXPECT_EQ(rgb_at(app->image, 240, 10), WHITE);
}

TEST_F(Desk, AppCompositeCoversOnlyTheOnScreenUnion) {
    desk->set_monitors({{{0, 0, 800, 600}, true}});
    const Hwnd h = add({.pid = 7, .title = "Half off", .rect = {-50, 20, 50, 80}, .picture = numbered(100, 60)});
    const auto app = capture_app(h);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->origin, QPoint(0, 20));
    EXPECT_EQ(app->image.size(), QSize(50, 60));
    EXPECT_EQ(rgb_at(app->image, 0, 0), (Rgb{50, 0, 7}));  // pasted at its full bounds, off-screen part cut
}

TEST_F(Desk, AppCompositeOfAMinimizedRootIsItsShownWindows) {
    const Hwnd root = add({.pid = 7, .title = "Main", .rect = {0, 0, 100, 100}, .minimized = true});
    add({.pid = 7, .title = "Dialog", .rect = {200, 200, 300, 260}, .color = {5, 5, 5}});
    const auto app = capture_app(root);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->origin, QPoint(200, 200));
    EXPECT_EQ(app->image.size(), QSize(100, 60));
    EXPECT_EQ(app->titles, QStringList{"Dialog"});
}

TEST_F(Desk, AppCompositeWhoseEveryPictureFailsIsWhite) {
    const Hwnd h = add({.pid = 7, .title = "A", .rect = {0, 0, 40, 30}, .print_refuses = true});
    add({.pid = 7, .title = "B", .rect = {40, 0, 80, 30}, .print_refuses = true});
    const auto app = capture_app(h);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->image.size(), QSize(80, 30));
    EXPECT_EQ(rgb_at(app->image, 79, 29), WHITE);
    EXPECT_EQ(app->titles, (QStringList{"B", "A"}));
}

TEST_F(Desk, AppCaptureFailures) {
    const Hwnd only_minimized = add({.pid = 7, .title = "Main", .rect = {0, 0, 100, 100}, .minimized = true});
    EXPECT_FALSE(capture_app(only_minimized));
    EXPECT_FALSE(capture_app(0));
    const Hwnd broken = add({.pid = 9, .title = "Broken", .rect = {0, 0, 100, 100}, .print_throws = true});
    EXPECT_THROW(capture_app(broken), platform::Error);
}

TEST_F(Desk, SingleWindowFallbackOriginIsThePicturesTopLeftOnScreen) {
    desk->set_monitors({{{0, 0, 800, 600}, true}});
    struct Case {
        const char* what;
        FakeWindow window;
        QPoint origin;
    };
    const Case cases[] = {
        // Cloaked, so no window of its process counts as on screen; its frame
        // reaches past the screen's left edge: the picture starts at the frame.
        {"cloaked, partly off screen",
         {.pid = 7,
          .title = "  Half  ",
          .rect = {-100, 50, 100, 200},
          .frame = Rect{-92, 50, 92, 192},
          .cloaked = 1,
          .picture = numbered(200, 150)},
         QPoint(-92, 50)},
        {"wholly off screen",
         {.pid = 7, .title = "", .rect = {900, 700, 1100, 850}, .picture = numbered(200, 150)},
         QPoint(900, 700)},
    };
    for (const auto& c : cases) {
        const Hwnd h = add(c.window);
        const auto app = capture_app(h);
        ASSERT_TRUE(app) << c.what;
        EXPECT_EQ(app->origin, c.origin) << c.what;
        EXPECT_EQ(app->titles, QStringList{c.window.title.empty() ? "" : "Half"}) << c.what;
        // A click at screen point p lands on frame pixel p - origin: the window's own pixel there.
        const QPoint in_window = c.origin - QPoint(c.window.rect.left, c.window.rect.top) + QPoint(10, 5);
        EXPECT_EQ(rgb_at(app->image, 10, 5), (Rgb{std::uint8_t(in_window.x()), std::uint8_t(in_window.y()), 7}))
            << c.what;
        desk->remove_window(h);
    }
}

// ---- window patches -----------------------------------------------------------------

TEST_F(Desk, WindowPatchIsTheWindowsOwnDrawingOfThePart) {
    const Hwnd h = add(
        {.rect = {100, 100, 300, 250}, .frame = Rect{105, 100, 295, 245}, .picture = numbered(200, 150)});
    add({.rect = {0, 0, 1000, 1000}, .color = {1, 1, 1}});  // hides it on screen
    const auto patch = cd::render_window_patch(h, {120, 110, 160, 140});
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->size(), QSize(40, 30));
    EXPECT_EQ(rgb_at(*patch, 0, 0), (Rgb{20, 10, 7}));
    EXPECT_EQ(rgb_at(*patch, 39, 29), (Rgb{59, 39, 7}));

    EXPECT_FALSE(cd::render_window_patch(h, {104, 110, 160, 140}));  // left of the frame
    EXPECT_FALSE(cd::render_window_patch(h, {120, 110, 296, 140}));  // beyond its right
    EXPECT_FALSE(cd::render_window_patch(h, {120, 110, 160, 246}));  // beyond its bottom
    EXPECT_FALSE(cd::render_window_patch(h, {120, 110, 120, 140}));  // empty
}

TEST_F(Desk, WindowPatchOfOneColourIsRefused) {
    struct Case {
        int colours;
        bool patch;
    };
    const Case cases[] = {{1, false}, {2, true}, {4, true}, {5, true}, {9, true}};
    for (const auto& c : cases) {
        const int n = c.colours;
        const Pixels own = painted(30, 30, [n](int x, int) { return Rgb{std::uint8_t(40 * (x % n)), 0, 0}; });
        const Hwnd h = add({.rect = {0, 0, 30, 30}, .picture = own});
        EXPECT_EQ(cd::render_window_patch(h, {0, 0, 30, 30}).has_value(), c.patch) << n << " colours";
        desk->remove_window(h);
    }
    const Hwnd refused = add({.rect = {0, 0, 30, 30}, .print_refuses = true});
    EXPECT_FALSE(cd::render_window_patch(refused, {0, 0, 30, 30}));
}
