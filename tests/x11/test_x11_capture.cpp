// Velmar's own capture code on the X11 backend: the window list, a monitor grab,
// a covered window's picture and a window icon, as the program sees them.
#include "platform/empty_backend.h"
#include "platform/win_constants.h"
#include "platform/x11/x11_backend.h"
#include "velmar/capture/capture.h"
#include "velmar/capture/window_icon.h"
#include "x11_desktop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// A pixmap of `depth` filled with `pixel`, with the left `set_columns` columns set to `left_pixel`.
xcb_pixmap_t pixmap(test::TestDisplay& d, int depth, int size, std::uint32_t pixel, int set_columns,
                    std::uint32_t left_pixel) {
    const xcb_pixmap_t p = xcb_generate_id(d.conn());
    xcb_create_pixmap(d.conn(), static_cast<std::uint8_t>(depth), p, d.root(), static_cast<std::uint16_t>(size),
                      static_cast<std::uint16_t>(size));
    const xcb_gcontext_t gc = xcb_generate_id(d.conn());
    xcb_create_gc(d.conn(), gc, p, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size)};
    xcb_poly_fill_rectangle(d.conn(), p, gc, 1, &all);
    xcb_change_gc(d.conn(), gc, XCB_GC_FOREGROUND, &left_pixel);
    const xcb_rectangle_t left{0, 0, static_cast<std::uint16_t>(set_columns), static_cast<std::uint16_t>(size)};
    xcb_poly_fill_rectangle(d.conn(), p, gc, 1, &left);
    xcb_free_gc(d.conn(), gc);
    return p;
}

// Programs that give their icon only through WM_HINTS (a pixmap and a mask) show it in the picker.
TEST(X11Capture, IconsFromTheWindowManagerHints) {
    std::string why;
    const auto display = test::TestDisplay::start(false, why);
    if (!display) GTEST_SKIP() << why;
    auto backend = platform::make_x11_backend(display->name());
    ASSERT_TRUE(backend.has_value());
    platform::install(*backend);

    struct Case {
        int depth;           // of the icon pixmap
        std::uint32_t left;  // its left quarter and the rest
        std::uint32_t rest;
        bool masked;  // a mask that shows only the left half
        QColor left_colour, right_colour;
        int right_alpha;
    };
    const Case cases[] = {
        {24, 0x3366CC, 0x3366CC, true, QColor(0x33, 0x66, 0xCC), QColor(0x33, 0x66, 0xCC), 0},
        {24, 0x3366CC, 0x3366CC, false, QColor(0x33, 0x66, 0xCC), QColor(0x33, 0x66, 0xCC), 255},
        {1, 1, 0, true, QColor(0, 0, 0), QColor(255, 255, 255), 0},  // a bitmap: set bits black
    };
    for (const Case& c : cases) {
        const auto w = display->create({.rect = {10, 10, 60, 60}, .title = "hinted"});
        std::uint32_t hints[9] = {};
        hints[0] = (1u << 2) | (c.masked ? 1u << 5 : 0u);
        hints[3] = pixmap(*display, c.depth, 16, c.rest, 4, c.left);
        if (c.masked) hints[7] = pixmap(*display, 1, 16, 0, 8, 1);
        xcb_change_property(display->conn(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                            hints);
        display->sync();
        const auto icon = window_icon(w);
        ASSERT_TRUE(icon.has_value()) << c.depth;
        ASSERT_EQ(icon->size(), QSize(16, 16));
        EXPECT_EQ(icon->pixelColor(1, 8).rgb(), c.left_colour.rgb()) << c.depth;
        EXPECT_EQ(icon->pixelColor(1, 8).alpha(), 255);
        EXPECT_EQ(icon->pixelColor(12, 8).rgb(), c.right_colour.rgb()) << c.depth;
        EXPECT_EQ(icon->pixelColor(12, 8).alpha(), c.right_alpha) << c.depth;
        display->destroy(w);
    }

    // xterm names its icon this way only.
    if (test::have_program("xterm")) {
        ASSERT_GT(display->start_program({"xterm"}), 0);
        xcb_window_t xterm = 0;
        ASSERT_TRUE(test::wait_for([&] {
            for (const auto h : platform::windows().enum_windows())
                if (platform::windows().get_class_name(h) == "XTerm") xterm = static_cast<xcb_window_t>(h);
            return xterm != 0;
        })) << "xterm's window did not show";
        const auto icon = window_icon(xterm);
        ASSERT_TRUE(icon.has_value());
        EXPECT_GE(icon->width(), 16);
    }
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
    // Managed once listed, framed, placed where asked and mapped again after the
    // window manager reparented it.
    ASSERT_TRUE(test::wait_for([&] {
        const auto all = w.enum_windows();
        return std::find(all.begin(), all.end(), app) != all.end() &&
               w.get_window_rect(app) != display->client_area(app) && w.get_window_rect(app)->left >= 100 &&
               w.is_window_visible(app);
    })) << "the window manager did not take the window";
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
    ASSERT_TRUE(test::wait_for([&] { return w.get_window_rect(velmar) != display->client_area(velmar); }))
        << "the window manager did not frame the window";
    auto move_client_top = [&](int y) {
        const std::uint32_t values[] = {200, static_cast<std::uint32_t>(y)};
        xcb_configure_window(display->conn(), velmar, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        display->sync();
    };
    // A move request places the client with the manager's offset, and a manager still
    // settling a new window may place it once more: each request is corrected by where
    // the one before put the client, until its top is where it must be.
    const int target = app_client.bottom;
    int asked = target;
    int top = display->client_area(velmar).top;
    for (int attempt = 0; attempt < 5 && top != target; ++attempt) {
        const int was = top;
        move_client_top(asked);
        test::wait_for(
            [&] {
                top = display->client_area(velmar).top;
                return top != was;
            },
            std::chrono::milliseconds(3000));
        asked += target - top;
    }
    ASSERT_EQ(top, target) << "the window's top did not come to the application's bottom";
    ASSERT_GT(app_client.bottom - w.get_window_rect(velmar)->top, 4);  // a title bar over the application

    const QPoint under_title(app_client.left + 150, app_client.bottom - 2);
    // The manager paints the moved title bar when it gets to it.
    QColor on_screen;
    ASSERT_TRUE(test::wait_for([&] {
        on_screen = grabber.grab(1).pixelColor(under_title);
        return on_screen != QColor(0xC0, 0, 0);
    })) << "the title bar over the application is not painted: "
        << on_screen.name().toStdString();
    frame = hide_desktop();
    EXPECT_EQ(frame.image.pixelColor(under_title - frame.origin), QColor(0xC0, 0, 0));
    grabber.close();
    platform::install(platform::make_empty_backend());
}

// A context menu hanging below its program's window is part of the application in a
// hide-desktop frame, as Windows' menus (class "#32768") are: the frame grows to hold
// it and shows the menu's own pixels there. GTK types its menus as popup menus; Qt
// leaves its context menu a titled, untyped popup.
TEST(X11Capture, HideDesktopKeepsAnOpenMenuBelowItsWindow) {
    struct Case {
        std::vector<std::string> program;
        std::string instance;  // WM_CLASS of its window
        bool typed_menu;       // _NET_WM_WINDOW_TYPE_POPUP_MENU
    };
    const Case cases[] = {
        {{"/usr/bin/python3", VELMAR_ATSPI_GTK_APP, "--menu-below"}, "atspi_gtk_app.py", true},
        {{"/usr/bin/env", "QT_QPA_PLATFORM=xcb", VELMAR_ATSPI_BUTTON_APP, "--menu-below"},
         "velmar_atspi_button_app",
         false},
    };
    const bool have_gtk =
        std::system("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0')\" >/dev/null 2>&1") == 0;
    for (const Case& c : cases) {
        if (c.typed_menu && !have_gtk) {
            std::printf("skipped: python3-gi with GTK 3 is not installed\n");
            continue;
        }
        SCOPED_TRACE(c.instance);
        std::string why;
        const auto display = test::TestDisplay::start(true, why);
        if (!display) GTEST_SKIP() << why;
        auto backend = platform::make_x11_backend(display->name());
        ASSERT_TRUE(backend.has_value());
        platform::install(*backend);
        auto& w = platform::windows();
        ASSERT_GT(display->start_program(c.program), 0);

        // The program's window and, once it shows, its menu: the program's popup that
        // reaches below the window (GTK keeps another one off screen).
        platform::Hwnd app = 0;
        platform::Hwnd menu = 0;
        ASSERT_TRUE(test::wait_for(
            [&] {
                app = display->find_client(c.instance);
                if (app == 0) return false;
                const platform::Pid pid = w.get_window_thread_process_id(app);
                const auto app_box = w.dwm_extended_frame_bounds(app);
                for (const platform::Hwnd h : w.enum_windows()) {
                    const auto attrs = xcb_get_window_attributes_reply(
                        display->conn(), xcb_get_window_attributes(display->conn(), static_cast<xcb_window_t>(h)),
                        nullptr);
                    const bool popup = attrs != nullptr && attrs->override_redirect != 0 &&
                                       attrs->map_state == XCB_MAP_STATE_VIEWABLE;
                    std::free(attrs);
                    const auto box = w.get_window_rect(h);
                    if (popup && w.get_window_thread_process_id(h) == pid && box && app_box &&
                        box->bottom > app_box->bottom + 20)
                        menu = h;
                }
                return menu != 0;
            },
            std::chrono::milliseconds(15000)))
            << "the program's menu did not open below its window";
        const platform::Rect window_box = *w.dwm_extended_frame_bounds(app);
        const platform::Rect menu_box = *w.get_window_rect(menu);
        if (c.typed_menu) {
            EXPECT_EQ(w.get_class_name(menu), "#32768");
            EXPECT_EQ(w.get_window_long(menu, platform::win::GWL_EXSTYLE) & platform::win::WS_EX_TOOLWINDOW, 0);
        }

        // The menu's part below the window, once the menu has painted it (more than one colour).
        ScreenGrabber grabber;
        const QRect below(QPoint(menu_box.left, std::max(menu_box.top, window_box.bottom)),
                          QPoint(menu_box.right - 1, menu_box.bottom - 1));
        QImage screen;
        ASSERT_TRUE(test::wait_for([&] {
            screen = grabber.grab(1).copy(below);
            const QColor first = screen.pixelColor(0, 0);
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x)
                    if (screen.pixelColor(x, y) != first) return true;
            return false;
        })) << "the menu shows nothing below the window";

        // The frame against the screen, both taken again while the menu may still be
        // finishing its paint.
        int differ = -1;
        bool grew = true;
        test::wait_for([&] {
            const auto frame = grabber.grab_windows_only(1, static_cast<platform::Pid>(::getpid()));
            if (!frame) return false;
            grew = QRect(frame->origin, frame->image.size()).contains(below);
            if (!grew) return false;
            screen = grabber.grab(1).copy(below);
            differ = 0;
            for (int y = 0; y < screen.height(); ++y)
                for (int x = 0; x < screen.width(); ++x)
                    differ += frame->image.pixelColor(below.topLeft() + QPoint(x, y) - frame->origin) !=
                              screen.pixelColor(x, y);
            return differ == 0;
        });
        ASSERT_TRUE(grew) << "the frame's box did not grow to hold the menu";
        EXPECT_EQ(differ, 0) << "pixels of the menu that the frame does not show";
        grabber.close();
        platform::install(platform::make_empty_backend());
    }
}

}  // namespace
}  // namespace velmar
