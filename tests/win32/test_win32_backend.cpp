// The Windows backend against real windows this test makes itself. Under Wine, the
// known gaps (no UI Automation class, DwmGetWindowAttribute answering E_NOTIMPL) are
// checked to take their fallbacks.
#include "platform/empty_backend.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_gdi.h"
#include "platform/win32/win32_hook.h"

#include <gtest/gtest.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>

// The largest single allocation since it was last reset: shows that a call refused
// something without allocating for it first.
namespace {
std::atomic<std::size_t> largest_allocation{0};
}

void* operator new(std::size_t n) {
    std::size_t seen = largest_allocation.load();
    while (n > seen && !largest_allocation.compare_exchange_weak(seen, n)) {}
    if (void* p = ::HeapAlloc(::GetProcessHeap(), 0, n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p != nullptr) ::HeapFree(::GetProcessHeap(), 0, p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace velmar::platform {
namespace {

constexpr COLORREF window_colour = RGB(200, 40, 120);
constexpr COLORREF helper_colour = RGB(30, 160, 90);  // the helper program's windows
const wchar_t* const test_class = L"VelmarTestWindow";

bool on_wine() { return win32::system_function(L"ntdll.dll", "wine_get_version") != nullptr; }

void pump_messages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// How long a test waits for another process or for the system: generous, so that a
// busy machine does not fail it.
constexpr std::chrono::seconds wait_bound{15};

// Pumps this thread's messages until `done` holds or wait_bound passes.
bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + wait_bound;
    while (std::chrono::steady_clock::now() < deadline) {
        pump_messages();
        if (done()) return true;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    pump_messages();
    return done();
}

// Windows of the test class paint window_colour, or the colour + 1 kept in their user data.
LRESULT CALLBACK test_window_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_ERASEBKGND) {
        RECT r;
        ::GetClientRect(hwnd, &r);
        const LONG_PTR own = ::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
        HBRUSH brush = ::CreateSolidBrush(own != 0 ? static_cast<COLORREF>(own - 1) : window_colour);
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

// What a window with answering_proc says to the text messages.
struct TextAnswers {
    std::wstring text;             // copied by WM_GETTEXT, as far as the buffer allows
    DWORD_PTR claimed_length = 0;  // answered to WM_GETTEXTLENGTH
    WPARAM largest_buffer = 0;     // the largest WM_GETTEXT buffer it was handed
};

LRESULT CALLBACK answering_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* answers = reinterpret_cast<TextAnswers*>(::GetPropW(hwnd, L"VelmarAnswers"));
    if (answers != nullptr && message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(answers->claimed_length);
    if (answers != nullptr && message == WM_GETTEXT) {
        answers->largest_buffer = std::max(answers->largest_buffer, w);
        if (w == 0) return 0;
        const std::size_t n = std::min<std::size_t>(answers->text.size(), w - 1);
        auto* out = reinterpret_cast<wchar_t*>(l);
        std::copy_n(answers->text.data(), n, out);
        out[n] = L'\0';
        return static_cast<LRESULT>(n);
    }
    return test_window_proc(hwnd, message, w, l);
}

// Makes the window answer the text messages from `answers` (which must outlive it).
void answer_text(HWND hwnd, TextAnswers* answers) {
    ::SetPropW(hwnd, L"VelmarAnswers", answers);
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(answering_proc));
}

std::wstring module_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring helper_path() { return module_folder() + L"\\velmar_win32_helper.exe"; }

// A fresh folder under the temporary folder, removed with what it holds.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + L"velmar-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount64());
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() {
        WIN32_FIND_DATAW found;
        HANDLE h = ::FindFirstFileW((path_ + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                ::DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
            } while (::FindNextFileW(h, &found));
            ::FindClose(h);
        }
        ::RemoveDirectoryW(path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

bool file_exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The processes this process started that are still there.
std::vector<DWORD> child_processes() {
    std::vector<DWORD> out;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == ::GetCurrentProcessId()) out.push_back(entry.th32ProcessID);
    ::CloseHandle(snapshot);
    return out;
}

// Ends a process this test started and waits for it.
void end_process(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return;
    ::TerminateProcess(process, 0);
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The helper program's window in a process of its own: another program's window, as
// far as the backend can tell.
class HelperWindow {
public:
    explicit HelperWindow(RECT r) {
        std::wstring command = L"\"" + helper_path() + L"\" window " + std::to_wstring(r.left) + L" " +
                               std::to_wstring(r.top) + L" " + std::to_wstring(r.right) + L" " +
                               std::to_wstring(r.bottom);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(helper_path().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process_)) {
            failure_ = "cannot start the helper: error " + std::to_string(::GetLastError());
            return;
        }
        ::CloseHandle(process_.hThread);
        ::WaitForInputIdle(process_.hProcess, 10000);
        if (!pump_until([&] {
                hwnd_ = find();
                return hwnd_ != nullptr && ::IsWindowVisible(hwnd_);
            })) {
            DWORD code = 0;
            ::GetExitCodeProcess(process_.hProcess, &code);
            failure_ = "no helper window; the helper's exit code: " + std::to_string(code);
        }
    }
    ~HelperWindow() {
        if (process_.hProcess == nullptr) return;
        if (hwnd_ != nullptr) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        const auto bound = static_cast<DWORD>(std::chrono::milliseconds(wait_bound).count());
        if (::WaitForSingleObject(process_.hProcess, bound) != WAIT_OBJECT_0) {
            ::TerminateProcess(process_.hProcess, 0);
            ::WaitForSingleObject(process_.hProcess, bound);
        }
        ::CloseHandle(process_.hProcess);
    }
    HelperWindow(const HelperWindow&) = delete;
    HelperWindow& operator=(const HelperWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Why there is no window.
    const std::string& failure() const { return failure_; }
    HWND edit() const { return hwnd_ == nullptr ? nullptr : ::FindWindowExW(hwnd_, nullptr, L"Edit", nullptr); }

private:
    HWND find() const {
        struct Search {
            DWORD pid;
            HWND found;
        } search{process_.dwProcessId, nullptr};
        ::EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD pid = 0;
                ::GetWindowThreadProcessId(h, &pid);
                wchar_t cls[64] = {};
                ::GetClassNameW(h, cls, 64);
                if (pid != s->pid || std::wstring(cls) != L"VelmarHelperWindow") return TRUE;
                s->found = h;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    PROCESS_INFORMATION process_{};
    HWND hwnd_ = nullptr;
    std::string failure_;
};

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
    // By message, at most 511 units arrive (see TextByMessageStopsAt511Units).
    EXPECT_EQ(w.send_get_text(win32::from_hwnd(popup), 200), win32::narrow(long_title.substr(0, 511)));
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

// What the backend reports while this lives (from any thread).
class CollectedReports {
public:
    CollectedReports() {
        set_report_sink([this](ReportLevel level, const std::string& text) {
            std::lock_guard lock(m_);
            texts_.emplace_back(level, text);
        });
    }
    ~CollectedReports() { set_report_sink({}); }
    // How many reports at `level` contain `part`.
    int count(ReportLevel level, const std::string& part) {
        std::lock_guard lock(m_);
        return static_cast<int>(std::count_if(texts_.begin(), texts_.end(), [&](const auto& r) {
            return r.first == level && r.second.find(part) != std::string::npos;
        }));
    }

private:
    std::mutex m_;
    std::vector<std::pair<ReportLevel, std::string>> texts_;
};

TEST_F(Win32Backend, AHookTheSystemRemovedIsInstalledAgain) {
    CollectedReports reports;
    std::mutex m;
    std::vector<MouseEvent> seen;
    auto hook = backend_.hooks->install_mouse_hook([&](const MouseEvent& e) {
        std::lock_guard lock(m);
        seen.push_back(e);
    });
    // As Windows drops a hook that overran its time: gone without a word, its thread running on.
    ASSERT_TRUE(::UnhookWindowsHookEx(dynamic_cast<win32::Win32MouseHook&>(*hook).state().hook.load()));
    const Point c = client_centre();
    ASSERT_TRUE(::SetCursorPos(c.x, c.y));
    INPUT input{};
    input.type = INPUT_MOUSE;
    const auto send = [&](DWORD flags) {
        input.mi.dwFlags = flags;
        return ::SendInput(1, &input, sizeof(INPUT));
    };
    // A press that no hook sees: the system's button state tells.
    ASSERT_EQ(send(MOUSEEVENTF_LEFTDOWN), 1u);
    EXPECT_TRUE(pump_until([&] { return hook->reinstalls() == 1; }));
    ASSERT_EQ(send(MOUSEEVENTF_LEFTUP), 1u);
    ASSERT_EQ(send(MOUSEEVENTF_RIGHTDOWN), 1u);
    ASSERT_EQ(send(MOUSEEVENTF_RIGHTUP), 1u);
    EXPECT_TRUE(pump_until([&] {
        std::lock_guard lock(m);
        return seen.size() >= 3;
    }));
    hook->stop();
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 3u);  // the lost press never arrives
    EXPECT_EQ(seen[0].button, MouseButton::left);
    EXPECT_FALSE(seen[0].pressed);
    EXPECT_EQ(seen[1].button, MouseButton::right);
    EXPECT_TRUE(seen[1].pressed);
    EXPECT_EQ(hook->reinstalls(), 1);
    EXPECT_EQ(reports.count(ReportLevel::warning, "installed again"), 1);
}

TEST_F(Win32Backend, AThrowingCallbackDoesNotEndTheHook) {
    CollectedReports reports;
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
    hook.reset();                                                // stops it
    EXPECT_EQ(reports.count(ReportLevel::warning, "threw"), 1);  // once, not once per click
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

TEST_F(Win32Backend, TextByMessageStopsAt511Units) {
    WindowApi& w = *backend_.windows;
    HWND h = open_window(L"stored", WS_POPUP | WS_VISIBLE, 0, {10, 10, 60, 60});
    ASSERT_NE(h, nullptr);
    TextAnswers answers;
    answer_text(h, &answers);
    struct Case {
        const char* what;
        std::wstring text;
        DWORD_PTR claimed_length;
        std::wstring expected;
    };
    const std::wstring pair = L"\U0001F600";  // one character, two UTF-16 units
    const Case cases[] = {
        {"a length no text has", L"short", 0x7FFFFFFF, L"short"},
        {"a 1000-unit text", std::wstring(1000, L'a'), 1000, std::wstring(511, L'a')},
        {"a pair cut at the cap", std::wstring(510, L'b') + pair + L"c", 513, std::wstring(510, L'b')},
        {"a pair just inside", std::wstring(509, L'd') + pair + L"e", 512, std::wstring(509, L'd') + pair},
        {"a shorter length than the text", L"hello world", 5, L"hello"},
    };
    for (const auto& c : cases) {
        answers.text = c.text;
        answers.claimed_length = c.claimed_length;
        answers.largest_buffer = 0;
        EXPECT_EQ(w.send_get_text(win32::from_hwnd(h), 200), win32::narrow(c.expected)) << c.what;
        EXPECT_LE(answers.largest_buffer, 512u) << c.what;
    }
    ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(test_window_proc));
}

TEST_F(Win32Backend, TitlesOfOtherThreadsWindowsAreReadWithoutAMessage) {
    // The window's own thread answers WM_GETTEXT with another text than its stored title:
    // a title read that sends the message would get that text (and would wait for the
    // thread, which may itself wait for the reader).
    TextAnswers answers{L"by message", 10, 0};
    std::promise<HWND> made;
    std::atomic<DWORD> thread_id{0};
    std::thread owner([&] {
        thread_id = ::GetCurrentThreadId();
        HWND h = ::CreateWindowExW(0, test_class, L"stored title", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
        if (h != nullptr) answer_text(h, &answers);
        made.set_value(h);
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
        if (h != nullptr) ::DestroyWindow(h);
    });
    const HWND other = made.get_future().get();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(backend_.windows->get_window_text(win32::from_hwnd(other)), "stored title");
    EXPECT_EQ(answers.largest_buffer, 0u);  // no WM_GETTEXT reached it
    ::PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    owner.join();

    // On the window's own thread the title is what the window answers, as GetWindowTextW gives it.
    answer_text(hwnd_, &answers);
    EXPECT_EQ(backend_.windows->get_window_text(hwnd()), "by message");
    ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(test_window_proc));
}

TEST_F(Win32Backend, PrintWindowOfAnotherProcessShowsItsPixels) {
    HelperWindow helper({500, 100, 800, 300});
    ASSERT_NE(helper.hwnd(), nullptr) << helper.failure();
    const Hwnd h = win32::from_hwnd(helper.hwnd());
    RECT client;
    ::GetClientRect(helper.hwnd(), &client);
    POINT centre{(client.left + client.right) / 2, (client.top + client.bottom) / 2};
    ::ClientToScreen(helper.hwnd(), &centre);
    auto session = backend_.displays->open_grab_session();
    ASSERT_TRUE(pump_until([&] {
        return has_colour(session->grab({centre.x, centre.y, centre.x + 1, centre.y + 1}), 0, 0, helper_colour);
    }));
    const Rect r = *backend_.windows->get_window_rect(h);
    const auto px = backend_.pictures->print_window(h, r.width(), r.height(), 2);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, r.width());
    EXPECT_EQ(px->height, r.height());
    EXPECT_TRUE(has_colour(*px, centre.x - r.left, centre.y - r.top, helper_colour));
}

// The virtual screen's rectangle.
RECT virtual_screen() {
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    return {left, top, left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN), top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

TEST_F(Win32Backend, PrintWindowOfAnotherProcessPastTheScreensEdgeShowsItsPartOnScreen) {
    // Under Wine such a window is copied from the screen, which has nothing of it past
    // its edge: that part of the picture is white, the part on the screen its pixels.
    const RECT screen = virtual_screen();
    const struct {
        const char* what;
        RECT rect;
    } cases[] = {
        {"maximized", {screen.left - 4, screen.top - 4, screen.right + 4, screen.bottom + 4}},
        {"across the left edge", {screen.left - 150, 400, screen.left + 150, 600}},
        {"across the bottom right corner",
         {screen.right - 150, screen.bottom - 100, screen.right + 150, screen.bottom + 100}},
    };
    for (const auto& c : cases) {
        HelperWindow helper(c.rect);
        ASSERT_NE(helper.hwnd(), nullptr) << c.what << ": " << helper.failure();
        const Hwnd h = win32::from_hwnd(helper.hwnd());
        const Rect r = *backend_.windows->get_window_rect(h);
        // A point of the client area near the corner of its part on the screen (away from the edit).
        RECT client;
        ::GetClientRect(helper.hwnd(), &client);
        ::MapWindowPoints(helper.hwnd(), nullptr, reinterpret_cast<POINT*>(&client), 2);
        RECT shown;
        ASSERT_TRUE(::IntersectRect(&shown, &client, &screen)) << c.what;
        const POINT inside{shown.right - 5, shown.bottom - 5};
        auto session = backend_.displays->open_grab_session();
        ASSERT_TRUE(pump_until([&] {
            return has_colour(session->grab({inside.x, inside.y, inside.x + 1, inside.y + 1}), 0, 0, helper_colour);
        })) << c.what;
        const auto px = backend_.pictures->print_window(h, r.width(), r.height(), 2);
        ASSERT_TRUE(px) << c.what;
        EXPECT_EQ(px->width, r.width());
        EXPECT_EQ(px->height, r.height());
        EXPECT_TRUE(has_colour(*px, inside.x - r.left, inside.y - r.top, helper_colour)) << c.what;
        if (on_wine()) {
            for (const POINT corner : {POINT{r.left, r.top}, POINT{r.right - 1, r.top}, POINT{r.left, r.bottom - 1},
                                       POINT{r.right - 1, r.bottom - 1}})
                if (!::PtInRect(&screen, corner)) {
                    EXPECT_TRUE(has_colour(*px, corner.x - r.left, corner.y - r.top, RGB(255, 255, 255))) << c.what;
                }
        }
    }
}

TEST_F(Win32Backend, AScreenCopyOfOneColourIsNoPicture) {
    if (!on_wine()) GTEST_SKIP() << "PrintWindow paints other programs' windows here: no copy is taken";
    const RECT screen = virtual_screen();
    {
        HelperWindow off({screen.left - 400, 100, screen.left - 100, 300});
        ASSERT_NE(off.hwnd(), nullptr) << off.failure();
        EXPECT_FALSE(backend_.pictures->print_window(win32::from_hwnd(off.hwnd()), 300, 200, 2)) << "off the screen";
    }
    // A window of this process in one colour over the whole of the other's: the copy
    // shows that colour only.
    HelperWindow covered({500, 400, 800, 600});
    ASSERT_NE(covered.hwnd(), nullptr) << covered.failure();
    const COLORREF cover_colour = RGB(10, 20, 30);
    HWND cover = open_window(L"", WS_POPUP, WS_EX_TOPMOST, {490, 390, 810, 610});
    ASSERT_NE(cover, nullptr);
    ::SetWindowLongPtrW(cover, GWLP_USERDATA, static_cast<LONG_PTR>(cover_colour) + 1);
    ::InvalidateRect(cover, nullptr, TRUE);
    auto session = backend_.displays->open_grab_session();
    const Hwnd h = win32::from_hwnd(covered.hwnd());
    // The other program may still come to the front as it finishes showing its window:
    // the cover is raised again until the screen shows it over the whole window.
    bool shown = false;
    std::optional<Pixels> px;
    EXPECT_TRUE(pump_until([&] {
        ::SetWindowPos(cover, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        const Pixels screen_part = session->grab({500, 400, 800, 600});
        shown = has_colour(screen_part, 0, 0, cover_colour) && has_colour(screen_part, 299, 199, cover_colour);
        if (shown) px = backend_.pictures->print_window(h, 300, 200, 2);
        return shown && !px;
    })) << "the cover shown over the window: "
        << shown << "; a picture of "
        << (px ? std::to_string(px->width) + "x" + std::to_string(px->height) : std::string("none"));
}

TEST_F(Win32Backend, PrintWindowOfAWhiteWindowStaysItsOwnPicture) {
    // A window that paints itself all white is no window that painted nothing: its
    // picture is not taken from the screen, where the test window covers part of it.
    HWND white = open_window(L"", WS_POPUP, 0, {350, 250, 450, 350});
    ASSERT_NE(white, nullptr);
    ::SetWindowLongPtrW(white, GWLP_USERDATA, static_cast<LONG_PTR>(RGB(255, 255, 255)) + 1);
    ::SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::InvalidateRect(white, nullptr, TRUE);
    ::UpdateWindow(white);
    pump_messages();
    const auto px = backend_.pictures->print_window(win32::from_hwnd(white), 100, 100, 2);
    ASSERT_TRUE(px);
    EXPECT_TRUE(has_colour(*px, 10, 10, RGB(255, 255, 255)));  // under the test window on screen
    EXPECT_TRUE(has_colour(*px, 90, 90, RGB(255, 255, 255)));
}

TEST_F(Win32Backend, ThePasswordEditOfAnotherProgramShowsItsStyle) {
    // Click labelling never reads a password edit's text; it knows one by its class and
    // ES_PASSWORD, which must come through for another program's control.
    HelperWindow helper({500, 350, 800, 550});
    ASSERT_NE(helper.edit(), nullptr) << helper.failure();
    WindowApi& w = *backend_.windows;
    const Hwnd edit = win32::from_hwnd(helper.edit());
    EXPECT_EQ(w.get_class_name(edit), "Edit");
    EXPECT_NE(w.get_window_long(edit, GWL_STYLE) & ES_PASSWORD, 0);
    // The message itself hands the text out under Wine: the style test is what keeps it out.
    if (on_wine()) {
        EXPECT_EQ(w.send_get_text(edit, 200), "hunter2");
    }
}

TEST_F(Win32Backend, TheBareDesktopIsNoWindowUnderAClick) {
    const HWND desktop = ::GetDesktopWindow();
    wchar_t cls[16] = {};
    ::GetClassNameW(desktop, cls, 16);
    EXPECT_EQ(std::wstring(cls), L"#32769");
    // A point where nothing but the desktop lies.
    std::optional<Point> bare;
    const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    for (int y = height - 5; y > 0 && !bare; y -= 50)
        for (int x = width - 5; x > 0 && !bare; x -= 50)
            if (::WindowFromPoint(POINT{x, y}) == desktop) bare = Point{x, y};
    if (!bare) GTEST_SKIP() << "the shell covers the whole desktop here";
    EXPECT_EQ(backend_.windows->window_from_point(*bare), 0u);
    EXPECT_EQ(backend_.windows->window_from_point(client_centre()), hwnd());
}

TEST_F(Win32Backend, OversizedIconsAreRefusedBeforeAnythingIsAllocated) {
    IconApi& icons = *backend_.icons;
    struct Case {
        int size;
        bool read;
    };
    // Monochrome icons: their stacked mask is twice as high as the icon.
    const Case cases[] = {{1024, true}, {1025, false}, {16384, false}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> and_bits(static_cast<std::size_t>(c.size) * c.size / 8, 0xFF);
        std::vector<std::uint8_t> xor_bits(and_bits.size(), 0x00);
        HICON icon = ::CreateIcon(::GetModuleHandleW(nullptr), c.size, c.size, 1, 1, and_bits.data(), xor_bits.data());
        ASSERT_NE(icon, nullptr) << c.size;
        and_bits = {};
        xor_bits = {};
        largest_allocation = 0;
        const auto bitmaps = icons.icon_bitmaps(win32::from_hicon(icon));
        const std::size_t largest = largest_allocation;
        icons.destroy_icon(win32::from_hicon(icon));
        EXPECT_EQ(bitmaps.has_value(), c.read) << c.size;
        if (!c.read) {
            EXPECT_LT(largest, std::size_t(1) << 20) << c.size;
        }
        if (bitmaps) {
            EXPECT_EQ(bitmaps->mask_height, 2 * c.size);
        }
    }
}

// How far the process's working set grows above its size at the start while `call`
// runs, as a thread that keeps looking at it sees. A peak would not do: making a large
// icon under Wine passes through a higher one.
std::size_t working_set_growth_during(const std::function<void()>& call) {
    const auto working_set = [] {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize
                                                                                         : std::size_t{0};
    };
    const std::size_t start = working_set();
    std::atomic<std::size_t> largest{start};
    const auto look = [&] {
        const std::size_t now = working_set();
        std::size_t seen = largest.load();
        while (now > seen && !largest.compare_exchange_weak(seen, now)) {}
    };
    std::atomic<bool> looking{false};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        looking = true;
        while (!done) look();
    });
    while (!looking) std::this_thread::yield();
    call();
    look();
    done = true;
    watcher.join();
    return largest - start;
}

TEST_F(Win32Backend, AnOversizedColourIconIsRefusedWithoutCopiesOfIt) {
    // 8192 x 8192 pixels: 256 MiB of colour, which GetIconInfo would copy in full (the
    // C++ allocations above see none of it: the process's own memory does, under Wine,
    // where bitmaps live in the process; Windows keeps them in the kernel).
    constexpr int size = 8192;
    BITMAPINFO info = win32::top_down_32(size, size);
    void* bits = nullptr;
    HBITMAP colour = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(colour, nullptr);
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = colour;
    ii.hbmMask = mask;
    HICON icon = ::CreateIconIndirect(&ii);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    ASSERT_NE(icon, nullptr);
    std::optional<IconBitmaps> bitmaps;
    const std::size_t grown = working_set_growth_during(
        [&] { bitmaps = backend_.icons->icon_bitmaps(win32::from_hicon(icon)); });
    backend_.icons->destroy_icon(win32::from_hicon(icon));
    EXPECT_FALSE(bitmaps);
    EXPECT_LT(grown, std::size_t(16) << 20) << grown / (1 << 20) << " MiB";
}

// The command line another process was started with, read from its process
// parameters; empty when it cannot be read.
std::wstring command_line_of(DWORD pid) {
    using QueryFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (query == nullptr || process == nullptr) return {};
    std::wstring out;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0 &&
        ::ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
        ::ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        out.resize(parameters.CommandLine.Length / sizeof(wchar_t));
        if (!::ReadProcessMemory(process, parameters.CommandLine.Buffer, out.data(), parameters.CommandLine.Length,
                                 nullptr))
            out.clear();
    }
    ::CloseHandle(process);
    return out;
}

// A program named explorer.exe beside Velmar or in the current directory is found
// first by a command line that names no program (and by a shell that starts explorer
// by its bare name): the file manager must come from the Windows folder whatever lies
// there, and it must be handed the path with backslashes (explorer opens another
// folder for one with forward slashes).
void expect_the_windows_explorer(IconApi& icons, const std::function<void(const std::string& forward_slashed)>& call,
                                 const std::wstring& path, const std::wstring& argument) {
    wchar_t windows[MAX_PATH];
    ASSERT_GT(::GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring real = std::wstring(windows) + L"\\explorer.exe";
    wchar_t system[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring system_explorer = std::wstring(system) + L"\\explorer.exe";
    std::string forward_slashed = win32::narrow(path);
    std::replace(forward_slashed.begin(), forward_slashed.end(), '\\', '/');

    const std::wstring current = path.substr(0, path.find_last_of(L'\\'));
    struct BackTo {
        wchar_t folder[MAX_PATH] = {};
        BackTo() { ::GetCurrentDirectoryW(MAX_PATH, folder); }
        ~BackTo() { ::SetCurrentDirectoryW(folder); }
    } back_to;
    ASSERT_TRUE(::SetCurrentDirectoryW(current.c_str()));
    for (const std::wstring& folder : {module_folder(), current}) {
        const std::wstring planted = folder + L"\\explorer.exe";
        // Whatever the test's outcome, nothing planted stays behind.
        struct Removed {
            std::wstring path;
            ~Removed() {
                ::DeleteFileW((path + L".ran").c_str());
                ::DeleteFileW(path.c_str());
            }
        } removed{planted};
        ASSERT_TRUE(::CopyFileW(helper_path().c_str(), planted.c_str(), FALSE)) << win32::narrow(folder);
        // Children from before (Wine starts its desktop's explorer from the first
        // program that shows a window) are not the file manager.
        const std::vector<DWORD> before = child_processes();
        EXPECT_NO_THROW(call(forward_slashed));
        // CreateProcessW has made the child by the time it returns.
        std::vector<DWORD> children = child_processes();
        std::erase_if(children,
                      [&](DWORD pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
        EXPECT_EQ(children.size(), 1u) << win32::narrow(folder);
        for (const DWORD pid : children) {
            // The child writes its own process parameters once it runs (under Wine well
            // after CreateProcessW returned): until then its command line reads empty, or
            // as nulls where the text is still to be copied.
            std::optional<std::string> image;
            std::wstring command;
            const bool read = pump_until([&] {
                image = icons.process_image_path(pid);
                command = command_line_of(pid);
                return image && !command.empty() && command.find(L'\0') == std::wstring::npos;
            });
            end_process(pid);
            ASSERT_TRUE(read) << win32::narrow(folder) << ": after " << wait_bound.count() << " s the child's image is "
                              << image.value_or("unreadable") << ", its command line \"" << win32::narrow(command)
                              << "\"";
            // Wine reports its built-in explorer from system32: within the Windows folder either way.
            const std::wstring started = win32::widen(*image);
            EXPECT_TRUE(same_path(started, real) || same_path(started, system_explorer)) << *image;
            EXPECT_NE(command.find(argument), std::wstring::npos) << win32::narrow(command);
        }
        EXPECT_FALSE(file_exists(planted + L".ran")) << win32::narrow(folder);
    }
}

TEST_F(Win32Backend, ShowInFolderNeverStartsAPlantedExplorer) {
    TempFolder current;
    const std::wstring file = current.path() + L"\\frame 1.png";
    HANDLE f = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    ::CloseHandle(f);
    expect_the_windows_explorer(
        *backend_.icons, [&](const std::string& path) { backend_.shell->show_in_file_manager(path); }, file,
        L" /select,\"" + file + L"\"");
}

TEST_F(Win32Backend, OpenFolderNeverStartsAPlantedExplorer) {
    TempFolder current;
    const std::wstring folder = current.path() + L"\\session 1";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    struct Removed {
        std::wstring path;
        ~Removed() { ::RemoveDirectoryW(path.c_str()); }
    } removed{folder};
    expect_the_windows_explorer(
        *backend_.icons, [&](const std::string& path) { backend_.shell->open_folder(path); }, folder,
        L" \"" + folder + L"\"");
}

TEST(Win32SystemFunctions, ComeFromTheSystemFolderWhateverIsLoadedUnderTheirName) {
    // A DLL of a system DLL's name loaded from elsewhere (as one planted beside the
    // program would be) must not answer for the system DLL.
    if (::GetModuleHandleW(L"dwmapi.dll") != nullptr)
        GTEST_SKIP() << "dwmapi.dll is loaded before the test can plant one";
    TempFolder folder;
    const std::wstring planted = folder.path() + L"\\dwmapi.dll";
    ASSERT_TRUE(::CopyFileW((module_folder() + L"\\velmar_win32_planted.dll").c_str(), planted.c_str(), FALSE));
    HMODULE planted_module = ::LoadLibraryW(planted.c_str());
    ASSERT_NE(planted_module, nullptr);
    ASSERT_EQ(::GetModuleHandleW(L"dwmapi.dll"), planted_module);

    const FARPROC fn = win32::system_function(L"dwmapi.dll", "DwmGetWindowAttribute");
    ASSERT_NE(fn, nullptr);
    HMODULE owner = nullptr;
    ASSERT_TRUE(
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(fn), &owner));
    EXPECT_NE(owner, planted_module);
    wchar_t owner_path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(owner, owner_path, MAX_PATH);
    wchar_t system[MAX_PATH];
    const UINT m = ::GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_TRUE(same_path(std::wstring(owner_path, n), std::wstring(system, m) + L"\\dwmapi.dll"))
        << win32::narrow(std::wstring(owner_path, n));
    ::FreeLibrary(planted_module);
}

}  // namespace
}  // namespace velmar::platform
