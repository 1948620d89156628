// Velmar's own capture code on the X11 backend: the window list, a monitor grab,
// a covered window's picture and a window icon, as the program sees them.
#include "platform/empty_backend.h"
#include "platform/x11/x11_backend.h"
#include "velmar/capture/capture.h"
#include "velmar/capture/window_icon.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmar
