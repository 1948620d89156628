// changed_pixels on a 4K frame (as the grab gives it) against the fastest plain read of
// the same bytes: the frame's rows and one grey byte a pixel of the reference, summed
// with AVX2 on one thread and on several. Goal: the count takes at most 3 times the
// faster read.
#include "bench_support.h"
#include "velmar/capture/detail.h"
#include "velmar/recording/change_detector.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int W = 3840;
constexpr int H = 2160;
constexpr double RATIO_GOAL = 3.0;

velmar::platform::Pixels noisy_bgrx(unsigned seed) {
    velmar::platform::Pixels p{W, H, std::vector<std::uint8_t>(std::size_t(W) * H * 4)};
    std::mt19937 rng(seed);
    for (auto& b : p.bytes) b = static_cast<std::uint8_t>(rng());
    return p;
}

struct Frames {
    QImage reference = velmar::capture_detail::frame_from_bgrx(noisy_bgrx(1));
    QImage frame = velmar::capture_detail::frame_from_bgrx(noisy_bgrx(2));
    velmar::ChangeDetector detector;
    std::vector<std::uint8_t> grey = std::vector<std::uint8_t>(std::size_t(W) * H, 77);
    Frames() { detector.set_reference(reference); }
};

Frames& frames() {
    static Frames f;
    return f;
}

[[gnu::target("avx2")]] std::uint64_t sum_avx2(const std::uint8_t* p, std::size_t n) {
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(a, zero));
        acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(b, zero));
    }
    acc0 = _mm256_add_epi64(acc0, acc1);
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc0);
    std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < n; ++i) sum += p[i];
    return sum;
}

// The frame's bytes (rows are contiguous in these frames) and the grey bytes, split
// into `parts` pieces of each, summed on `parts` threads (1: on the calling thread).
std::uint64_t plain_read(const QImage& img, const std::vector<std::uint8_t>& grey, int parts) {
    const auto* frame = img.constBits();
    const std::size_t frame_bytes = static_cast<std::size_t>(img.sizeInBytes());
    auto piece = [&](int k) {
        const std::size_t f0 = frame_bytes * k / parts, f1 = frame_bytes * (k + 1) / parts;
        const std::size_t g0 = grey.size() * k / parts, g1 = grey.size() * (k + 1) / parts;
        return sum_avx2(frame + f0, f1 - f0) + sum_avx2(grey.data() + g0, g1 - g0);
    };
    if (parts == 1) return piece(0);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(parts));
    std::vector<std::thread> threads;
    for (int k = 1; k < parts; ++k) threads.emplace_back([&, k] { sums[std::size_t(k)] = piece(k); });
    sums[0] = piece(0);
    for (auto& t : threads) t.join();
    std::uint64_t s = 0;
    for (auto v : sums) s += v;
    return s;
}

int read_threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)); }

void BM_changed_pixels(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) benchmark::DoNotOptimize(f.detector.changed_pixels(f.frame));
}
BENCHMARK(BM_changed_pixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plain_read(benchmark::State& state) {
    Frames& f = frames();
    const int parts = state.range(0) == 1 ? 1 : read_threads();
    for (auto _ : state) benchmark::DoNotOptimize(plain_read(f.frame, f.grey, parts));
    state.counters["threads"] = parts;
}
BENCHMARK(BM_plain_read)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The count and both reads in turn in one loop, so the ratio compares like with like;
// the ratio is against the faster read.
void BM_detector_vs_read(benchmark::State& state) {
    Frames& f = frames();
    double detector_s = 0, read1_s = 0, readn_s = 0;
    for (auto _ : state) {
        auto t = bench::Clock::now();
        benchmark::DoNotOptimize(f.detector.changed_pixels(f.frame));
        detector_s += bench::seconds_since(t);
        t = bench::Clock::now();
        benchmark::DoNotOptimize(plain_read(f.frame, f.grey, 1));
        read1_s += bench::seconds_since(t);
        t = bench::Clock::now();
        benchmark::DoNotOptimize(plain_read(f.frame, f.grey, read_threads()));
        readn_s += bench::seconds_since(t);
    }
    const double n = static_cast<double>(state.iterations());
    const double read_s = std::min(read1_s, readn_s);
    state.counters["detector_ms"] = detector_s / n * 1e3;
    state.counters["read_1thread_ms"] = read1_s / n * 1e3;
    state.counters["read_threads_ms"] = readn_s / n * 1e3;
    state.counters["ratio"] = detector_s / read_s;
    state.counters["ratio_goal"] = RATIO_GOAL;
}
BENCHMARK(BM_detector_vs_read)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
