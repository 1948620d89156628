// Frame writing (deflate level 3, Up filter) against Qt's PNG writer at level 3 on a
// screen-like 4K frame in the form the grab gives it. Goal: a kept 4K frame encodes
// in 15 ms or less.
#include "bench_support.h"
#include "velmar/capture/detail.h"
#include "velmar/recording/codecs.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>

namespace {

constexpr int W = 3840;
constexpr int H = 2160;
constexpr double ENCODE_GOAL_MS = 15.0;

const QImage& frame() {
    static const QImage f = velmar::capture_detail::frame_from_shared(
        velmar::platform::shared_pixels(bench::as_bgrx(bench::screen_like_frame(W, H))));
    return f;
}

QByteArray qt_png(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(35);  // Qt's 0..100 scale: 35 is zlib level 3
    writer.write(img);
    return bytes;
}

void BM_velmar_png(benchmark::State& state) {
    std::size_t size = 0;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = bench::Clock::now();
        size = static_cast<std::size_t>(velmar::encode_png(frame()).size());
        total += bench::seconds_since(t0);
    }
    state.counters["bytes"] = static_cast<double>(size);
    bench::report_goal(state, total, ENCODE_GOAL_MS);
}
BENCHMARK(BM_velmar_png)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_qt_png(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) size = static_cast<std::size_t>(qt_png(frame()).size());
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_qt_png)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
