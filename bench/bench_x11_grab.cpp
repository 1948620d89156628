// The screen grab of the X11 backend on a real 4K Xvfb screen that the benchmark
// starts itself: what one tick of a monitor recording costs below Velmar's own code
// (goal: 8 ms for a 4K frame), beside the copying grab for comparison.
#include "bench_support.h"
#include "bench_xvfb.h"
#include "platform/x11/x11_backend.h"
#include "velmar/capture/detail.h"

#include <benchmark/benchmark.h>

namespace {

using bench::Xvfb;

void BM_X11ScreenGrab(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Xvfb xvfb(width, height);
    auto backend = xvfb.name().empty() ? std::nullopt : velmar::platform::make_x11_backend(xvfb.name());
    if (!backend) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    auto session = backend->displays->open_grab_session();
    const velmar::platform::Rect all{0, 0, width, height};
    for (auto _ : state) benchmark::DoNotOptimize(session->grab(all));
    session->close();
}
BENCHMARK(BM_X11ScreenGrab)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr double GRAB_GOAL_MS_4K = 8.0;

// The grab a monitor recording makes: the shared pixels wrapped as its frame, while
// the previous frame stays alive as the change detector's reference does.
void BM_X11ScreenGrabShared(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Xvfb xvfb(width, height);
    auto backend = xvfb.name().empty() ? std::nullopt : velmar::platform::make_x11_backend(xvfb.name());
    if (!backend) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    auto session = backend->displays->open_grab_session();
    const velmar::platform::Rect all{0, 0, width, height};
    QImage previous;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = bench::Clock::now();
        QImage frame = velmar::capture_detail::frame_from_shared(session->grab_shared(all));
        benchmark::DoNotOptimize(frame.constBits());
        total += bench::seconds_since(t0);
        previous = std::move(frame);
    }
    if (width == 3840 && height == 2160) {
        bench::report_goal(state, total, GRAB_GOAL_MS_4K);
    } else {
        state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
    }
    previous = QImage();
    session->close();
}
BENCHMARK(BM_X11ScreenGrabShared)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
