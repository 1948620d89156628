// A long recording's pace, through the capture worker on the fake desktop: the cost of
// one tick that sees a change and attaches the clicks made since the last step to it
// (lines and points) before saving the new frame, with this many steps recorded already.
// Goal: at most 100 ms at 20,000 steps, and well within a one-second tick at 86,400.

#include "velmar/actions/action_tracker.h"
#include "velmar/worker/capture_worker.h"

#include "support/fake_platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

using namespace velmar;
using namespace velmar::test;

namespace {

constexpr double GOAL_MS_AT_20000 = 100.0;

// A recorded step as a long recording in change mode holds it: three action lines and
// their click points; every tenth step has a comment.
Step recorded_step(const Step& first, qint64 index) {
    Step s = first;
    s.index = index;
    s.reason = QStringLiteral("change");
    s.window = QStringLiteral("ESP Configurator 4.2 - Well 7 / Pump A - Setup");
    for (int a = 1; a <= 3; ++a)
        s.actions
            << QStringLiteral("%1.  10:00:0%1  Button \"Apply settings\"  \u2014  window \"Motor protection\"").arg(a);
    s.clicks = {QPoint(412, 230), QPoint(702, 488), QPoint(87, 515)};
    if (index % 10 == 0) s.comment = QStringLiteral("Checked the underload delay against the data sheet.");
    return s;
}

bool wait_for(const std::function<bool()>& ready) {
    QElapsedTimer t;
    t.start();
    while (!ready()) {
        if (t.elapsed() > 15000) return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

void BM_TickAttachingClicks(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_worker";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    auto desk = FakeDesktop::install();
    const Rect rect{100, 50, 900, 650};
    Hwnd hwnd = desk->add_window({.pid = 1000, .title = "Setup", .rect = rect, .color = {200, 200, 200}}).hwnd;
    desk->set_foreground(hwnd);
    QTemporaryDir tmp;
    CaptureWorker w;
    Settings s;
    s.out_dir = tmp.filePath("sessions");
    s.tick_seconds = 3600;  // ticked by hand
    s.detect_actions = true;
    w.start_session(SessionMeta{{"object", "Well 7"}, {"device", "Pump A"}, {"operator", "Ann"}}, SourceKind::screen, 1,
                    s);
    if (!w.session() || !w.tracker()) {
        state.SkipWithError("the recording did not start");
        return;
    }
    // The steps recorded before: in memory only, each naming the first frame (the
    // worker reads the last step's frame for its size).
    auto& session = const_cast<Session&>(*w.session());
    const auto steps = static_cast<qint64>(state.range(0));
    const Step first = session.steps.front();
    session.steps.reserve(static_cast<std::size_t>(steps) + 64);
    for (qint64 i = 2; i <= steps; ++i) session.steps.push_back(recorded_step(first, i));
    int colour = 0;
    const auto one_tick = [&]() -> double {
        for (Point p : {Point{400, 300}, Point{500, 320}, Point{600, 400}}) desk->click(p);
        const int before = w.tracker()->pending();
        (void)before;
        if (!desk->wait_input_delivered() || !wait_for([&] { return w.tracker()->pending() >= 3; })) return -1;
        desk->remove_window(hwnd);
        colour = (colour + 1) % 2;
        desk->add_window({.hwnd = hwnd,
                          .pid = 1000,
                          .title = "Setup",
                          .rect = rect,
                          .color = colour ? Rgb{40, 90, 160} : Rgb{200, 200, 200}});
        const std::size_t count = session.steps.size();
        const auto t0 = std::chrono::steady_clock::now();
        w.tick();
        const auto t1 = std::chrono::steady_clock::now();
        if (session.steps.size() != count + 1 || session.steps[count - 1].clicks.size() < 3) return -1;
        return std::chrono::duration<double>(t1 - t0).count();
    };
    // The first save after the steps were added in memory is not a tick of the recording.
    if (one_tick() < 0) {
        state.SkipWithError("the warm-up tick saved no step with clicks");
        return;
    }
    for (auto _ : state) {
        const double seconds = one_tick();
        if (seconds < 0) {
            state.SkipWithError("a tick saved no step with clicks");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["steps"] = static_cast<double>(steps);
    if (steps == 20000) state.counters["goal_ms"] = GOAL_MS_AT_20000;
    w.stop_session();
    w.discard_report();
    w.shutdown();
}
BENCHMARK(BM_TickAttachingClicks)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(86400)
    ->ArgName("steps")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->UseManualTime();

}  // namespace
