// changed_pixels on a 4K frame against a plain read of the same bytes.
#include "velmar/recording/change_detector.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>

namespace {

constexpr int W = 3840;
constexpr int H = 2160;

QImage noisy_frame(unsigned seed) {
    QImage img(W, H, QImage::Format_RGB888);
    std::mt19937 rng(seed);
    for (int y = 0; y < H; ++y) {
        std::uint8_t* row = img.scanLine(y);
        for (int i = 0; i < W * 3; ++i) row[i] = static_cast<std::uint8_t>(rng());
    }
    return img;
}

struct Frames {
    QImage reference = noisy_frame(1);
    QImage frame = noisy_frame(2);
    velmar::ChangeDetector detector;
    std::vector<std::uint8_t> grey = std::vector<std::uint8_t>(std::size_t(W) * H, 77);
    Frames() { detector.set_reference(reference); }
};

Frames& frames() {
    static Frames f;
    return f;
}

// What the detector reads: the frame's RGB rows and one grey byte a pixel.
std::uint64_t plain_sum(const QImage& img, const std::vector<std::uint8_t>& grey) {
    std::uint64_t sum = 0;
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* row = img.constScanLine(y);
        for (int i = 0; i < W * 3; ++i) sum += row[i];
    }
    for (std::uint8_t g : grey) sum += g;
    return sum;
}

void BM_changed_pixels(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) benchmark::DoNotOptimize(f.detector.changed_pixels(f.frame));
}
BENCHMARK(BM_changed_pixels)->Unit(benchmark::kMillisecond);

void BM_plain_read(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) benchmark::DoNotOptimize(plain_sum(f.frame, f.grey));
}
BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond);

// Both in turn in one loop, so the ratio compares like with like.
void BM_detector_vs_read(benchmark::State& state) {
    Frames& f = frames();
    using clock = std::chrono::steady_clock;
    double detector_s = 0, read_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(f.detector.changed_pixels(f.frame));
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(plain_sum(f.frame, f.grey));
        const auto t2 = clock::now();
        detector_s += std::chrono::duration<double>(t1 - t0).count();
        read_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["detector_ms"] = detector_s / n * 1e3;
    state.counters["read_ms"] = read_s / n * 1e3;
    state.counters["ratio"] = detector_s / read_s;
}
BENCHMARK(BM_detector_vs_read)->Unit(benchmark::kMillisecond);

}  // namespace
