// What a recording tick costs above the platform layer: B G R X pixels as the grab
// delivers them in, then the frame, the change count and, for a kept frame, the
// frame file and the new reference. The grab itself is the platform's and is timed
// with it. Goals at 4K: a tick without change in 3 ms, a kept frame in 25 ms.
#include "bench_support.h"
#include "velmar/capture/detail.h"
#include "velmar/recording/change_detector.h"
#include "velmar/recording/codecs.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <utility>

namespace {

using velmar::platform::Pixels;

constexpr double UNCHANGED_GOAL_MS_4K = 3.0;
constexpr double KEPT_GOAL_MS_4K = 25.0;

// Two screens a tick apart, as B G R X, per size.
const std::pair<Pixels, Pixels>& screens(int width, int height) {
    static std::map<std::pair<int, int>, std::pair<Pixels, Pixels>> cache;
    auto it = cache.find({width, height});
    if (it == cache.end()) {
        it = cache
                 .emplace(std::pair(width, height),
                          std::pair(bench::as_bgrx(bench::screen_like_frame(width, height, 0)),
                                    bench::as_bgrx(bench::screen_like_frame(width, height, 1))))
                 .first;
    }
    return it->second;
}

bool is_4k(const benchmark::State& state) { return state.range(0) == 3840; }

// A tick whose screen shows what the last kept frame showed: nothing is saved.
void BM_tick_unchanged(benchmark::State& state) {
    const auto& [first, second] = screens(int(state.range(0)), int(state.range(1)));
    (void)second;
    velmar::ChangeDetector detector;
    detector.set_reference(velmar::capture_detail::frame_from_shared(velmar::platform::shared_pixels(Pixels(first))));
    double total = 0;
    qint64 changed = 0;
    for (auto _ : state) {
        Pixels grabbed = first;  // the platform hands over a new buffer every grab
        const auto t0 = bench::Clock::now();
        const QImage frame = velmar::capture_detail::frame_from_shared(
            velmar::platform::shared_pixels(std::move(grabbed)));
        changed = detector.changed_pixels(frame);
        benchmark::DoNotOptimize(changed >= detector.min_changed_pixels);
        total += bench::seconds_since(t0);
    }
    if (changed != 0) state.SkipWithError("the unchanged screen counted as changed");
    if (is_4k(state)) {
        bench::report_goal(state, total, UNCHANGED_GOAL_MS_4K);
    } else {
        state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
    }
}
BENCHMARK(BM_tick_unchanged)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

// A tick whose screen changed: count, frame file, new reference.
void BM_tick_kept(benchmark::State& state) {
    const auto& [first, second] = screens(int(state.range(0)), int(state.range(1)));
    QTemporaryDir dir;
    velmar::ChangeDetector detector;
    detector.set_reference(velmar::capture_detail::frame_from_shared(velmar::platform::shared_pixels(Pixels(first))));
    double total = 0;
    std::int64_t step = 0;
    double bytes = 0;
    for (auto _ : state) {
        ++step;
        Pixels grabbed = step % 2 ? second : first;
        const QString path = dir.filePath(QStringLiteral("step_%1.png").arg(step));
        const auto t0 = bench::Clock::now();
        const QImage frame = velmar::capture_detail::frame_from_shared(
            velmar::platform::shared_pixels(std::move(grabbed)));
        const qint64 changed = detector.changed_pixels(frame);
        if (changed >= detector.min_changed_pixels) {
            velmar::write_png(frame, path);
            detector.set_reference(frame);
        }
        total += bench::seconds_since(t0);
        bytes = static_cast<double>(QFile(path).size());
        QFile::remove(path);
    }
    state.counters["png_bytes"] = bytes;
    if (is_4k(state)) {
        bench::report_goal(state, total, KEPT_GOAL_MS_4K);
    } else {
        state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
    }
}
BENCHMARK(BM_tick_kept)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
