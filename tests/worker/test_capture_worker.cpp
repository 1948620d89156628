// The capture worker on the fake desktop, with the real grabber, tracker and session
// store. Slots are called on the test thread here (the timer is set far out, so every
// tick is the test's own); tests/test_worker_thread.cpp runs it on a worker thread.
#include "velmar/worker/capture_worker.h"

#include "velmar/actions/action_tracker.h"

#include "support/fake_platform.h"
#include "support/file_checks.h"
#include "support/log_capture.h"
#include "velmar/common/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace velmar;
using namespace velmar::test;

// Readable failures for the signal arguments the spies keep.
void PrintTo(const QVariant& v, std::ostream* os) { *os << '"' << v.toString().toStdString() << '"'; }

namespace {

constexpr Pid APP = 1000, OTHER_APP = 2000;
// The watched program's window: a hide-desktop frame of it is 800x600 at (100, 50).
constexpr Rect APP_RECT{100, 50, 900, 650};
const QPoint APP_ORIGIN{100, 50};

QString q(const std::string& s) { return QString::fromStdString(s); }

// "N.  HH:MM:SS" and whatever follows.
QStringList numbers_of(const QStringList& lines) {
    QStringList numbers;
    static const QRegularExpression line(QStringLiteral("^(\\d+)\\.  \\d\\d:\\d\\d:\\d\\d"));
    for (const QString& l : lines) {
        const auto m = line.match(l);
        numbers << (m.hasMatch() ? m.captured(1) : QStringLiteral("?") + l);
    }
    return numbers;
}

class Worker : public ::testing::Test {
protected:
    std::shared_ptr<FakeDesktop> desk = FakeDesktop::install();
    QTemporaryDir tmp;
    CaptureWorker w;
    QSignalSpy status{&w, &CaptureWorker::statusMessage};
    QSignalSpy steps{&w, &CaptureWorker::stepsChanged};
    QSignalSpy started{&w, &CaptureWorker::sessionStarted};
    QSignalSpy review{&w, &CaptureWorker::reviewReady};
    QSignalSpy finished{&w, &CaptureWorker::sessionFinished};
    QSignalSpy open_failed{&w, &CaptureWorker::sessionOpenFailed};
    Hwnd app = 0;
    Rgb app_color{200, 200, 200};

    void SetUp() override {
        app = desk->add_window({.pid = APP, .title = "Setup", .rect = APP_RECT, .color = app_color}).hwnd;
        desk->set_foreground(app);
    }

    Settings settings() const {
        Settings s;
        s.out_dir = tmp.filePath("sessions");
        s.tick_seconds = 3600;  // the test ticks by hand
        return s;
    }

    static SessionMeta header() { return SessionMeta{{"object", "Well 7"}, {"device", "Pump"}, {"operator", "Ann"}}; }

    void start(const Settings& s, SourceKind kind = SourceKind::screen, qint64 id = 1) {
        const qsizetype before = started.size();
        w.start_session(header(), kind, id, s);
        ASSERT_EQ(started.size(), before + 1);
        ASSERT_EQ(started.last(), (QVariantList{true, QString()}));
    }
    void start() { start(settings()); }

    const Session& session() const { return *w.session(); }
    const Step& step(qint64 index) const { return session().steps.at(static_cast<std::size_t>(index - 1)); }

    // The watched window drawn in another colour (changes every one of its pixels).
    void repaint(Rgb c) {
        desk->remove_window(app);
        desk->add_window({.hwnd = app, .pid = APP, .title = "Setup", .rect = APP_RECT, .color = c});
    }

    // Clicks each point and waits until the tracker holds `total` entries.
    void click(std::initializer_list<Point> points, int total) {
        for (Point p : points) desk->click(p);
        ASSERT_TRUE(desk->wait_input_delivered());
        ASSERT_NE(w.tracker(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.tracker()->pending() >= total; }, 5000));
        ASSERT_EQ(w.tracker()->pending(), total);
    }

    // A tool window of another program: clicks on it count, a hide-desktop frame leaves it out.
    Hwnd add_tool_window() {
        return desk
            ->add_window({.pid = OTHER_APP,
                          .title = "Palette",
                          .style = 0x10000000,
                          .ex_style = 0x80,
                          .rect = {1300, 700, 1400, 800}})
            .hwnd;
    }

    QVariantList last_steps() const { return steps.isEmpty() ? QVariantList{} : steps.last(); }
    QString last_status() const { return status.isEmpty() ? QString() : status.last().at(0).toString(); }
};

TEST_F(Worker, StartSavesTheFirstFrameAndRuns) {
    start();
    EXPECT_EQ(steps.size(), 1);
    EXPECT_EQ(last_steps(), (QVariantList{1, "initial frame saved"}));
    EXPECT_TRUE(status.isEmpty());
    ASSERT_TRUE(w.session());
    EXPECT_EQ(session().meta, header());
    ASSERT_EQ(session().steps.size(), 1u);
    EXPECT_EQ(step(1).reason, "start");
    EXPECT_EQ(step(1).window, "Setup");
    EXPECT_EQ(step(1).origin, APP_ORIGIN);
    EXPECT_TRUE(step(1).actions.isEmpty());
    EXPECT_EQ(QImage(session().frame_path(step(1))).size(), QSize(800, 600));
    EXPECT_EQ(Session::load(session().directory).steps, session().steps);
    EXPECT_NE(w.tracker(), nullptr);
    EXPECT_EQ(w.tracker()->target_pid(), std::nullopt);
    EXPECT_EQ(w.timer_interval(), 3600000);
    EXPECT_TRUE(w.detector().has_reference());
}

TEST_F(Worker, HideDesktopFramesLeaveOutVelmarsOwnWindows) {
    // Velmar's own window over a corner of the watched program: neither part of the
    // picture nor over it (the program's covered part comes from its own picture, one
    // that is no blank window: its last row is black).
    Pixels picture = solid_pixels(800, 600, 200, 200, 200);
    std::fill(picture.bytes.end() - 800 * 4, picture.bytes.end(), std::uint8_t{0});
    desk->remove_window(app);
    desk->add_window({.hwnd = app, .pid = APP, .title = "Setup", .rect = APP_RECT, .picture = picture});
    desk->add_window({.pid = desk->current_process_id(),
                      .title = "Velmar 0.19.1",
                      .rect = {50, 20, 400, 300},
                      .color = {10, 20, 30}});
    start();
    ASSERT_EQ(session().steps.size(), 1u);
    EXPECT_EQ(step(1).origin, APP_ORIGIN);
    const QImage frame(session().frame_path(step(1)));
    ASSERT_EQ(frame.size(), QSize(800, 600));
    EXPECT_EQ(frame.pixel(100, 100), qRgb(200, 200, 200));
}

TEST_F(Worker, StartFailuresAnswerWithOneReadableRefusal) {
    QFile blocker(tmp.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Hwnd closed = 0x9990;

    struct Case {
        const char* name;
        std::function<void(Settings&)> prepare;
        SourceKind kind;
        qint64 id;
        QString error_start;  // a system text follows, except for the window
        QString error_end = {};
    } cases[] = {
        {"closed window", [](Settings&) {}, SourceKind::window, qint64(closed),
         "Could not capture the selected window.\nMake sure it is not minimized, then press Refresh."},
        // The folder as Qt gives it (forward slashes on Windows); the text names it in Windows form.
        {"sessions folder below a file", [&](Settings& s) { s.out_dir = tmp.filePath("not-a-folder/sessions"); },
         SourceKind::screen, 1, "Could not create session folder:\n",
         " (" + windows_form(tmp.filePath("not-a-folder/sessions")) + ")"},
        {"screen grab fails in the platform",
         [&](Settings& s) {
             s.hide_desktop = false;
             desk->set_grab_fails(true);
         },
         SourceKind::screen, 1, "Could not start the capture:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = settings();
        c.prepare(s);
        started.clear();
        w.start_session(header(), c.kind, c.id, s);
        desk->set_grab_fails(false);
        ASSERT_EQ(started.size(), 1);
        EXPECT_FALSE(started.last().at(0).toBool());
        const QString error = started.last().at(1).toString();
        EXPECT_TRUE(error.startsWith(c.error_start)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(c.error_end)) << error.toStdString();
        if (c.kind != SourceKind::window) {
            EXPECT_GT(error.size(), c.error_start.size());
            EXPECT_FALSE(error.contains("Cannot create")) << error.toStdString();  // said once
        }
        EXPECT_FALSE(w.session());
        EXPECT_EQ(w.tracker(), nullptr);
        EXPECT_EQ(w.timer_interval(), -1);
        EXPECT_TRUE(steps.isEmpty());
        EXPECT_EQ(w.source().kind, c.kind);  // kept whatever happened
    }
    EXPECT_FALSE(QDir(tmp.filePath("sessions")).exists());

    // A second start while a recording runs is refused and changes nothing.
    start();
    const QString folder = session().directory;
    Settings other = settings();
    other.min_changed_pixels = 20;
    w.start_session(header(), SourceKind::window, qint64(app), other);
    EXPECT_EQ(started.last(), (QVariantList{false, "Stop the running capture first"}));
    EXPECT_EQ(session().directory, folder);
    EXPECT_EQ(w.source().kind, SourceKind::screen);
    EXPECT_EQ(w.settings().min_changed_pixels, 120);
}

TEST_F(Worker, WindowSourceLimitsTheTrackerToItsProcess) {
    Settings s = settings();
    s.detect_actions = false;
    s.capture_trigger = CaptureTrigger::action;  // the trigger alone makes a tracker
    start(s, SourceKind::window, qint64(app));
    ASSERT_NE(w.tracker(), nullptr);
    EXPECT_EQ(w.tracker()->target_pid(), APP);
    EXPECT_EQ(step(1).window, "Setup");
    EXPECT_EQ(step(1).origin, APP_ORIGIN);

    // Without detection and with the change trigger there is no tracker at all.
    w.shutdown();
    w.stop_session();
    s.capture_trigger = CaptureTrigger::change;
    start(s, SourceKind::window, qint64(app));
    EXPECT_EQ(w.tracker(), nullptr);
}

TEST_F(Worker, AReinstalledMouseHookIsSaidOnceAfterTheTick) {
    start();  // action detection is on by default
    ASSERT_NE(w.tracker(), nullptr);
    w.tick();
    EXPECT_TRUE(status.isEmpty());
    desk->reinstall_hooks();
    w.tick();
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(last_status(), "Click recording restarted; recent clicks may be missing");
    EXPECT_TRUE(status.last().at(1).toBool());  // held in the window, not hidden by the next tick
    w.tick();
    EXPECT_EQ(status.size(), 1);  // said once for each time
}

TEST_F(Worker, ScreenWithoutAnyApplicationWindowStartsEmpty) {
    desk->remove_window(app);
    start();
    EXPECT_EQ(last_steps(), (QVariantList{0, "waiting for an application window"}));
    EXPECT_TRUE(session().steps.empty());
    w.tick();
    EXPECT_EQ(last_status(), "No application window on screen");
    EXPECT_EQ(steps.size(), 1);

    // The first frame that turns up counts every pixel as changed.
    repaint(app_color);
    w.tick();
    EXPECT_EQ(last_steps(), (QVariantList{1, "480,000 pixels changed"}));
    EXPECT_EQ(step(1).reason, "change");
}

TEST_F(Worker, ThresholdCountsAndDetailTexts) {
    const struct {
        qint64 threshold;
        Rect patch;  // a new window of another program on the wallpaper
        QVariantList expected;
        std::size_t steps_after;
    } cases[] = {
        {120, {1000, 700, 1010, 712}, {2, "120 pixels changed"}, 2},  // equal to the threshold saves
        {120, {1000, 700, 1007, 717}, {1, "no change (119 of 120 pixels)"}, 1},
        {8000, {1000, 700, 1040, 750}, {1, "no change (2,000 of 8,000 pixels)"}, 1},
        {20, {1000, 700, 1500, 1000}, {2, "150,000 pixels changed"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        Settings s = settings();
        s.hide_desktop = false;
        s.min_changed_pixels = c.threshold;
        start(s);
        const Hwnd patch =
            desk->add_window({.pid = OTHER_APP, .title = "Patch", .rect = c.patch, .color = {255, 255, 255}}).hwnd;
        w.tick();
        EXPECT_EQ(last_steps(), c.expected);
        EXPECT_EQ(session().steps.size(), c.steps_after);
        w.tick();  // measured against the last saved frame
        EXPECT_EQ(last_steps().at(1).toString().startsWith("no change ("), true);
        desk->remove_window(patch);
        w.shutdown();
        w.stop_session();
        w.discard_report();
    }
}

// The grey levels of a B G R X screen, one pixel after the other.
std::vector<int> plain_grey(const Pixels& p) {
    std::vector<int> grey;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = pixel_at(p, x, y);
            grey.push_back(grey_of(c.r, c.g, c.b));
        }
    }
    return grey;
}

// A recording of a screen that changes in patches of noise (the grab's fourth byte
// included): every tick reports the count the plain pixel loop gives against the last
// kept screen, and every kept frame file decodes to the screen as it was.
TEST_F(Worker, KeptFramesAreTheScreenAndCountsArePlain) {
    Settings s = settings();
    s.hide_desktop = false;
    s.min_changed_pixels = 20000;
    start(s);
    const Rect monitor{0, 0, 1920, 1080};
    std::vector<int> kept = plain_grey(desk->screen(monitor));
    std::mt19937 rng(9);
    std::vector<Hwnd> patches;
    for (int t = 0; t < 10; ++t) {
        SCOPED_TRACE(t);
        if (!patches.empty() && rng() % 3 == 0) {
            desk->remove_window(patches.back());
            patches.pop_back();
        }
        const int pw = 20 + int(rng() % 300), ph = 10 + int(rng() % 200);
        const int x = int(rng() % (1920 - pw)), y = int(rng() % (1080 - ph));
        Pixels noise = solid_pixels(pw, ph, 0, 0, 0);
        for (auto& b : noise.bytes) b = std::uint8_t(rng() % 4 == 0 ? rng() : 120);
        patches.push_back(
            desk->add_window({.pid = OTHER_APP, .title = "Noise", .rect = {x, y, x + pw, y + ph}, .picture = noise})
                .hwnd);
        const std::size_t before = session().steps.size();
        w.tick();
        const Pixels screen = desk->screen(monitor);
        const std::vector<int> grey = plain_grey(screen);
        qint64 changed = 0;
        for (std::size_t i = 0; i < grey.size(); ++i) changed += std::abs(grey[i] - kept[i]) >= NOISE_TOLERANCE;
        if (changed >= s.min_changed_pixels) {
            EXPECT_EQ(last_steps(),
                      (QVariantList{int(before) + 1, text::group_thousands(changed) + " pixels changed"}));
            ASSERT_EQ(session().steps.size(), before + 1);
            const QImage frame(session().frame_path(session().steps.back()));
            ASSERT_EQ(frame.size(), QSize(1920, 1080));
            bool same = true;
            for (int py = 0; py < 1080 && same; ++py)
                for (int px = 0; px < 1920 && same; ++px) {
                    const QRgb c = frame.pixel(px, py);
                    same = pixel_at(screen, px, py) ==
                           Rgb{std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))};
                }
            EXPECT_TRUE(same);
            kept = grey;
        } else {
            EXPECT_EQ(last_steps(), (QVariantList{int(before), "no change (" + text::group_thousands(changed) +
                                                                   " of 20,000 pixels)"}));
            EXPECT_EQ(session().steps.size(), before);
        }
    }
    EXPECT_GE(session().steps.size(), 4u);  // kept and unkept ticks both came up
    EXPECT_LE(session().steps.size(), 9u);
}

// Velmar's own window on the recorded monitor (every saved step rewrites its status
// line): its pixels are in the frame but never count, whichever monitor it is and
// wherever that monitor lies; a window of another program over Velmar's counts only
// outside Velmar's rectangle, and the rest of the monitor counts as before.
TEST_F(Worker, VelmarsOwnWindowsNeverMakeAStep) {
    const struct {
        const char* name;
        qint64 monitor;
        QPoint at;  // the monitor's top-left corner
    } cases[] = {{"the primary monitor", 1, {0, 0}}, {"a monitor left of and above it", 2, {-1280, -200}}};
    desk->set_monitors({{{0, 0, 1920, 1080}, true}, {{-1280, -200, 0, 824}}});
    const Pid own = desk->current_process_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto on_monitor = [&c](int l, int t, int r, int b) {
            return Rect{c.at.x() + l, c.at.y() + t, c.at.x() + r, c.at.y() + b};
        };
        const Rect velmar_rect = on_monitor(600, 300, 1060, 700);
        Hwnd velmar = desk->add_window({.pid = own, .title = "Velmar 0.19.1", .rect = velmar_rect}).hwnd;
        const auto redraw_velmar = [&](Rgb colour) {
            desk->remove_window(velmar);
            velmar =
                desk->add_window({.pid = own, .title = "Velmar 0.19.1", .rect = velmar_rect, .color = colour}).hwnd;
        };
        Settings s = settings();
        s.hide_desktop = false;
        start(s, SourceKind::screen, c.monitor);
        ASSERT_EQ(step(1).origin, c.at);

        redraw_velmar({10, 20, 30});
        w.tick();
        EXPECT_EQ(last_steps(), (QVariantList{1, "no change (0 of 120 pixels)"}));
        // 10 x 12 pixels of another program, 4 columns of them over Velmar's window.
        const Hwnd over = desk->add_window({.pid = OTHER_APP,
                                            .title = "Tip",
                                            .rect = on_monitor(1056, 400, 1066, 412),
                                            .color = {255, 255, 255}})
                              .hwnd;
        w.tick();
        EXPECT_EQ(last_steps(), (QVariantList{1, "no change (72 of 120 pixels)"}));
        const Hwnd beside = desk->add_window({.pid = OTHER_APP,
                                              .title = "Patch",
                                              .rect = on_monitor(1200, 900, 1210, 912),
                                              .color = {255, 255, 255}})
                                .hwnd;
        w.tick();
        EXPECT_EQ(last_steps(), (QVariantList{2, "192 pixels changed"}));
        redraw_velmar({250, 240, 230});  // the status line after the saved step
        w.tick();
        EXPECT_EQ(last_steps(), (QVariantList{2, "no change (0 of 120 pixels)"}));
        EXPECT_EQ(session().steps.size(), 2u);

        for (const Hwnd h : {velmar, over, beside}) desk->remove_window(h);
        w.stop_session();
        w.discard_report();
    }
}

// Velmar's windows that cannot be listed cost only their leaving out: the whole frame
// is compared, and the failure is logged.
TEST_F(Worker, AWindowListThatFailsComparesTheWholeFrame) {
    const Hwnd velmar =
        desk->add_window({.pid = desk->current_process_id(), .title = "Velmar 0.19.1", .rect = {600, 300, 610, 312}})
            .hwnd;
    Settings s = settings();
    s.hide_desktop = false;
    start(s);
    desk->remove_window(velmar);
    desk->add_window({.hwnd = velmar,
                      .pid = desk->current_process_id(),
                      .title = "Velmar 0.19.1",
                      .rect = {600, 300, 610, 312},
                      .color = {0, 0, 0}});
    LogCapture log("velmar.recording.warning=true");
    desk->set_enum_fails(true);
    w.tick();
    desk->set_enum_fails(false);
    EXPECT_EQ(last_steps(), (QVariantList{2, "120 pixels changed"}));
    EXPECT_TRUE(log.has(QtWarningMsg, "velmar.recording", "EnumWindows failed"));
}

// A hide-desktop frame shows the watched program's own picture under Velmar's window
// where the program draws itself; that part still never counts: Velmar's rectangles are
// left out whatever the picture there came from.
TEST_F(Worker, HideDesktopFramesShowButDoNotCountWhatLiesUnderVelmarsWindow) {
    const auto draw_app = [&](std::uint8_t level) {
        Pixels picture = solid_pixels(800, 600, level, level, level);
        std::fill(picture.bytes.end() - 800 * 4, picture.bytes.end(), std::uint8_t{0});  // no blank window
        desk->remove_window(app);
        desk->add_window({.hwnd = app, .pid = APP, .title = "Setup", .rect = APP_RECT, .picture = picture});
    };
    draw_app(200);
    const Hwnd velmar = desk->add_window({.pid = desk->current_process_id(),
                                          .title = "Velmar 0.19.1",
                                          .rect = {50, 20, 400, 300},
                                          .color = {10, 20, 30}})
                            .hwnd;
    start();
    draw_app(100);
    desk->raise(velmar);
    w.tick();
    // All but the black row and the 300 x 250 pixels under Velmar's window.
    EXPECT_EQ(last_steps(), (QVariantList{2, "404,200 pixels changed"}));
    ASSERT_EQ(session().steps.size(), 2u);
    EXPECT_EQ(QImage(session().frame_path(step(2))).pixel(100, 100), qRgb(100, 100, 100));
}

// Under Wine (and on Windows for a program that does not answer PrintWindow) a program's
// picture is copied from the screen, which shows Velmar's window over it. With any
// source, Velmar's status line changing over a maximized program makes no step without
// input; a change of the program beside Velmar's window still does.
TEST_F(Worker, VelmarsWindowOverAProgramPicturedFromTheScreenMakesNoStep) {
    const struct {
        const char* name;
        SourceKind kind;
        qint64 id;  // a window source's id is the program's window
        bool hide_desktop;
    } cases[] = {{"all monitors, desktop hidden (the default)", SourceKind::screen, 0, true},
                 {"one monitor, desktop hidden", SourceKind::screen, 1, true},
                 {"one monitor, desktop shown", SourceKind::screen, 1, false},
                 {"the program's windows", SourceKind::window, 0, false}};
    desk->remove_window(app);
    desk->add_window({.hwnd = app,
                      .pid = APP,
                      .title = "Setup",
                      .rect = {0, 0, 1920, 1040},
                      .color = app_color,
                      .print_from_screen = true});
    const Pid own = desk->current_process_id();
    const Rect velmar_rect{600, 300, 1060, 700};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hwnd velmar = desk->add_window({.pid = own, .title = "Velmar 0.19.1", .rect = velmar_rect}).hwnd;
        const auto status_line = [&](Rgb colour) {
            desk->remove_window(velmar);
            velmar =
                desk->add_window({.pid = own, .title = "Velmar 0.19.1", .rect = velmar_rect, .color = colour}).hwnd;
        };
        Settings s = settings();
        s.hide_desktop = c.hide_desktop;
        start(s, c.kind, c.kind == SourceKind::window ? qint64(app) : c.id);
        for (const Rgb colour : {Rgb{10, 20, 30}, Rgb{250, 240, 230}, Rgb{10, 20, 30}}) {
            status_line(colour);
            w.tick();
            EXPECT_EQ(last_steps(), (QVariantList{1, "no change (0 of 120 pixels)"}));
        }
        // A 10 x 12 window of the program beside Velmar's.
        const Hwnd patch =
            desk->add_window({.pid = APP, .title = "Patch", .rect = {1200, 900, 1210, 912}, .color = {255, 255, 255}})
                .hwnd;
        w.tick();
        EXPECT_EQ(last_steps(), (QVariantList{2, "120 pixels changed"}));
        status_line({250, 240, 230});
        w.tick();
        EXPECT_EQ(last_steps(), (QVariantList{2, "no change (0 of 120 pixels)"}));
        EXPECT_EQ(session().steps.size(), 2u);

        for (const Hwnd h : {velmar, patch}) desk->remove_window(h);
        w.stop_session();
        w.discard_report();
    }
}

TEST_F(Worker, ThresholdChangesCountFromTheNextTick) {
    Settings s = settings();
    s.hide_desktop = false;
    start(s);
    desk->add_window({.pid = OTHER_APP, .title = "Patch", .rect = {1000, 700, 1010, 712}, .color = {255, 255, 255}});
    s.min_changed_pixels = 1000;
    w.update_settings(s);
    w.tick();
    EXPECT_EQ(last_steps(), (QVariantList{1, "no change (120 of 1,000 pixels)"}));
}

// Which step the drained clicks belong to, how they are numbered and where their points land.
TEST_F(Worker, ClicksOfAChangeOrSnapshotBelongToThePreviousStep) {
    for (const char* how : {"change", "manual"}) {
        SCOPED_TRACE(how);
        start();
        // Two clicks on step 1's frame, then one beside it on a new window of the program.
        click({{300, 250}, {850, 600}}, 2);
        const Hwnd below = desk->add_window({.pid = APP, .title = "Tool", .rect = {900, 50, 1100, 300}}).hwnd;
        desk->click({1000, 100});
        ASSERT_TRUE(desk->wait_input_delivered());
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.tracker()->pending() == 3; }, 5000));
        if (QString(how) == "change") {
            repaint({10, 10, 10});
            w.tick();
            EXPECT_EQ(last_steps().at(0), 2);
            EXPECT_TRUE(last_steps().at(1).toString().endsWith(" pixels changed"));
        } else {
            w.manual_shot();
            EXPECT_EQ(last_steps(), (QVariantList{2, "manual snapshot"}));
        }
        ASSERT_EQ(session().steps.size(), 2u);
        EXPECT_EQ(numbers_of(step(1).actions), (QStringList{"1", "2", "3"}));
        EXPECT_EQ(step(1).clicks, (QList<QPoint>{{200, 200}, {750, 550}}));
        EXPECT_EQ(step(2).reason, how);
        EXPECT_TRUE(step(2).actions.isEmpty());
        EXPECT_TRUE(step(2).clicks.isEmpty());
        EXPECT_EQ(step(2).origin, APP_ORIGIN);
        EXPECT_EQ(QImage(session().frame_path(step(2))).width(), 1000);
        EXPECT_EQ(Session::load(session().directory).steps, session().steps);
        desk->remove_window(below);
        repaint(app_color);
        w.shutdown();
        w.stop_session();
    }
}

TEST_F(Worker, ActionStepsHoldTheirOwnClicksAndLaterBatchesNumberOn) {
    Settings s = settings();
    s.capture_trigger = CaptureTrigger::action;
    start(s);
    w.tick();
    EXPECT_EQ(last_steps(), (QVariantList{1, "waiting for an operator action"}));

    click({{300, 250}, {310, 260}}, 2);
    w.tick();
    EXPECT_EQ(last_steps(), (QVariantList{2, "operator action"}));
    EXPECT_EQ(step(2).reason, "action");
    EXPECT_EQ(numbers_of(step(2).actions), (QStringList{"1", "2"}));
    EXPECT_EQ(step(2).clicks, (QList<QPoint>{{200, 200}, {210, 210}}));
    EXPECT_TRUE(step(1).actions.isEmpty());

    // Back to change mode: the next batch goes to step 2, numbered on after its lines.
    s.capture_trigger = CaptureTrigger::change;
    w.update_settings(s);
    click({{320, 270}}, 1);
    repaint({10, 10, 10});
    w.tick();
    ASSERT_EQ(session().steps.size(), 3u);
    EXPECT_EQ(numbers_of(step(2).actions), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(step(2).clicks.last(), QPoint(220, 220));
    EXPECT_TRUE(step(3).actions.isEmpty());
}

TEST_F(Worker, ClicksBeforeTheFirstFrameBelongToIt) {
    desk->remove_window(app);
    start();
    // The watched window is not there yet: click a window of a program that hides nothing.
    const Hwnd other = add_tool_window();
    click({{1350, 750}}, 1);
    desk->remove_window(other);
    repaint(app_color);
    click({{300, 250}}, 2);
    w.tick();
    ASSERT_EQ(session().steps.size(), 1u);
    EXPECT_EQ(numbers_of(step(1).actions), (QStringList{"1", "2"}));
    EXPECT_EQ(step(1).clicks, (QList<QPoint>{{200, 200}}));  // the first lies off the frame
}

TEST_F(Worker, PausedTicksDoNothingButSnapshotsSave) {
    w.set_paused(true);  // works without a recording too
    w.set_paused(false);
    EXPECT_EQ(status.size(), 2);
    EXPECT_EQ(status.at(0).at(0), "Paused");
    EXPECT_EQ(status.at(1).at(0), "Capture resumed");

    start();
    w.set_paused(true);
    repaint({10, 10, 10});
    w.tick();
    EXPECT_EQ(steps.size(), 1);
    EXPECT_EQ(session().steps.size(), 1u);
    w.manual_shot();
    EXPECT_EQ(last_steps(), (QVariantList{2, "manual snapshot"}));
    EXPECT_EQ(step(2).reason, "manual");
    EXPECT_EQ(w.timer_interval(), 3600000);  // the timer keeps running

    // Clicks while paused are not recorded.
    desk->click({300, 250});
    ASSERT_TRUE(desk->wait_input_delivered());
    w.set_paused(false);
    click({{310, 260}}, 1);
    EXPECT_EQ(w.tracker()->pending(), 1);
}

TEST_F(Worker, GrabsThatGiveNoFrameAnswerWithAStatus) {
    const struct {
        const char* name;
        bool window_source;
        bool hide_desktop;
        QString tick_text;
        QString snapshot_text;
    } cases[] = {
        {"screen, desktop hidden", false, true, "No application window on screen",
         "Nothing to capture: no application window"},
        {"window", true, true, "Source unavailable: the window was closed or minimized", "Could not capture a frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = settings();
        s.hide_desktop = c.hide_desktop;
        start(s, c.window_source ? SourceKind::window : SourceKind::screen, c.window_source ? qint64(app) : 1);
        desk->remove_window(app);
        const qsizetype before = steps.size();
        w.tick();
        EXPECT_EQ(last_status(), c.tick_text);
        w.manual_shot();
        EXPECT_EQ(last_status(), c.snapshot_text);
        EXPECT_EQ(steps.size(), before);
        EXPECT_EQ(session().steps.size(), 1u);
        repaint(app_color);
        w.shutdown();
        w.stop_session();
    }

    // A screen grab that fails in the platform is told too, and the recording goes on.
    Settings s = settings();
    s.hide_desktop = false;
    start(s);
    desk->set_grab_fails(true);
    w.tick();
    EXPECT_TRUE(last_status().startsWith("Could not capture a frame: ")) << last_status().toStdString();
    w.manual_shot();
    EXPECT_TRUE(last_status().startsWith("Could not capture a frame: "));
    desk->set_grab_fails(false);
    w.manual_shot();
    EXPECT_EQ(last_steps(), (QVariantList{2, "manual snapshot"}));
}

TEST_F(Worker, NoRecordingNoAnswer) {
    w.tick();
    w.manual_shot();
    w.stop_session();
    w.generate_report({{1, "", {}}});
    w.discard_report();
    w.shutdown();
    w.update_settings(settings());
    EXPECT_EQ(w.tracker(), nullptr);
    for (QSignalSpy* spy : {&status, &steps, &started, &review, &finished, &open_failed}) EXPECT_TRUE(spy->isEmpty());
}

// A save that fails after the grab is told, and the clicks it drained reach the next save.
TEST_F(Worker, FailedSavesKeepTheirClicksForTheNextSave) {
    Settings s = settings();
    s.capture_trigger = CaptureTrigger::action;
    start(s);
    const QString folder = session().directory;
    const QString away = folder + "_away";

    click({{300, 250}}, 1);
    ASSERT_TRUE(QDir().rename(folder, away));
    w.tick();
    EXPECT_TRUE(last_status().startsWith("Could not save the frame: ")) << last_status().toStdString();
    EXPECT_EQ(session().steps.size(), 1u);
    ASSERT_TRUE(QDir().rename(away, folder));
    w.tick();  // no new click: the kept one saves
    EXPECT_EQ(last_steps(), (QVariantList{2, "operator action"}));
    EXPECT_EQ(numbers_of(step(2).actions), QStringList{"1"});
    EXPECT_EQ(step(2).clicks, (QList<QPoint>{{200, 200}}));

    // Lines for the previous step stay with it while the session file cannot be written.
    s.capture_trigger = CaptureTrigger::change;
    w.update_settings(s);
    click({{310, 260}}, 1);
    ASSERT_TRUE(QDir().rename(folder, away));
    w.manual_shot();
    EXPECT_TRUE(last_status().startsWith("Could not save the snapshot: ")) << last_status().toStdString();
    ASSERT_TRUE(QDir().rename(away, folder));
    w.manual_shot();
    EXPECT_EQ(last_steps(), (QVariantList{3, "manual snapshot"}));
    const Session on_disk = Session::load(folder);
    ASSERT_EQ(on_disk.steps.size(), 3u);
    EXPECT_EQ(numbers_of(on_disk.steps[1].actions), (QStringList{"1", "2"}));
}

// A failed save stays in sight until a save succeeds, and the step count always
// matches the session, also when a step was kept but its session file not written.
TEST_F(Worker, AFailedSaveStaysVisibleAndTheCountFollowsTheSession) {
    start();
    const QString folder = session().directory;
    const QString away = folder + "_away";
    const auto detail = [this] { return last_steps().value(1).toString(); };

    ASSERT_TRUE(QDir().rename(folder, away));
    w.manual_shot();  // the frame cannot be written: no step
    ASSERT_TRUE(QDir().rename(away, folder));
    EXPECT_TRUE(last_status().startsWith("Could not save the snapshot: ")) << last_status().toStdString();
    const QString reason = last_status().mid(QString("Could not save the snapshot: ").size());
    w.tick();  // the next tick must not hide it
    EXPECT_EQ(last_steps().value(0), 1);
    EXPECT_EQ(detail(), QString::fromUtf8("no change (0 of 120 pixels)  ·  last save failed: ") + reason);

    // The step is kept, its session file cannot be written: the count still moves on.
    ASSERT_TRUE(QFile::remove(folder + "/session.json"));
    ASSERT_TRUE(QDir().mkpath(folder + "/session.json/blocked"));
    steps.clear();
    w.manual_shot();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(last_steps().value(0), 2);
    // The cause first, then the file that failed: the frame itself was written.
    EXPECT_TRUE(detail().startsWith(QString::fromUtf8("manual snapshot  ·  last save failed: ")) &&
                detail().endsWith(" (session.json)") && !detail().contains(folder))
        << detail().toStdString();
    EXPECT_TRUE(last_status().startsWith("Could not save session.json: ")) << last_status().toStdString();
    EXPECT_FALSE(last_status().contains(folder)) << last_status().toStdString();
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(session().steps.back().image)));
    repaint({10, 20, 30});
    w.tick();
    EXPECT_EQ(last_steps().value(0), 3);
    EXPECT_TRUE(detail().contains("last save failed: ")) << detail().toStdString();

    ASSERT_TRUE(QDir(folder + "/session.json").removeRecursively());
    w.manual_shot();
    EXPECT_EQ(last_steps(), (QVariantList{4, "manual snapshot"}));
    w.tick();
    EXPECT_EQ(detail(), "no change (0 of 120 pixels)");
    EXPECT_EQ(Session::load(folder).steps.size(), 4u);
}

TEST_F(Worker, SettingsChangesDuringARecording) {
    Settings s = settings();
    s.detect_actions = false;
    start(s);
    EXPECT_EQ(w.tracker(), nullptr);

    const struct {
        double tick_seconds;
        int period;
    } periods[] = {{1.5, 1500}, {0.0015, 1}, {0.0005, 1}, {1e-9, 1}, {0.25, 250}, {3600, 3600000}};
    for (const auto& p : periods) {
        s.tick_seconds = p.tick_seconds;
        w.update_settings(s);
        EXPECT_EQ(w.timer_interval(), p.period);
    }

    // Detection on while paused: the new tracker starts paused.
    w.set_paused(true);
    s.detect_actions = true;
    w.update_settings(s);
    ASSERT_NE(w.tracker(), nullptr);
    desk->click({300, 250});
    ASSERT_TRUE(desk->wait_input_delivered());
    w.set_paused(false);
    click({{310, 260}}, 1);

    // The trigger alone changes nothing; detection off keeps the tracker for action mode.
    const ActionTracker* tracker = w.tracker();
    s.capture_trigger = CaptureTrigger::action;
    w.update_settings(s);
    EXPECT_EQ(w.tracker(), tracker);
    s.detect_actions = false;
    w.update_settings(s);
    EXPECT_EQ(w.tracker(), tracker);
    s.capture_trigger = CaptureTrigger::change;
    s.detect_actions = true;
    w.update_settings(s);
    s.detect_actions = false;
    w.update_settings(s);
    EXPECT_EQ(w.tracker(), nullptr);

    // After a stop the timer is idle: a new period does not wake it, and no tracker is made.
    w.stop_session();
    s.detect_actions = true;
    w.update_settings(s);
    EXPECT_EQ(w.timer_interval(), -1);
    EXPECT_EQ(w.tracker(), nullptr);
    EXPECT_EQ(w.detector().min_changed_pixels, s.min_changed_pixels);
}

TEST_F(Worker, StopAttachesTrailingClicksAndOffersTheSession) {
    Settings s = settings();
    s.capture_trigger = CaptureTrigger::action;
    start(s);
    click({{300, 250}, {310, 260}}, 2);
    w.tick();
    ASSERT_EQ(session().steps.size(), 2u);
    const QString folder = session().directory;

    // Lines 3, 4 and 5 for the last step; a point off its frame gives no click point.
    add_tool_window();
    click({{320, 270}, {330, 280}, {1350, 750}}, 3);
    w.stop_session();
    EXPECT_FALSE(w.session());
    EXPECT_EQ(w.tracker(), nullptr);
    EXPECT_FALSE(w.has_grabber());
    EXPECT_EQ(desk->open_grab_sessions(), 0);
    EXPECT_EQ(w.timer_interval(), -1);
    ASSERT_TRUE(w.pending());
    ASSERT_EQ(review.size(), 1);
    EXPECT_EQ(review.last().at(0).toString(), folder);
    const auto records = review.last().at(1).value<StepRecords>();
    ASSERT_EQ(records.size(), 2);
    const auto& last = records.at(1);
    EXPECT_EQ(last["reason"], "action");
    ASSERT_EQ(last["actions"].size(), 5u);
    EXPECT_EQ(numbers_of({q(last["actions"][2].get<std::string>()), q(last["actions"][4].get<std::string>())}),
              (QStringList{"3", "5"}));
    EXPECT_EQ(last["clicks"].dump(), "[[200,200],[210,210],[220,220],[230,230]]");
    std::vector<std::string> keys;
    for (const auto& item : last.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "timestamp", "image", "comment", "reason", "window", "actions",
                                              "included", "origin", "clicks"}));
    EXPECT_EQ(review.last().at(2).value<SessionMeta>(), header());

    const Session on_disk = Session::load(folder);
    EXPECT_FALSE(on_disk.finished_at.isEmpty());
    EXPECT_EQ(on_disk.steps, w.pending()->steps);
    EXPECT_TRUE(status.isEmpty());

    w.stop_session();  // nothing runs any more
    EXPECT_EQ(review.size(), 1);
}

TEST_F(Worker, StopWithoutStepsDropsTheClicksAndStillOffers) {
    desk->remove_window(app);
    start();
    const Hwnd other = add_tool_window();
    click({{1350, 750}}, 1);
    desk->remove_window(other);
    w.stop_session();
    ASSERT_EQ(review.size(), 1);
    EXPECT_TRUE(review.last().at(1).value<StepRecords>().isEmpty());
    EXPECT_FALSE(Session::load(w.pending()->directory).finished_at.isEmpty());
}

// Clicks on a screen that hardly changes are attached to the last step; past the step
// text bound the next ones start a new step of the screen as it is, and no click is lost,
// whether the tick saw no change, saw one, or the recording stopped.
TEST_F(Worker, AttachedLinesStopAtTheStepTextBoundAndTheRestStartANewStep) {
    constexpr qsizetype LIMIT = 300;
    constexpr int CLICKS = 40;
    for (const char* how : {"unchanged", "change", "stop"}) {
        SCOPED_TRACE(how);
        start();
        w.set_recording_limits({.step_text = LIMIT});
        for (int i = 0; i < CLICKS; ++i) desk->click({200 + 10 * i, 300});
        ASSERT_TRUE(desk->wait_input_delivered());
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.tracker()->pending() == CLICKS; }, 15000))
            << w.tracker()->pending() << " of " << CLICKS << " clicks recorded";
        const QString how_ = how;
        if (how_ == "change") repaint({10, 10, 10});
        if (how_ == "stop") {
            w.stop_session();
        } else {
            w.tick();
        }
        const Session& s = how_ == "stop" ? *w.pending() : session();
        ASSERT_GE(s.steps.size(), 3u) << "40 lines of some 20 characters need three steps of 300";
        int lines = 0;
        qsizetype points_seen = 0;
        for (const Step& st : s.steps) {
            SCOPED_TRACE(st.index);
            EXPECT_LE(step_text_length(st), LIMIT);
            EXPECT_EQ(st.actions.size(), st.clicks.size());
            // Each step numbers its own lines (the first step had none of its own).
            QStringList expected;
            for (int n = 1; n <= st.actions.size(); ++n) expected << QString::number(n);
            EXPECT_EQ(numbers_of(st.actions), expected);
            lines += int(st.actions.size());
            points_seen += st.clicks.size();
            if (st.index > 1) {
                EXPECT_EQ(st.reason, how_ == "change" ? "change" : "action");
                EXPECT_EQ(st.window, "Setup");
                EXPECT_EQ(QImage(s.frame_path(st)).pixelColor(0, 0),
                          how_ == "change" ? QColor(10, 10, 10) : QColor(200, 200, 200));
            }
        }
        EXPECT_EQ(lines, CLICKS);
        EXPECT_EQ(points_seen, CLICKS);
        EXPECT_FALSE(s.steps.front().actions.isEmpty()) << "the last step is filled first";
        // The clicks in their order: the first step's end, then each new step's.
        EXPECT_EQ(s.steps.front().clicks.front(), QPoint(100, 250));
        EXPECT_EQ(s.steps.back().clicks.back(), QPoint(100 + 10 * (CLICKS - 1), 250));
        EXPECT_EQ(Session::load(s.directory).steps, s.steps);
        if (how_ == "change") repaint(app_color);
        w.shutdown();
        w.stop_session();
        w.discard_report();
        review.clear();
    }
}

// A window may be titled with up to a million characters: its steps keep a part of the
// title, and the lines of clicks on it are cut to what a step holds, so the file opens.
TEST_F(Worker, AWindowOfAHugeTitleStillMakesStepsThatOpen) {
    const std::string title(200'000, 'T');
    desk->remove_window(app);
    app = desk->add_window({.pid = APP, .title = title, .rect = APP_RECT, .color = app_color}).hwnd;
    desk->set_foreground(app);
    start();
    click({{300, 250}}, 1);
    desk->remove_window(app);
    app = desk->add_window({.pid = APP, .title = title, .rect = APP_RECT, .color = {10, 10, 10}}).hwnd;
    desk->set_foreground(app);
    w.tick();
    click({{310, 260}}, 1);
    w.stop_session();
    ASSERT_TRUE(w.pending());
    const Session& s = *w.pending();
    ASSERT_GE(s.steps.size(), 2u);
    int lines = 0;
    for (const Step& st : s.steps) {
        EXPECT_LE(step_text_length(st), STEP_TEXT_LIMIT) << st.index;
        EXPECT_TRUE(st.window.startsWith("TTTT")) << st.index;
        lines += int(st.actions.size());
    }
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(Session::load(s.directory).steps, s.steps);
}

// A recording whose session file comes near what Velmar opens again ends by itself, as
// Stop ends it, says so, and keeps every step in a file that loads.
TEST_F(Worker, ARecordingNearTheFileLimitsEndsAndKeepsEveryStep) {
    for (const char* which : {"bytes", "values"}) {
        SCOPED_TRACE(which);
        start();
        RecordingLimits limits;
        if (QString(which) == "bytes") {
            limits.file_bytes = session().file_bytes() + 1500;
        } else {
            limits.file_items = session().file_items() + 60;
        }
        w.set_recording_limits(limits);
        const std::size_t before = session().file_bytes();
        int ticks = 0;
        for (; w.session() && ticks < 40; ++ticks) {
            repaint(ticks % 2 ? app_color : Rgb{10, 10, 10});
            w.tick();
        }
        ASSERT_FALSE(w.session()) << "still recording after " << ticks << " ticks";
        EXPECT_GT(ticks, 1);
        ASSERT_TRUE(w.pending());
        const Session& s = *w.pending();
        EXPECT_EQ(std::size_t(steps.last().at(0).toInt()), s.steps.size());
        EXPECT_GT(std::size_t(QFileInfo(QDir(s.directory).filePath(JSON_NAME)).size()), before);
        ASSERT_EQ(review.size(), 1);
        EXPECT_EQ(review.last().at(1).value<StepRecords>().size(), qsizetype(s.steps.size()));
        const auto said = std::find_if(status.begin(), status.end(), [](const QVariantList& args) {
            return args.at(0).toString() == RECORDING_ENDED_TOO_LARGE;
        });
        ASSERT_NE(said, status.end());
        EXPECT_TRUE(said->at(1).toBool()) << "held";
        EXPECT_EQ(w.timer_interval(), -1);
        EXPECT_EQ(w.tracker(), nullptr);
        const Session loaded = Session::load(s.directory);
        EXPECT_EQ(loaded.steps, s.steps);
        EXPECT_EQ(int(loaded.steps.size()), ticks + 1);
        EXPECT_FALSE(loaded.finished_at.isEmpty());
        w.discard_report();
        repaint(app_color);
        review.clear();
        status.clear();
    }
}

TEST_F(Worker, StopWhoseFinalSaveFailsStillOffersAndTells) {
    start();
    click({{300, 250}}, 1);
    const QString folder = session().directory;
    // The session file cannot be replaced while a folder stands in its place.
    ASSERT_TRUE(QFile::remove(folder + "/session.json"));
    ASSERT_TRUE(QDir().mkpath(folder + "/session.json/blocked"));
    w.stop_session();
    ASSERT_EQ(review.size(), 1);
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(last_status().startsWith("Could not save the session file: ")) << last_status().toStdString();
    ASSERT_TRUE(w.pending());
    EXPECT_EQ(w.pending()->steps.at(0).actions.size(), 1);
    EXPECT_FALSE(w.pending()->finished_at.isEmpty());
}

TEST_F(Worker, ShutdownLeavesFramesAndNoFinishTime) {
    start();
    w.manual_shot();
    const QString folder = session().directory;
    for (QSignalSpy* spy : {&status, &steps, &started}) spy->clear();
    w.shutdown();
    EXPECT_EQ(w.tracker(), nullptr);
    EXPECT_FALSE(w.has_grabber());
    EXPECT_EQ(desk->open_grab_sessions(), 0);
    EXPECT_FALSE(desk->hook_installed());
    EXPECT_EQ(w.timer_interval(), -1);
    const Session on_disk = Session::load(folder);
    EXPECT_EQ(on_disk.finished_at, "");
    EXPECT_EQ(on_disk.steps.size(), 2u);
    EXPECT_EQ(QDir(folder).entryList({"*.png"}).size(), 2);
    for (QSignalSpy* spy : {&status, &steps, &started, &review, &finished, &open_failed}) EXPECT_TRUE(spy->isEmpty());
}

TEST_F(Worker, ReopenMessages) {
    start();
    w.manual_shot();
    const QString folder = session().directory;
    w.open_session(folder);
    EXPECT_EQ(last_status(), "Stop the running capture first");
    EXPECT_TRUE(review.isEmpty());
    w.stop_session();
    ASSERT_EQ(review.size(), 1);

    // The folder as received, in Windows form on Windows.
    const QString missing = tmp.filePath("nowhere") + "/";
    w.open_session(missing);
    ASSERT_EQ(open_failed.size(), 1);
    const QString unreadable = windows_form(missing) + "\n\nIt could not be read as a session: ";
    EXPECT_TRUE(open_failed.last().at(0).toString().startsWith(unreadable))
        << open_failed.last().at(0).toString().toStdString();
    EXPECT_GT(open_failed.last().at(0).toString().size(), unreadable.size());

    const QString empty = tmp.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    QFile f(empty + "/session.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"meta": {}, "started_at": "", "finished_at": "", "steps": []})");
    f.close();
    w.open_session(empty);
    EXPECT_EQ(open_failed.last().at(0).toString(), windows_form(empty) + "\n\nThis session has no captured steps.");
    ASSERT_TRUE(w.pending());
    EXPECT_EQ(w.pending()->directory, folder);  // the earlier one stays

    w.open_session(folder);
    ASSERT_EQ(review.size(), 2);
    EXPECT_EQ(review.last().at(0).toString(), folder);
    EXPECT_EQ(review.last().at(1).value<StepRecords>().size(), 2);
    EXPECT_EQ(review.last().at(2).value<SessionMeta>(), header());
}

// The review is offered the header values it shows, not a copy of a header that may
// be most of a large session file; the session keeps all of it for the next save.
TEST_F(Worker, TheReviewIsOfferedTheHeaderValuesItShows) {
    const QString folder = tmp.filePath("handmade");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(folder + "/session.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"meta": {"site map": [[1, 2], [3]], "operator": "Ann", "object": "Well 7", "x": "y", "note": ""},
                "steps": [{"index": 1, "timestamp": "", "image": ""}]})");
    f.close();
    w.open_session(folder);
    ASSERT_EQ(review.size(), 1);
    EXPECT_EQ(review.last().at(2).value<SessionMeta>().dump(), R"({"operator":"Ann","object":"Well 7","note":""})");
    ASSERT_TRUE(w.pending());
    EXPECT_EQ(w.pending()->meta.dump(),
              R"({"site map":[[1,2],[3]],"operator":"Ann","object":"Well 7","x":"y","note":""})");
}

TEST_F(Worker, DiscardKeepsTheFramesAndHappensOnce) {
    start();
    const QString folder = session().directory;
    const QByteArray file = [&] {
        w.stop_session();
        QFile f(folder + "/session.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    w.discard_report();
    EXPECT_EQ(last_status(), "Report cancelled. Frames kept in " + folder);
    EXPECT_FALSE(w.pending());
    w.discard_report();
    EXPECT_EQ(status.size(), 1);
    QFile f(folder + "/session.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), file);
    EXPECT_EQ(QDir(folder).entryList({"*.png"}).size(), 1);
}

// A stopped recording of five steps waits for its report.
class WorkerReport : public Worker {
protected:
    QString folder;

    void SetUp() override {
        Worker::SetUp();
        start();
        for (int i = 0; i < 4; ++i) w.manual_shot();
        w.stop_session();
        ASSERT_TRUE(w.pending());
        folder = w.pending()->directory;
    }
    QStringList pdfs() const { return QDir(folder).entryList({"*.pdf"}); }
};

TEST_F(WorkerReport, AppliesTheReviewThenBuildsOnce) {
    w.generate_report({{1, "first", {"1.  09:00:00  OK"}}, {3, "draft", {}}, {3, "final", {"a", "b"}}, {9, "", {}}},
                      SessionMeta{{"note", "Commissioning"}}, false);
    ASSERT_EQ(finished.size(), 1);
    const QString path = finished.last().at(0).toString();
    EXPECT_EQ(finished.last().at(1), 3);  // distinct numbers, also one that names no step
    EXPECT_EQ(finished.last().at(2), "");
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(path.endsWith(".pdf"));
    EXPECT_EQ(pdfs().size(), 1);
    EXPECT_FALSE(w.pending());

    const Session on_disk = Session::load(folder);
    std::vector<bool> included;
    for (const Step& st : on_disk.steps) included.push_back(st.included);
    EXPECT_EQ(included, (std::vector<bool>{true, false, true, false, false}));
    EXPECT_EQ(on_disk.steps[0].comment, "first");
    EXPECT_EQ(on_disk.steps[0].actions, QStringList{"1.  09:00:00  OK"});
    EXPECT_EQ(on_disk.steps[2].comment, "final");
    EXPECT_EQ(on_disk.steps[2].actions, (QStringList{"a", "b"}));
    EXPECT_EQ(on_disk.meta.dump(), R"({"object":"Well 7","device":"Pump","operator":"Ann","note":"Commissioning"})");

    w.generate_report({{1, "", {}}});  // nothing pends any more
    w.discard_report();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(status.isEmpty());
}

TEST_F(WorkerReport, ABuildFailureKeepsTheEditsAndNamesTheFolder) {
    // A frame that is no picture fails the build whatever an earlier test left in this process.
    QFile frame(folder + "/" + Session::load(folder).steps[1].image);
    ASSERT_TRUE(frame.open(QIODevice::WriteOnly | QIODevice::Truncate));
    frame.write("not a picture");
    frame.close();
    w.generate_report({{2, "kept", {}}}, SessionMeta::object(), true);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.last().at(0), folder);
    EXPECT_EQ(finished.last().at(1), 1);
    EXPECT_FALSE(finished.last().at(2).toString().isEmpty());
    EXPECT_TRUE(pdfs().isEmpty());
    const Session on_disk = Session::load(folder);
    EXPECT_EQ(on_disk.steps[1].comment, "kept");
    EXPECT_EQ(on_disk.meta, header());  // an empty header changes nothing
    w.discard_report();
    EXPECT_TRUE(status.isEmpty());
}

// A session reopened from a folder in the picker's form (forward slashes on Windows): the
// texts that name it, or a frame in it, give the path in Windows form.
TEST_F(WorkerReport, TextsNameAReopenedFolderAndItsFramesInWindowsForm) {
    w.discard_report();
    const QString picked = QDir::fromNativeSeparators(folder);
    w.open_session(picked);
    ASSERT_TRUE(w.pending());
    w.discard_report();
    EXPECT_EQ(last_status(), "Report cancelled. Frames kept in " + windows_form(picked));

    // A frame that is no picture fails the report, which says where the frames are.
    const QString frame = picked + "/" + Session::load(picked).steps.at(2).image;
    ASSERT_TRUE(write_bytes(frame, "no picture"));
    w.open_session(picked);
    w.generate_report({{3, "", {}}}, SessionMeta::object(), false);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.last().at(0), windows_form(picked));
    const QString error = finished.last().at(2).toString();
    EXPECT_TRUE(error.startsWith("Cannot read image file " + windows_form(frame) + ": ")) << error.toStdString();
}

TEST_F(WorkerReport, ASessionFileThatCannotBeSavedIsAnsweredAndNothingIsBuilt) {
    ASSERT_TRUE(QFile::remove(folder + "/session.json"));
    ASSERT_TRUE(QDir().mkpath(folder + "/session.json/blocked"));
    w.generate_report({{1, "", {}}, {2, "", {}}}, header(), false);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.last().at(0), folder);
    EXPECT_EQ(finished.last().at(1), 2);
    EXPECT_TRUE(finished.last().at(2).toString().startsWith(UNSAVED_REVIEW_PREFIX + "Cannot write the session file"))
        << finished.last().at(2).toString().toStdString();
    EXPECT_TRUE(pdfs().isEmpty());
    EXPECT_TRUE(w.pending());  // kept with the review's edits
}

// The disk fills up while "Create report" saves the review: the typed texts and the
// ticks are neither lost nor silently dropped, and the next attempt saves them.
TEST_F(WorkerReport, AReviewThatCannotBeSavedIsKeptAndOfferedAgain) {
    if (!velmar::test::FileSizeLimit::supported) GTEST_SKIP() << "no file size limit to fill the disk with";
    const QByteArray before = read_bytes(folder + "/session.json");
    const QString comment = QString::fromUtf8("Pressure set to 212 bar \u2014 checked twice. ") + QString(4000, 'x');
    const QList<StepEdit> selection = {{2, comment, {"1.  09:00:00  Apply"}}, {4, "", {}}};
    SessionMeta meta = header();
    meta["note"] = "Commissioning";
    review.clear();
    {
        velmar::test::FileSizeLimit limit(static_cast<std::uint64_t>(before.size()) + 1000);
        ASSERT_TRUE(limit.active());
        w.generate_report(selection, meta, false);
    }
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.last().at(0), folder);
    EXPECT_EQ(finished.last().at(1), 2);
    const QString error = finished.last().at(2).toString();
    EXPECT_TRUE(error.startsWith(UNSAVED_REVIEW_PREFIX + "Cannot write the session file")) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(UNSAVED_REVIEW_KEPT));
    EXPECT_TRUE(pdfs().isEmpty());
    EXPECT_EQ(read_bytes(folder + "/session.json"), before);  // the old file is whole

    // The review comes back with everything the operator did in it.
    ASSERT_EQ(review.size(), 1);
    EXPECT_EQ(review.last().at(0).toString(), folder);
    const auto records = review.last().at(1).value<StepRecords>();
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(QString::fromStdString(records[1]["comment"].get<std::string>()), comment);
    EXPECT_EQ(records[1]["actions"], nlohmann::ordered_json::array({"1.  09:00:00  Apply"}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i]["included"], i == 1 || i == 3) << i;
    EXPECT_EQ(review.last().at(2).value<SessionMeta>()["note"], "Commissioning");

    // Space is free again: "Create report" from that review saves the edits and builds.
    w.generate_report(selection, review.last().at(2).value<SessionMeta>(), false);
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished.last().at(2), "");
    EXPECT_EQ(pdfs().size(), 1);
    const Session on_disk = Session::load(folder);
    EXPECT_EQ(on_disk.steps[1].comment, comment);
    EXPECT_EQ(on_disk.meta["note"], "Commissioning");
    EXPECT_FALSE(w.pending());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
