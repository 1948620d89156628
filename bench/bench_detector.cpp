// changed_pixels on a 4K frame (as the grab gives it) against the fastest plain read of
// the same bytes: the frame's rows and one grey byte a pixel of the reference, summed
// with AVX2 on one thread and on as many threads as the count may use. Goal: the count takes at most 3 times the
// faster read.
#include "bench_support.h"
#include "velmar/capture/detail.h"
#include "velmar/recording/change_detector.h"

#include <QImage>
#include <QRegion>

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <functional>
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
    QImage reference = velmar::capture_detail::frame_from_shared(velmar::platform::shared_pixels(noisy_bgrx(1)));
    QImage frame = velmar::capture_detail::frame_from_shared(velmar::platform::shared_pixels(noisy_bgrx(2)));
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

// Threads kept waiting between reads, so a read pays no thread start-up.
class ReadPool {
public:
    explicit ReadPool(int parts) : parts_(parts), start_(parts), done_(parts) {
        for (int k = 1; k < parts; ++k) {
            threads_.emplace_back([this, k] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stop_) return;
                    sums_[std::size_t(k)] = job_(k);
                    done_.arrive_and_wait();
                }
            });
        }
        sums_.resize(std::size_t(parts));
    }
    ~ReadPool() {
        stop_ = true;
        start_.arrive_and_wait();
        for (auto& t : threads_) t.join();
    }
    int parts() const { return parts_; }
    std::uint64_t run(const std::function<std::uint64_t(int)>& job) {
        job_ = job;
        start_.arrive_and_wait();
        sums_[0] = job_(0);
        done_.arrive_and_wait();
        std::uint64_t s = 0;
        for (auto v : sums_) s += v;
        return s;
    }

private:
    int parts_;
    std::barrier<> start_;
    std::barrier<> done_;
    std::atomic<bool> stop_{false};
    std::function<std::uint64_t(int)> job_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::thread> threads_;
};

// As many threads as the count may use.
ReadPool& read_pool() {
    static ReadPool pool(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    return pool;
}

// The frame's bytes (rows are contiguous in these frames) and the grey bytes, split
// into pieces, summed on one thread or on the pool's.
std::uint64_t plain_read(const QImage& img, const std::vector<std::uint8_t>& grey, bool threaded) {
    const auto* frame = img.constBits();
    const std::size_t frame_bytes = static_cast<std::size_t>(img.sizeInBytes());
    const int parts = threaded ? read_pool().parts() : 1;
    auto piece = [&, parts](int k) {
        const std::size_t f0 = frame_bytes * k / parts, f1 = frame_bytes * (k + 1) / parts;
        const std::size_t g0 = grey.size() * k / parts, g1 = grey.size() * (k + 1) / parts;
        return sum_avx2(frame + f0, f1 - f0) + sum_avx2(grey.data() + g0, g1 - g0);
    };
    return threaded ? read_pool().run(piece) : piece(0);
}

// Arg 1: Velmar's window (900 x 700) and one of its dialogs over it left out of the count.
void BM_changed_pixels(benchmark::State& state) {
    Frames& f = frames();
    const QRegion ignored = state.range(0) == 1 ? QRegion(1200, 600, 900, 700) + QRegion(1500, 800, 420, 300)
                                                : QRegion();
    for (auto _ : state) benchmark::DoNotOptimize(f.detector.changed_pixels(f.frame, ignored));
}
BENCHMARK(BM_changed_pixels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plain_read(benchmark::State& state) {
    Frames& f = frames();
    const bool threaded = state.range(0) != 1;
    for (auto _ : state) benchmark::DoNotOptimize(plain_read(f.frame, f.grey, threaded));
    state.counters["threads"] = threaded ? read_pool().parts() : 1;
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
        benchmark::DoNotOptimize(plain_read(f.frame, f.grey, false));
        read1_s += bench::seconds_since(t);
        t = bench::Clock::now();
        benchmark::DoNotOptimize(plain_read(f.frame, f.grey, true));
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
