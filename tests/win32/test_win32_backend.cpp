// The Windows backend against real windows this test makes itself. Under Wine, the
// known gaps (no UI Automation class, DwmGetWindowAttribute answering E_NOTIMPL) are
// checked to take their fallbacks.
#include "platform/empty_backend.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_gdi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace velmar::platform {
namespace {

constexpr COLORREF window_colour = RGB(200, 40, 120);
const wchar_t* const test_class = L"VelmarTestWindow";

bool on_wine() { return win32::system_function(L"ntdll.dll", "wine_get_version") != nullptr; }

void pump_messages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Pumps this thread's messages until `done` holds or five seconds pass.
bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pump_messages();
        if (done()) return true;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    pump_messages();
    return done();
}

LRESULT CALLBACK test_window_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_ERASEBKGND) {
        RECT r;
        ::GetClientRect(hwnd, &r);
        HBRUSH brush = ::CreateSolidBrush(window_colour);
        ::FillRect(reinterpret_cast<HDC>(w), &r, brush);
        ::DeleteObject(brush);
        return 1;
    }
    return ::DefWindowProcW(hwnd, message, w, l);
}

// An icon of solid colour (B G R A bytes) with an all-opaque mask.
HICON make_colour_icon(int size, std::uint32_t bgra) {
    BITMAPINFO info = win32::top_down_32(size, size);
    void* bits = nullptr;
    HBITMAP colour = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* px = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < size * size; ++i) px[i] = bgra;
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size * size / 8), 0);
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, zeros.data());
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = colour;
    ii.hbmMask = mask;
    HICON icon = ::CreateIconIndirect(&ii);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

class Win32Backend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = test_window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
        wc.lpszClassName = test_class;
        ASSERT_NE(::RegisterClassExW(&wc), 0);
    }
    static void TearDownTestSuite() { ::UnregisterClassW(test_class, ::GetModuleHandleW(nullptr)); }

    void SetUp() override {
        backend_ = make_win32_backend();
        hwnd_ = open_window(L"Velmar \u00e9t\u00e9 \u263a", WS_OVERLAPPEDWINDOW, 0, {100, 100, 400, 300});
        ASSERT_NE(hwnd_, nullptr);
        ::SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        ::UpdateWindow(hwnd_);
        pump_messages();
    }

    void TearDown() override {
        for (auto it = opened_.rbegin(); it != opened_.rend(); ++it)
            if (::IsWindow(*it)) ::DestroyWindow(*it);
        pump_messages();
    }

    HWND open_window(const wchar_t* title, DWORD style, DWORD ex_style, RECT r, HWND parent = nullptr) {
        HWND h = ::CreateWindowExW(ex_style, test_class, title, style, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (h != nullptr) {
            opened_.push_back(h);
            if ((style & WS_CHILD) == 0) ::ShowWindow(h, SW_SHOWNORMAL);
        }
        return h;
    }

    Hwnd hwnd() const { return win32::from_hwnd(hwnd_); }

    // The centre of the window's client area on the screen.
    Point client_centre() const {
        RECT r;
        ::GetClientRect(hwnd_, &r);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(hwnd_, &p);
        return {p.x, p.y};
    }

    Backend backend_;
    HWND hwnd_ = nullptr;
    std::vector<HWND> opened_;
};

bool has_colour(const Pixels& px, int x, int y, COLORREF c) {
    const std::size_t at = (static_cast<std::size_t>(y) * px.width + x) * 4;
    return px.bytes[at] == GetBValue(c) && px.bytes[at + 1] == GetGValue(c) && px.bytes[at + 2] == GetRValue(c);
}

TEST(Win32Text, ConvertsBetweenUtf8AndUtf16) {
    const std::string text = "A\xc3\xa9\xe2\x98\xba\xf0\x9f\x98\x80";  // A é ☺ 😀
    EXPECT_EQ(win32::widen(text), std::wstring(L"A\u00e9\u263a\U0001F600"));
    EXPECT_EQ(win32::narrow(win32::widen(text)), text);
    EXPECT_EQ(win32::narrow(L""), "");
    // Other programs' broken texts turn into U+FFFD instead of failing.
    EXPECT_EQ(win32::narrow(std::wstring(1, wchar_t(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(win32::widen("\xff"), std::wstring(L"\uFFFD"));
}

TEST(Win32Text, QuotesArgumentsByTheCommandLineRules) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\a b\\c.png", L"\"C:\\a b\\c.png\""},
        {L"", L"\"\""},
        {L"C:\\dir\\", L"\"C:\\dir\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\b", L"\"a\\\\b\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(win32::quote_argument(in), out);
}

TEST_F(Win32Backend, DefaultBackendIsTheWindowsOne) {
    const Backend b = make_default_backend();
    const auto all = b.windows->enum_windows();
    EXPECT_NE(std::find(all.begin(), all.end(), hwnd()), all.end());
}

TEST_F(Win32Backend, AnswersWindowQueriesForItsOwnWindow) {
    WindowApi& w = *backend_.windows;
    const auto all = w.enum_windows();
    EXPECT_NE(std::find(all.begin(), all.end(), hwnd()), all.end());
    EXPECT_TRUE(w.is_window(hwnd()));
    EXPECT_TRUE(w.is_window_visible(hwnd()));
    EXPECT_FALSE(w.is_iconic(hwnd()));
    EXPECT_EQ(w.get_class_name(hwnd()), "VelmarTestWindow");
    const std::string title = "Velmar \xc3\xa9t\xc3\xa9 \xe2\x98\xba";
    EXPECT_EQ(w.get_window_text(hwnd()), title);
    EXPECT_EQ(w.send_get_text(hwnd(), 200), title);
    EXPECT_EQ(w.get_window_thread_process_id(hwnd()), ::GetCurrentProcessId());
    EXPECT_EQ(w.get_window_rect(hwnd()), (Rect{100, 100, 400, 300}));
    EXPECT_NE(w.get_window_long(hwnd(), GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(w.get_window_long(hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(w.get_ancestor(hwnd(), GA_ROOT), hwnd());
    EXPECT_EQ(w.window_from_point(client_centre()), hwnd());
    EXPECT_GT(w.get_dpi_for_window(hwnd()), 0u);
    EXPECT_EQ(w.get_system_metrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_FALSE(w.get_layered_window_attributes(hwnd()));

    ::ShowWindow(hwnd_, SW_MINIMIZE);
    EXPECT_TRUE(pump_until([&] { return w.is_iconic(hwnd()); }));
}

TEST_F(Win32Backend, StylesChildrenAndLayeringReadBack) {
    WindowApi& w = *backend_.windows;
    HWND popup = open_window(L"", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_LAYERED, {10, 10, 60, 60});
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(::SetLayeredWindowAttributes(popup, 0, 128, LWA_ALPHA));
    // WS_POPUP is the top bit: the style must not read as a negative number.
    EXPECT_EQ(w.get_window_long(win32::from_hwnd(popup), GWL_STYLE) & WS_POPUP, std::int64_t{WS_POPUP});
    EXPECT_NE(w.get_window_long(win32::from_hwnd(popup), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    const auto layered = w.get_layered_window_attributes(win32::from_hwnd(popup));
    ASSERT_TRUE(layered);
    EXPECT_EQ(layered->alpha, 128);
    EXPECT_EQ(layered->flags, static_cast<std::uint32_t>(LWA_ALPHA));
    EXPECT_EQ(w.get_window_text(win32::from_hwnd(popup)), "");
    // A title longer than the first buffer comes back whole.
    const std::wstring long_title(1500, L'\u00e9');
    ::SetWindowTextW(popup, long_title.c_str());
    EXPECT_EQ(w.get_window_text(win32::from_hwnd(popup)), win32::narrow(long_title));
    EXPECT_EQ(w.send_get_text(win32::from_hwnd(popup), 200), win32::narrow(long_title));
    ::SetWindowTextW(popup, L"");
    EXPECT_EQ(w.send_get_text(win32::from_hwnd(popup), 200), "");

    HWND child = open_window(L"child", WS_CHILD | WS_VISIBLE, 0, {5, 5, 50, 50}, hwnd_);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(w.get_ancestor(win32::from_hwnd(child), GA_PARENT), hwnd());
    EXPECT_EQ(w.get_ancestor(win32::from_hwnd(child), GA_ROOT), hwnd());
    const auto all = w.enum_windows();
    EXPECT_EQ(std::find(all.begin(), all.end(), win32::from_hwnd(child)), all.end());  // top-levels only
}

TEST_F(Win32Backend, GoneWindowsAreRefused) {
    WindowApi& w = *backend_.windows;
    HWND gone = open_window(L"gone", WS_OVERLAPPEDWINDOW, 0, {0, 0, 50, 50});
    ASSERT_TRUE(::DestroyWindow(gone));
    for (const Hwnd h : {Hwnd{0}, win32::from_hwnd(gone)}) {
        EXPECT_FALSE(w.is_window(h));
        EXPECT_FALSE(w.get_window_rect(h));
        EXPECT_EQ(w.get_class_name(h), "");
        EXPECT_EQ(w.get_window_text(h), "");
        EXPECT_FALSE(w.send_get_text(h, 100));
        EXPECT_EQ(w.get_window_thread_process_id(h), 0u);
        EXPECT_EQ(w.get_window_long(h, GWL_STYLE), 0);
        EXPECT_FALSE(w.get_layered_window_attributes(h));
        EXPECT_FALSE(w.dwm_cloaked(h));
    }
}

TEST_F(Win32Backend, DwmAttributesAnswerOrFallBack) {
    WindowApi& w = *backend_.windows;
    const auto cloaked = w.dwm_cloaked(hwnd());
    const auto bounds = w.dwm_extended_frame_bounds(hwnd());
    if (on_wine()) {
        // Wine answers E_NOTIMPL: callers fall back to the window rectangle.
        EXPECT_FALSE(cloaked);
        EXPECT_FALSE(bounds);
    } else {
        ASSERT_TRUE(cloaked);
        EXPECT_EQ(*cloaked, 0u);
        ASSERT_TRUE(bounds);
        EXPECT_FALSE(bounds->empty());
    }
}

TEST_F(Win32Backend, MonitorsCoverTheScreen) {
    const auto monitors = backend_.displays->enum_display_monitors();
    ASSERT_FALSE(monitors.empty());
    const auto primary = std::count_if(monitors.begin(), monitors.end(), [](auto& m) { return m.primary; });
    EXPECT_EQ(primary, 1);
    for (const auto& m : monitors) {
        EXPECT_FALSE(m.rect.empty());
        EXPECT_EQ(m.device.rfind("\\\\.\\DISPLAY", 0), 0u) << m.device;
        if (m.primary) {
            EXPECT_EQ(m.rect.left, 0);
            EXPECT_EQ(m.rect.width(), ::GetSystemMetrics(SM_CXSCREEN));
        }
    }
    WindowApi& w = *backend_.windows;
    const Hmonitor monitor = w.monitor_from_window(hwnd(), MONITOR_DEFAULTTONEAREST);
    ASSERT_NE(monitor, 0u);
    const Point dpi = w.get_dpi_for_monitor(monitor, 0);
    EXPECT_GT(dpi.x, 0);
    EXPECT_GT(dpi.y, 0);
}

TEST_F(Win32Backend, ScreenGrabShowsTheWindow) {
    auto session = backend_.displays->open_grab_session();
    const Point c = client_centre();
    const Rect area{c.x - 10, c.y - 10, c.x + 10, c.y + 10};
    Pixels px;
    EXPECT_TRUE(pump_until([&] {
        px = session->grab(area);
        return has_colour(px, 0, 0, window_colour) && has_colour(px, 19, 19, window_colour);
    }));
    EXPECT_EQ(px.width, 20);
    EXPECT_EQ(px.height, 20);
    EXPECT_EQ(px.bytes.size(), 20u * 20u * 4u);
    EXPECT_THROW(session->grab(Rect{5, 5, 5, 50}), Error);
    session->close();
    session->close();
    EXPECT_THROW(session->grab(area), Error);
}

TEST_F(Win32Backend, PrintWindowPicturesItsOwnWindow) {
    const Rect r = *backend_.windows->get_window_rect(hwnd());
    const Point c = client_centre();
    const auto px = backend_.pictures->print_window(hwnd(), r.width(), r.height(), 2);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, r.width());
    EXPECT_EQ(px->height, r.height());
    EXPECT_TRUE(has_colour(*px, c.x - r.left, c.y - r.top, window_colour));
    EXPECT_THROW(backend_.pictures->print_window(hwnd(), 0, 10, 2), Error);
}

TEST_F(Win32Backend, IconsReadBack) {
    IconApi& icons = *backend_.icons;
    HICON mine = make_colour_icon(32, 0xFF2040C0u);  // B=0xC0 G=0x40 R=0x20 A=0xFF
    ASSERT_NE(mine, nullptr);
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(mine));
    EXPECT_EQ(icons.send_get_icon(hwnd(), ICON_BIG, 200), win32::from_hicon(mine));
    EXPECT_EQ(icons.send_get_icon(0, ICON_BIG, 200), 0u);
    EXPECT_NE(icons.get_class_icon(hwnd(), GCLP_HICON), 0u);

    const auto bitmaps = icons.icon_bitmaps(win32::from_hicon(mine));
    ASSERT_TRUE(bitmaps);
    EXPECT_EQ(bitmaps->width, 32);
    EXPECT_EQ(bitmaps->height, 32);
    EXPECT_EQ(bitmaps->mask_height, 32);
    ASSERT_EQ(bitmaps->color.size(), 32u * 32u * 4u);
    EXPECT_EQ(bitmaps->color[0], 0xC0);
    EXPECT_EQ(bitmaps->color[1], 0x40);
    EXPECT_EQ(bitmaps->color[2], 0x20);
    EXPECT_EQ(bitmaps->mask.size(), 32u * 32u * 4u);
    EXPECT_EQ(bitmaps->mask[0], 0);  // opaque
    EXPECT_FALSE(icons.icon_bitmaps(0));

    // A monochrome icon keeps both masks in one bitmap of twice the height.
    std::vector<std::uint8_t> and_bits(16 * 16 / 8, 0xFF);
    std::vector<std::uint8_t> xor_bits(16 * 16 / 8, 0x00);
    HICON mono = ::CreateIcon(::GetModuleHandleW(nullptr), 16, 16, 1, 1, and_bits.data(), xor_bits.data());
    ASSERT_NE(mono, nullptr);
    const auto mono_bitmaps = icons.icon_bitmaps(win32::from_hicon(mono));
    if (mono_bitmaps) {
        EXPECT_TRUE(mono_bitmaps->color.empty());
        EXPECT_EQ(mono_bitmaps->mask_height, 2 * mono_bitmaps->height);
        EXPECT_EQ(mono_bitmaps->mask.size(), std::size_t(16) * 32 * 4);
    }
    icons.destroy_icon(win32::from_hicon(mono));

    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, 0);
    icons.destroy_icon(win32::from_hicon(mine));
}

TEST_F(Win32Backend, ProgramIconsComeFromTheImage) {
    IconApi& icons = *backend_.icons;
    const auto path = icons.process_image_path(::GetCurrentProcessId());
    ASSERT_TRUE(path);
    EXPECT_NE(path->find("test_win32_backend.exe"), std::string::npos) << *path;
    EXPECT_FALSE(icons.process_image_path(0));

    wchar_t system[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const auto [large, small_icon] = icons.extract_icon_ex(win32::narrow(system) + "\\shell32.dll");
    EXPECT_NE(large, 0u);
    if (large != 0) {
        EXPECT_TRUE(icons.icon_bitmaps(large));
    }
    icons.destroy_icon(large);
    icons.destroy_icon(small_icon);
    EXPECT_EQ(icons.extract_icon_ex("C:\\no\\such\\file.exe"), (std::pair<Hicon, Hicon>{0, 0}));
}

TEST_F(Win32Backend, MouseHookSeesAClick) {
    std::mutex m;
    std::vector<MouseEvent> seen;
    auto hook = backend_.hooks->install_mouse_hook([&](const MouseEvent& e) {
        std::lock_guard lock(m);
        seen.push_back(e);
    });
    const Point c = client_centre();
    ASSERT_TRUE(::SetCursorPos(c.x, c.y));
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(::SendInput(2, inputs, sizeof(INPUT)), 2u);
    EXPECT_TRUE(pump_until([&] {
        std::lock_guard lock(m);
        return seen.size() >= 2;
    }));
    hook->stop();
    hook->stop();
    std::lock_guard lock(m);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].button, MouseButton::left);
    EXPECT_TRUE(seen[0].pressed);
    EXPECT_EQ(seen[0].point, c);
    EXPECT_EQ(seen[1].button, MouseButton::left);
    EXPECT_FALSE(seen[1].pressed);
}

TEST_F(Win32Backend, AThrowingCallbackDoesNotEndTheHook) {
    std::atomic<int> calls{0};
    auto hook = backend_.hooks->install_mouse_hook([&](const MouseEvent&) {
        ++calls;
        throw std::runtime_error("callback failed");
    });
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    ASSERT_EQ(::SendInput(2, inputs, sizeof(INPUT)), 2u);
    EXPECT_TRUE(pump_until([&] { return calls >= 2; }));
    hook.reset();  // stops it
}

TEST_F(Win32Backend, AutomationWorksOrIsMissing) {
    AutomationApi& a = *backend_.automation;
    const auto join = a.co_initialize();
    ASSERT_TRUE(join.joined);
    {
        auto client = a.create_client();
        if (on_wine()) {
            // Wine registers no CUIAutomation class: Velmar then names clicks from window texts.
            EXPECT_EQ(client, nullptr);
        } else {
            ASSERT_NE(client, nullptr);
            const ElementRef e = client->element_from_point(client_centre());
            ASSERT_NE(e, 0u);
            EXPECT_TRUE(client->current_control_type(e));
            EXPECT_TRUE(client->current_name(e));
            const ElementRef parent = client->control_view_parent(e);
            client->release(parent);
            client->release(e);
        }
    }
    if (join.must_uninitialize) a.co_uninitialize();
}

TEST_F(Win32Backend, ShellAnswers) {
    ShellApi& s = *backend_.shell;
    EXPECT_EQ(s.current_process_id(), ::GetCurrentProcessId());
    const auto layouts = s.get_keyboard_layout_list();
    ASSERT_FALSE(layouts.empty());
    EXPECT_TRUE(s.post_input_lang_change_request(hwnd(), layouts.front()));
    MSG posted{};
    ASSERT_TRUE(::PeekMessageW(&posted, hwnd_, WM_INPUTLANGCHANGEREQUEST, WM_INPUTLANGCHANGEREQUEST, PM_REMOVE));
    EXPECT_EQ(posted.wParam, static_cast<WPARAM>(INPUTLANGCHANGE_SYSCHARSET));
    EXPECT_EQ(static_cast<Hkl>(posted.lParam), layouts.front());
    const std::string fonts = s.fonts_folder();
    ASSERT_GE(fonts.size(), 6u);
    EXPECT_EQ(::CharLowerW(win32::widen(fonts.substr(fonts.size() - 6)).data()), std::wstring(L"\\fonts"));
    EXPECT_EQ(s.font_path("arial.ttf"), fonts + "\\arial.ttf");
    EXPECT_NO_THROW(s.set_app_user_model_id("Velmar.Test"));
    EXPECT_NO_THROW(s.enable_dpi_awareness());
    EXPECT_THROW(s.open_with_default(""), Error);
    EXPECT_THROW(s.open_with_default("C:\\no\\such\\file.velmar-nothing"), Error);
}

}  // namespace
}  // namespace velmar::platform
