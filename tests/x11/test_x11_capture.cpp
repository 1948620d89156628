// Velmar's own capture code on the X11 backend: the window list, a monitor grab,
// a covered window's picture and a window icon, as the program sees them.
#include "platform/empty_backend.h"
#include "platform/x11/x11_backend.h"
#include "velmar/capture/capture.h"
#include "velmar/capture/window_icon.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace velmar {
namespace {

TEST(X11Capture, ListsWindowsAndGrabsTheScreenThroughVelmar) {
    std::string why;
    const auto display = test::TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = platform::make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    platform::install(*backend);

    std::vector<std::uint32_t> icon{2, 2, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    const auto red = display->create(
        {.rect = {100, 100, 500, 400}, .colour = 0xC00000, .title = "Configurator", .pid = 4242, .icon = icon});
    display->create({.rect = {400, 300, 900, 700}, .colour = 0x00A000, .title = "  Notes  ", .pid = 4343});
    display->create({.rect = {0, 0, 50, 50}, .colour = 0xFFFFFF});  // untitled: not listed

    const QList<WindowInfo> windows = list_windows();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0].title, "Notes");
    EXPECT_EQ(windows[1].title, "Configurator");
    EXPECT_EQ(windows[1].hwnd, red);

    ScreenGrabber grabber;
    const QImage screen = grabber.grab(1);
    ASSERT_EQ(screen.size(), QSize(1280, 800));
    EXPECT_EQ(screen.pixelColor(150, 150), QColor(0xC0, 0, 0));
    EXPECT_EQ(screen.pixelColor(450, 350), QColor(0, 0xA0, 0));
    grabber.close();
    if (const char* out = std::getenv("VELMAR_X11_GRAB_PNG")) screen.save(QString::fromLocal8Bit(out));

    // The covered corner of the red window comes from its own picture.
    const auto picture = capture_window(red);
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->size(), QSize(400, 300));
    EXPECT_EQ(picture->pixelColor(399, 299), QColor(0xC0, 0, 0));

    const auto icon_image = window_icon(red);
    ASSERT_TRUE(icon_image.has_value());
    EXPECT_EQ(icon_image->size(), QSize(2, 2));
    EXPECT_EQ(icon_image->pixelColor(0, 0), QColor(0, 0, 0xFF));
    platform::install(platform::make_empty_backend());
}

// Velmar's own windows (its main window's title bar, an open menu) lie over an
// application window: the hide-desktop frame shows the application's own pixels
// there, its title bar included.
TEST(X11Capture, HideDesktopRepaintsWhatVelmarsWindowsCover) {
    std::string why;
    const auto display = test::TestDisplay::start(true, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = platform::make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    platform::install(*backend);
    auto& w = platform::windows();
    const auto own = static_cast<platform::Pid>(::getpid());

    const auto app = display->create(
        {.rect = {100, 100, 500, 400}, .colour = 0xC00000, .title = "Configurator", .pid = 4242});
    // Managed once listed, framed and placed where asked.
    ASSERT_TRUE(test::wait_for([&] {
        const auto all = w.enum_windows();
        return std::find(all.begin(), all.end(), app) != all.end() &&
               w.get_window_rect(app) != display->client_area(app) && w.get_window_rect(app)->left >= 100;
    }));
    const platform::Rect app_frame = *w.get_window_rect(app);
    const platform::Rect app_client = display->client_area(app);

    ScreenGrabber grabber;
    auto hide_desktop = [&] {
        auto frame = grabber.grab_windows_only(1, own);
        EXPECT_TRUE(frame.has_value());
        if (frame) {
            EXPECT_EQ(frame->origin, QPoint(app_frame.left, app_frame.top));
            EXPECT_EQ(frame->image.size(), QSize(app_frame.width(), app_frame.height()));
        }
        return frame.value_or(PlacedImage{QImage(1, 1, QImage::Format_RGB888), QPoint()});
    };

    // An open menu of Velmar's over the application.
    const auto menu = display->create({.rect = {150, 200, 250, 260},
                                       .colour = 0x00C000,
                                       .pid = own,
                                       .type = "POPUP_MENU",
                                       .override_redirect = true});
    const QPoint under_menu(200, 230);
    ASSERT_EQ(grabber.grab(1).pixelColor(under_menu), QColor(0, 0xC0, 0));
    PlacedImage frame = hide_desktop();
    EXPECT_EQ(frame.image.pixelColor(under_menu - frame.origin), QColor(0xC0, 0, 0));
    // The application's own title bar is in the frame.
    EXPECT_NE(frame.image.pixelColor(app_client.left + 20 - frame.origin.x(), app_frame.top + 2 - frame.origin.y()),
              QColor(Qt::white));
    display->destroy(menu);

    // Velmar's window just below the application's client area: only its title bar overlaps it.
    const auto velmar = display->create(
        {.rect = {200, 600, 600, 750}, .colour = 0x0000C0, .title = "Velmar", .pid = own});
    ASSERT_TRUE(test::wait_for([&] { return w.get_window_rect(velmar) != display->client_area(velmar); }));
    auto move_client_top = [&](int y) {
        const std::uint32_t values[] = {200, static_cast<std::uint32_t>(y)};
        xcb_configure_window(display->conn(), velmar, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        display->sync();
    };
    // A move request places the client with the manager's offset: learn it, then move.
    const int before = display->client_area(velmar).top;
    move_client_top(before + 7);
    ASSERT_TRUE(test::wait_for([&] { return display->client_area(velmar).top != before; }));
    const int offset = display->client_area(velmar).top - (before + 7);
    move_client_top(app_client.bottom - offset);
    ASSERT_TRUE(test::wait_for([&] { return display->client_area(velmar).top == app_client.bottom; }));
    ASSERT_GT(app_client.bottom - w.get_window_rect(velmar)->top, 4);  // a title bar over the application

    const QPoint under_title(app_client.left + 150, app_client.bottom - 2);
    ASSERT_NE(grabber.grab(1).pixelColor(under_title), QColor(0xC0, 0, 0));
    frame = hide_desktop();
    EXPECT_EQ(frame.image.pixelColor(under_title - frame.origin), QColor(0xC0, 0, 0));
    grabber.close();
    platform::install(platform::make_empty_backend());
}

}  // namespace
}  // namespace velmar
