// Costs on the grab path: every tick turns a whole monitor's BGRX pixels into an
// RGB frame (Qt's converter: about 2 ms on a 4K frame where a plain loop took 9 ms).
#include "velmar/capture/detail.h"

#include <benchmark/benchmark.h>

namespace {

velmar::platform::Pixels screen_pixels(int width, int height) {
    velmar::platform::Pixels p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = std::uint8_t(i * 31 + (i >> 12));
    return p;
}

void BM_RgbFromBgrx(benchmark::State& state) {
    const auto pixels = screen_pixels(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(velmar::capture_detail::rgb_from_bgrx(pixels));
}
BENCHMARK(BM_RgbFromBgrx)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
