// Velmar recording a program of its own (target_app.cpp) on the real Windows backend:
// the capture worker as the main window drives it, a real click sent through
// SendInput to the low-level mouse hook, then the report. Checked from the files the
// recording writes: frames that show the target, action lines that name its button,
// click marks where the button is, a PDF with its fonts embedded.
//
// The target and this test must share one desktop (scripts/test-win32 gives Wine's
// prefix one default desktop for every process). Windows and Wine keep desktops apart:
// EnumWindows lists the caller's desktop only, low-level hooks and the foreground
// window belong to one desktop, and a grab of a virtual desktop reads its own X window.
// A target on another desktop would be missing from the sources, black in the frames,
// and its clicks would never reach the hook.
#include "velmar/actions/action_tracker.h"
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

using namespace velmar;

namespace {

struct Source {
    const char* name;
    SourceKind kind;  // screen (id: monitor index, 0 for all) or window
    qint64 monitor = 0;
    bool hide_desktop = false;
};

const Source SOURCES[] = {
    {"AllMonitors", SourceKind::screen, 0, false},
    {"OneMonitor", SourceKind::screen, 1, false},
    {"ApplicationWindows", SourceKind::window},
    {"HideDesktop", SourceKind::screen, 0, true},
};

class Recording : public ::testing::TestWithParam<Source> {
protected:
    static inline PROCESS_INFORMATION target{};
    static inline HWND window = nullptr;
    static inline HWND button = nullptr;

    static void SetUpTestSuite() {
        const std::wstring exe =
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/velmar_test_target.exe").toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(
            ::CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &target));
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                window = ::FindWindowW(L"VelmarTestTarget", nullptr);
                button = window ? ::FindWindowExW(window, nullptr, L"Button", L"Apply") : nullptr;
                return button != nullptr && ::IsWindowVisible(window);
            },
            20000));
    }

    static void TearDownTestSuite() {
        if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
        if (target.hProcess) {
            if (::WaitForSingleObject(target.hProcess, 10000) != WAIT_OBJECT_0) ::TerminateProcess(target.hProcess, 1);
            ::CloseHandle(target.hProcess);
            ::CloseHandle(target.hThread);
        }
    }

    QTemporaryDir tmp;
    CaptureWorker w;
    QSignalSpy started{&w, &CaptureWorker::sessionStarted};
    QSignalSpy review{&w, &CaptureWorker::reviewReady};
    QSignalSpy finished{&w, &CaptureWorker::sessionFinished};

    Settings settings(bool hide_desktop) const {
        Settings s;
        s.out_dir = tmp.filePath("sessions");
        s.tick_seconds = 3600;  // every frame is the test's own tick
        s.capture_trigger = CaptureTrigger::action;
        s.detect_actions = true;
        s.hide_desktop = hide_desktop;
        return s;
    }
};

// A real left click at a screen point: the mouse moves there, then presses and releases.
void click_at(POINT p) {
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT inputs[3]{};
    for (INPUT& in : inputs) in.type = INPUT_MOUSE;
    inputs[0].mi.dx = static_cast<LONG>(((p.x - left) * 65535LL + width / 2) / (width - 1));
    inputs[0].mi.dy = static_cast<LONG>(((p.y - top) * 65535LL + height / 2) / (height - 1));
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(::SendInput(3, inputs, sizeof(INPUT)), 3u);
}

// True when every pixel of the square of `radius` around `at` lies in the frame and is white.
bool white_around(const QImage& frame, QPoint at, int radius) {
    for (int y = at.y() - radius; y <= at.y() + radius; ++y) {
        for (int x = at.x() - radius; x <= at.x() + radius; ++x) {
            if (!frame.rect().contains(x, y) || (frame.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) return false;
        }
    }
    return true;
}

TEST_P(Recording, FramesActionsMarksAndReportOfAClickedButton) {
    const Source& source = GetParam();
    ASSERT_NE(window, nullptr);
    ::SetForegroundWindow(window);
    RECT r;
    ASSERT_TRUE(::GetWindowRect(button, &r));
    const POINT center{(r.left + r.right) / 2, (r.top + r.bottom) / 2};

    const qint64 id = source.kind == SourceKind::window ? static_cast<qint64>(reinterpret_cast<std::uintptr_t>(window))
                                                        : source.monitor;
    w.start_session(SessionMeta{{"object", "Well 7"}}, source.kind, id, settings(source.hide_desktop));
    ASSERT_EQ(started.size(), 1);
    ASSERT_EQ(started.last(), (QVariantList{true, QString()}));
    ASSERT_NE(w.tracker(), nullptr);

    click_at(center);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.tracker()->pending() >= 1; }, 10000)) << "the click never came";
    w.tick();  // an operator action: this frame is kept
    w.stop_session();
    ASSERT_EQ(review.size(), 1);
    const Session& session = *w.pending();
    ASSERT_EQ(session.steps.size(), 2u) << "the first frame and the action's";
    const Step& step = session.steps.back();
    EXPECT_EQ(step.reason, "action");

    // The action line names the button from its window text.
    ASSERT_EQ(step.actions.size(), 1);
    EXPECT_TRUE(step.actions[0].contains("\"Apply\"")) << step.actions[0].toStdString();

    // The click mark lies on the button's centre, in the frame's own pixels...
    ASSERT_EQ(step.clicks.size(), 1);
    const QPoint mark = step.clicks[0];
    EXPECT_EQ(mark + step.origin, QPoint(center.x, center.y));
    // ...and the frame shows the target there, not a black hole: its white client area
    // below the button.
    const QImage frame(session.frame_path(step));
    ASSERT_FALSE(frame.isNull());
    const QPoint below_button(mark.x(), mark.y() + (r.bottom - r.top) / 2 + 12);
    EXPECT_TRUE(white_around(frame, below_button, 4));
    // The button itself is painted: its face and caption are not the client's white.
    EXPECT_FALSE(white_around(frame, mark, 12));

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

}  // namespace

int main(int argc, char** argv) {
    register_worker_types();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
