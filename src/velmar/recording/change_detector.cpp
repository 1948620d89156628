#include "velmar/recording/change_detector.h"

#include <cstddef>

namespace velmar {

namespace {

QImage as_rgb888(const QImage& img) {
    if (img.format() == QImage::Format_RGB888) return img;
    return img.convertToFormat(QImage::Format_RGB888);
}

// One row: grey, absolute difference, comparison and count in a single pass, in plain
// unsigned arithmetic on restrict pointers so that GCC vectorises it at -O3.
[[gnu::always_inline]] inline std::uint32_t count_row(const std::uint8_t* __restrict rgb,
                                                      const std::uint8_t* __restrict ref, int width) {
    std::uint32_t count = 0;
    for (int x = 0; x < width; ++x) {
        const std::uint32_t r = rgb[3 * x];
        const std::uint32_t g = rgb[3 * x + 1];
        const std::uint32_t b = rgb[3 * x + 2];
        const std::int32_t grey = static_cast<std::int32_t>((19595u * r + 38470u * g + 7471u * b + 0x8000u) >> 16);
        const std::int32_t d = grey - static_cast<std::int32_t>(ref[x]);
        const std::int32_t diff = d < 0 ? -d : d;
        count += diff >= NOISE_TOLERANCE ? 1u : 0u;
    }
    return count;
}

[[gnu::always_inline]] inline qint64 count_rows(const std::uint8_t* rgb, qsizetype stride, const std::uint8_t* ref,
                                                int width, int height) {
    qint64 count = 0;
    for (int y = 0; y < height; ++y) {
        count += count_row(rgb + y * stride, ref + static_cast<std::size_t>(y) * width, width);
    }
    return count;
}

using CountRows = qint64 (*)(const std::uint8_t*, qsizetype, const std::uint8_t*, int, int);

qint64 count_rows_baseline(const std::uint8_t* rgb, qsizetype stride, const std::uint8_t* ref, int w, int h) {
    return count_rows(rgb, stride, ref, w, h);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The stride-3 RGB loads need byte shuffles, which the x86-64 baseline (SSE2) lacks:
// the same loop is also built for SSSE3 and AVX2 and picked at run time.
[[gnu::target("ssse3")]] qint64 count_rows_ssse3(const std::uint8_t* rgb, qsizetype stride, const std::uint8_t* ref,
                                                 int w, int h) {
    return count_rows(rgb, stride, ref, w, h);
}

[[gnu::target("avx2")]] qint64 count_rows_avx2(const std::uint8_t* rgb, qsizetype stride, const std::uint8_t* ref,
                                               int w, int h) {
    return count_rows(rgb, stride, ref, w, h);
}

CountRows pick_count_rows() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return count_rows_avx2;
    if (__builtin_cpu_supports("ssse3")) return count_rows_ssse3;
    return count_rows_baseline;
}
#else
CountRows pick_count_rows() { return count_rows_baseline; }
#endif

void grey_row(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        out[x] = grey_of(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
    }
}

}  // namespace

ChangeDetector::ChangeDetector(qint64 threshold) : min_changed_pixels(threshold) {}

void ChangeDetector::reset() { ref_.reset(); }

void ChangeDetector::set_reference(const QImage& img) {
    const QImage rgb = as_rgb888(img);
    Grey grey;
    grey.width = rgb.width();
    grey.height = rgb.height();
    grey.levels.resize(static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height));
    for (int y = 0; y < grey.height; ++y) {
        grey_row(rgb.constScanLine(y), grey.levels.data() + static_cast<std::size_t>(y) * grey.width, grey.width);
    }
    ref_ = std::move(grey);
}

qint64 ChangeDetector::changed_pixels(const QImage& img) const {
    const qint64 total = static_cast<qint64>(img.width()) * img.height();
    if (!ref_ || img.width() != ref_->width || img.height() != ref_->height) return total;
    static const CountRows count = pick_count_rows();
    const QImage rgb = as_rgb888(img);
    return count(rgb.constBits(), rgb.bytesPerLine(), ref_->levels.data(), rgb.width(), rgb.height());
}

bool ChangeDetector::is_changed(const QImage& img) const { return changed_pixels(img) >= min_changed_pixels; }

}  // namespace velmar
