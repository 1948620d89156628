// Velmar recording a program of its own (target_app.cpp) on the real Windows backend:
// the capture worker as the main window drives it, a real click sent through
// SendInput to the low-level mouse hook, then the report. Checked from the files the
// recording writes: frames that show the target, action lines that name its button,
// click marks where the button is, a PDF with its fonts embedded. A maximized target
// and one past the screen's left edge are recorded in change mode, where a click on
// the check box must make a step.
//
// The target and this test must share one desktop (scripts/test-win32 gives Wine's
// prefix one default desktop for every process). Windows and Wine keep desktops apart:
// EnumWindows lists the caller's desktop only, low-level hooks and the foreground
// window belong to one desktop, and a grab of a virtual desktop reads its own X window.
// A target on another desktop would be missing from the sources, black in the frames,
// and its clicks would never reach the hook.
#include "velmar/actions/action_tracker.h"
#include "velmar/recording/change_detector.h"
#include "velmar/worker/capture_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

using namespace velmar;

namespace {

struct Source {
    const char* name;
    SourceKind kind;  // screen (id: monitor index, 0 for all) or window
    qint64 monitor = 0;
    bool hide_desktop = false;
    const char* placement = "";  // the target's argument (target_app.cpp)
    CaptureTrigger trigger = CaptureTrigger::action;
};

const Source SOURCES[] = {
    {"AllMonitors", SourceKind::screen, 0, false},
    {"OneMonitor", SourceKind::screen, 1, false},
    {"ApplicationWindows", SourceKind::window},
    {"HideDesktop", SourceKind::screen, 0, true},
    // Windows that reach past the screen's edges, whose pictures Wine takes from the
    // screen. In change mode a frame of one colour would never make a step.
    {"MaximizedApplicationWindow", SourceKind::window, 0, false, "maximized", CaptureTrigger::change},
    {"ApplicationWindowPastTheLeftEdge", SourceKind::window, 0, false, "left-edge", CaptureTrigger::change},
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

// How long the test waits for the target or the recording: generous, for a busy machine.
constexpr int wait_ms = 20000;

// True when every pixel of the square of `radius` around `at` lies in the image and is white.
bool white_around(const QImage& image, QPoint at, int radius) {
    for (int y = at.y() - radius; y <= at.y() + radius; ++y) {
        for (int x = at.x() - radius; x <= at.x() + radius; ++x) {
            if (!image.rect().contains(x, y) || (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) return false;
        }
    }
    return true;
}

// The virtual screen as it shows now, and the screen position of its top-left pixel.
std::pair<QImage, QPoint> screen_shot() {
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    QImage image(width, height, QImage::Format_RGB32);
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
    ::SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    if (::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), image.bits(), &info, DIB_RGB_COLORS) != height)
        image.fill(Qt::black);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return {image, QPoint(left, top)};
}

// The top-level window of class VelmarTestTarget that process `pid` shows.
HWND target_window(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    ::EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(h, &owner);
            wchar_t cls[32] = {};
            ::GetClassNameW(h, cls, 32);
            if (owner != s->pid || std::wstring(cls) != L"VelmarTestTarget" || !::IsWindowVisible(h)) return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A target of each test's own, started and placed as the test asks; closed at the end.
class WithTarget : public ::testing::Test {
protected:
    // `change`: the control is the check box (change mode clicks its square, whose tick
    // is then the change), else the button (action mode clicks it).
    void start_target(const char* placement, bool change) {
        const std::wstring exe =
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/velmar_test_target.exe").toStdWString();
        std::wstring command = L"\"" + exe + L"\" " + QString(placement).toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &target));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                window = target_window(target.dwProcessId);
                control = window ? ::FindWindowExW(window, nullptr, L"Button", change ? L"Enable logging" : L"Apply")
                                 : nullptr;
                return control != nullptr;
            },
            wait_ms))
            << "no target window";
        // The target in its place, in front and painted: the screen shows the control and
        // the white client area below it.
        bool front = false, white_below = false, control_painted = false;
        const bool ready = QTest::qWaitFor(
            [&] {
                RECT r;
                if (!::GetWindowRect(control, &r)) return false;
                click = change ? QPoint(r.left + 6, (r.top + r.bottom) / 2)
                               : QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                below = QPoint(click.x(), click.y() + (r.bottom - r.top) / 2 + 12);
                ::SetForegroundWindow(window);
                front = ::GetForegroundWindow() == window;
                const auto [shot, origin] = screen_shot();
                white_below = white_around(shot, below - origin, 4);
                control_painted = !white_around(shot, click - origin, 12);
                return front && white_below && control_painted;
            },
            wait_ms);
        ASSERT_TRUE(ready) << "the target: in front " << front << ", white below the control " << white_below
                           << ", control painted " << control_painted;
    }

    void TearDown() override {
        if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
        if (target.hProcess) {
            if (::WaitForSingleObject(target.hProcess, 10000) != WAIT_OBJECT_0) {
                ::TerminateProcess(target.hProcess, 1);
                ::WaitForSingleObject(target.hProcess, 10000);
            }
            ::CloseHandle(target.hProcess);
            ::CloseHandle(target.hThread);
        }
    }

    PROCESS_INFORMATION target{};
    HWND window = nullptr;
    HWND control = nullptr;  // the control the test clicks
    QPoint click;            // where, on the screen
    QPoint below;            // a point of the white client area below it

    QTemporaryDir tmp;
    CaptureWorker w;
    QSignalSpy started{&w, &CaptureWorker::sessionStarted};
    QSignalSpy steps{&w, &CaptureWorker::stepsChanged};
    QSignalSpy review{&w, &CaptureWorker::reviewReady};
    QSignalSpy finished{&w, &CaptureWorker::sessionFinished};
};

class Recording : public WithTarget, public ::testing::WithParamInterface<Source> {
protected:
    void SetUp() override { start_target(GetParam().placement, GetParam().trigger == CaptureTrigger::change); }

    Settings settings(const Source& source) const {
        Settings s;
        s.out_dir = tmp.filePath("sessions");
        s.tick_seconds = 3600;  // every frame is the test's own tick
        s.capture_trigger = source.trigger;
        s.min_changed_pixels = SENSITIVITY_LEVELS.front().min_changed_pixels;  // a check box's tick
        s.detect_actions = true;
        s.hide_desktop = source.hide_desktop;
        return s;
    }
};

// A real left click at a screen point: the mouse moves there, then presses and releases.
void click_at(QPoint p) {
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT inputs[3]{};
    for (INPUT& in : inputs) in.type = INPUT_MOUSE;
    inputs[0].mi.dx = static_cast<LONG>(((p.x() - left) * 65535LL + width / 2) / (width - 1));
    inputs[0].mi.dy = static_cast<LONG>(((p.y() - top) * 65535LL + height / 2) / (height - 1));
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(::SendInput(3, inputs, sizeof(INPUT)), 3u);
}

TEST_P(Recording, FramesActionsMarksAndReportOfAClickedButton) {
    const Source& source = GetParam();
    const bool change = source.trigger == CaptureTrigger::change;
    const qint64 id = source.kind == SourceKind::window ? static_cast<qint64>(reinterpret_cast<std::uintptr_t>(window))
                                                        : source.monitor;
    w.start_session(SessionMeta{{"object", "Well 7"}}, source.kind, id, settings(source));
    ASSERT_EQ(started.size(), 1);
    ASSERT_EQ(started.last(), (QVariantList{true, QString()}));
    ASSERT_NE(w.tracker(), nullptr);

    click_at(click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.tracker()->pending() >= 1; }, wait_ms)) << "the click never came";
    if (change) {
        // The check box shows its tick once the target has handled the click: ticks until
        // one sees it.
        const bool saved = QTest::qWaitFor(
            [&] {
                w.tick();
                return !steps.isEmpty() && steps.last().at(0).toInt() >= 2;
            },
            wait_ms);
        ASSERT_TRUE(saved) << "no step after the click; the last tick: "
                           << (steps.isEmpty() ? std::string("none") : steps.last().at(1).toString().toStdString());
    } else {
        w.tick();  // an operator action: this frame is kept
    }
    w.stop_session();
    ASSERT_EQ(review.size(), 1);
    const Session& session = *w.pending();
    ASSERT_EQ(session.steps.size(), 2u) << "the first frame and the " << (change ? "change's" : "action's");
    EXPECT_EQ(session.steps.back().reason, change ? "change" : "action");
    // The click belongs to the action's own step, or in change mode to the step before the change.
    const Step& step = change ? session.steps.front() : session.steps.back();

    // The action line names the control from its window text.
    ASSERT_EQ(step.actions.size(), 1);
    EXPECT_TRUE(step.actions[0].contains(change ? "\"Enable logging\"" : "\"Apply\"")) << step.actions[0].toStdString();

    // The click mark lies where the click was, in the frame's own pixels.
    ASSERT_EQ(step.clicks.size(), 1);
    EXPECT_EQ(step.clicks[0] + step.origin, click);

    // Every frame shows the target, not a black hole: its white client area below the
    // control, and the control painted (its face and caption, or the check box's square).
    std::vector<QImage> frames;
    for (const Step& s : session.steps) {
        frames.emplace_back(session.frame_path(s));
        const QImage& frame = frames.back();
        ASSERT_FALSE(frame.isNull()) << s.index;
        EXPECT_TRUE(white_around(frame, below - s.origin, 4)) << s.index;
        EXPECT_FALSE(white_around(frame, click - s.origin, 12)) << s.index;
    }
    if (change) {
        // What changed is the check box's square, ticked by the click.
        const auto square = [&](std::size_t i) {
            return frames[i].copy(QRect(click - session.steps[i].origin - QPoint(5, 5), QSize(11, 11)));
        };
        EXPECT_NE(square(0), square(1));
    }

    QList<StepEdit> selection;
    for (const Step& s : session.steps) selection.append(StepEdit{s.index, QString(), s.actions});
    w.generate_report(selection);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.last().at(2).toString(), QString()) << "report error";
    const QString pdf = finished.last().at(0).toString();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << pdf.toStdString();
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    // Every font of the report travels inside it (a TrueType subset each).
    EXPECT_GE(bytes.count("/FontFile2"), 2);
    EXPECT_EQ(bytes.count("/FontFile2"), bytes.count("/Type /FontDescriptor"));
}

INSTANTIATE_TEST_SUITE_P(Sources, Recording, ::testing::ValuesIn(SOURCES),
                         [](const auto& source) { return std::string(source.param.name); });

// A window of this process, Velmar's own to the worker, in front of everything: one
// colour, as a status line that changes after every step.
class OwnWindow {
public:
    explicit OwnWindow(const RECT& at) : rect_(at) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VelmarOwnWindowStandIn";
        ::RegisterClassW(&wc);  // fails harmlessly when a test before registered it
        hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, wc.lpszClassName, L"Velmar", WS_POPUP, at.left,
                                  at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr, wc.hInstance,
                                  nullptr);
    }
    ~OwnWindow() {
        if (hwnd_) ::DestroyWindow(hwnd_);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    bool valid() const { return hwnd_ != nullptr; }
    QPoint centre() const { return {(rect_.left + rect_.right) / 2, (rect_.top + rect_.bottom) / 2}; }
    // Paints the window in `rgb` and waits until the screen shows it.
    bool show(QRgb rgb) {
        colour = RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
        ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
        ::InvalidateRect(hwnd_, nullptr, TRUE);
        ::UpdateWindow(hwnd_);
        return QTest::qWaitFor(
            [&] {
                const auto [shot, origin] = screen_shot();
                return (shot.pixel(centre() - origin) & 0xFFFFFF) == (rgb & 0xFFFFFF);
            },
            wait_ms);
    }

private:
    static inline COLORREF colour = 0;
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        if (msg == WM_ERASEBKGND) return 1;
        if (msg == WM_PAINT) {
            PAINTSTRUCT paint;
            const HDC dc = ::BeginPaint(hwnd, &paint);
            const HBRUSH brush = ::CreateSolidBrush(colour);
            RECT client;
            ::GetClientRect(hwnd, &client);
            ::FillRect(dc, &client, brush);
            ::DeleteObject(brush);
            ::EndPaint(hwnd, &paint);
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    RECT rect_;
    HWND hwnd_ = nullptr;
};

class BehindVelmar : public WithTarget {
protected:
    void SetUp() override { start_target("maximized", true); }
};

// Under Wine a program's picture is copied from the screen (PrintWindow of another
// process paints nothing), which shows Velmar's window over it. With the default
// settings, and with the program as the source, Velmar's window changing over a
// maximized program makes no step while nobody touches anything.
TEST_F(BehindVelmar, VelmarsOwnWindowChangingMakesNoStepWithoutInput) {
    OwnWindow velmar({300, 200, 700, 460});
    ASSERT_TRUE(velmar.valid());
    const QRgb colours[] = {qRgb(30, 60, 90), qRgb(200, 120, 40)};
    ASSERT_TRUE(velmar.show(colours[0])) << "the window never showed";
    const struct {
        const char* name;
        SourceKind kind;
    } sources[] = {{"the default settings: all monitors, desktop hidden", SourceKind::screen},
                   {"the program's windows", SourceKind::window}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        Settings s;
        s.out_dir = tmp.filePath("sessions");
        s.tick_seconds = 3600;  // every frame is the test's own tick
        const qint64 id = source.kind == SourceKind::window
                              ? static_cast<qint64>(reinterpret_cast<std::uintptr_t>(window))
                              : 0;
        started.clear();
        w.start_session(SessionMeta{{"object", "Well 7"}}, source.kind, id, s);
        ASSERT_EQ(started.size(), 1);
        ASSERT_EQ(started.last(), (QVariantList{true, QString()}));
        ASSERT_EQ(w.session()->steps.size(), 1u);
        // The program's picture came from the screen: the first frame shows Velmar's window.
        const Step& first = w.session()->steps.front();
        const QImage frame(w.session()->frame_path(first));
        ASSERT_TRUE(frame.rect().contains(velmar.centre() - first.origin));
        EXPECT_EQ(frame.pixel(velmar.centre() - first.origin) & 0xFFFFFF, colours[0] & 0xFFFFFF);

        for (int tick = 1; tick <= 6; ++tick) {
            ASSERT_TRUE(velmar.show(colours[tick % 2])) << "the window never showed its colour";
            w.tick();
            ASSERT_FALSE(steps.isEmpty());
            EXPECT_EQ(steps.last().at(0).toInt(), 1)
                << "tick " << tick << ": " << steps.last().at(1).toString().toStdString();
        }
        EXPECT_EQ(w.session()->steps.size(), 1u);
        w.stop_session();
        w.discard_report();
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_worker_types();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
