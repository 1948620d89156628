#include "velmar/recording/change_detector.h"

#include "velmar/common/parallel.h"

#include <QRect>
#include <QSize>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VELMAR_DETECTOR_AVX2 1
#endif

namespace velmar {

namespace {

// Frames are read as B G R X bytes (Qt's RGB32 on a little-endian machine), as a
// monitor grab delivers them; anything else is converted once.
QImage as_bgrx(const QImage& img) {
    if (img.format() == QImage::Format_RGB32 || img.isNull()) return img;
    QImage converted = img.convertToFormat(QImage::Format_RGB32);
    if (converted.isNull()) throw std::bad_alloc();  // Qt's way of saying it had no memory
    return converted;
}

// Grey of pixels [from, width) of one B G R X row into `grey`; with a reference row,
// also the number of those pixels whose grey differs from it by the tolerance or more.
std::uint64_t row_plain(const std::uint8_t* bgrx, const std::uint8_t* ref, std::uint8_t* grey, int from, int width) {
    std::uint64_t count = 0;
    for (int x = from; x < width; ++x) {
        const std::uint8_t g = grey_of(bgrx[4 * x + 2], bgrx[4 * x + 1], bgrx[4 * x]);
        grey[x] = g;
        if (ref) count += std::abs(int(g) - int(ref[x])) >= NOISE_TOLERANCE ? 1u : 0u;
    }
    return count;
}

std::uint64_t row_baseline(const std::uint8_t* bgrx, const std::uint8_t* ref, std::uint8_t* grey, int width) {
    return row_plain(bgrx, ref, grey, 0, width);
}

#ifdef VELMAR_DETECTOR_AVX2
// Grey of 8 pixels as 32-bit lanes, exactly grey_of: (B, R) and (G, G) as 16-bit pairs
// into one multiply-add each; G's weight (38470) does not fit a signed 16-bit factor,
// so G comes twice at half of it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i grey8(const std::uint8_t* bgrx) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgrx));
    const __m256i br = _mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF));
    const __m256i gg = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(1, -128, 1, -128, 5, -128, 5, -128, 9, -128, 9, -128, 13, -128, 13, -128, 1, -128, 1, -128,
                            5, -128, 5, -128, 9, -128, 9, -128, 13, -128, 13, -128));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((19595 << 16) | 7471)),
                                         _mm256_madd_epi16(gg, _mm256_set1_epi32((19235 << 16) | 19235)));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(0x8000)), 16);
}

[[gnu::target("avx2")]] std::uint64_t row_avx2(const std::uint8_t* bgrx, const std::uint8_t* ref, std::uint8_t* grey,
                                               int width) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i tolerance = _mm256_set1_epi8(NOISE_TOLERANCE);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i hits = zero;  // per byte lane, up to 255 counted pixels
    __m256i sums = zero;
    int pending = 0;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* p = bgrx + 4 * x;
        const __m256i lo = _mm256_packus_epi32(grey8(p), grey8(p + 32));
        const __m256i hi = _mm256_packus_epi32(grey8(p + 64), grey8(p + 96));
        const __m256i g = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + x), g);
        if (!ref) continue;
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + x));
        const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(g, r), _mm256_subs_epu8(r, g));
        const __m256i changed = _mm256_cmpeq_epi8(_mm256_max_epu8(diff, tolerance), diff);
        hits = _mm256_sub_epi8(hits, changed);
        if (++pending == 255) {
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(hits, zero));
            hits = zero;
            pending = 0;
        }
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(hits, zero));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    const std::uint64_t count = static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
                                static_cast<std::uint64_t>(_mm_extract_epi64(half, 1));
    return count + row_plain(bgrx, ref, grey, x, width);
}
#endif

using RowFn = std::uint64_t (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);

RowFn pick_row() {
#ifdef VELMAR_DETECTOR_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return row_avx2;
#endif
    return row_baseline;
}

// The columns of one row that are left out of the count, as [from, to) spans in
// increasing order, merged where they touch.
struct Span {
    int from;
    int to;
};

void ignored_spans(const std::vector<QRect>& rects, int y, std::vector<Span>& spans) {
    spans.clear();
    for (const QRect& r : rects) {
        if (y >= r.top() && y <= r.bottom()) spans.push_back({r.left(), r.right() + 1});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    std::size_t kept = 0;
    for (const Span& s : spans) {
        if (kept > 0 && s.from <= spans[kept - 1].to) {
            spans[kept - 1].to = std::max(spans[kept - 1].to, s.to);
        } else {
            spans[kept++] = s;
        }
    }
    spans.resize(kept);
}

// Grey of a whole B G R X frame into `grey` (width × height, rows packed), and with a
// reference the changed-pixel count outside `ignored` (rectangles inside the frame);
// bands of rows on several threads. A row is cut into spans so that each runs through
// the same row loop: ignored spans are turned to grey without a reference to count against.
qint64 grey_and_count(const QImage& bgrx, const std::uint8_t* ref, std::uint8_t* grey,
                      const std::vector<QRect>& ignored = {}) {
    static const RowFn row = pick_row();
    const int width = bgrx.width();
    const int height = bgrx.height();
    const qint64 pixels = qint64(width) * height;
    if (pixels == 0) return 0;
    // Bands of about half a million pixels (a 4K frame makes 15), at most two a thread.
    const int bands = static_cast<int>(std::clamp<qint64>(pixels >> 19, 1, std::min(2 * frame_threads(), height)));
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(bands), 0);
    parallel_tasks(bands, [&](int k) {
        const int y0 = static_cast<int>(qint64(height) * k / bands);
        const int y1 = static_cast<int>(qint64(height) * (k + 1) / bands);
        std::uint64_t n = 0;
        std::vector<Span> spans;
        for (int y = y0; y < y1; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            const std::uint8_t* line = bgrx.constScanLine(y);
            const std::uint8_t* ref_line = ref ? ref + at : nullptr;
            if (ignored.empty()) {
                n += row(line, ref_line, grey + at, width);
                continue;
            }
            ignored_spans(ignored, y, spans);
            int x = 0;
            const auto run = [&](int to, bool counted) {
                if (to <= x) return;
                n += row(line + 4 * std::size_t(x), counted && ref_line ? ref_line + x : nullptr, grey + at + x,
                         to - x);
                x = to;
            };
            for (const Span& s : spans) {
                run(s.from, true);
                run(s.to, false);
            }
            run(width, true);
        }
        counts[static_cast<std::size_t>(k)] = n;
    });
    std::uint64_t total = 0;
    for (std::uint64_t n : counts) total += n;
    return static_cast<qint64>(total);
}

// The rectangles of `region` that lie inside a frame of `size`, cut to it.
std::vector<QRect> inside(const QRegion& region, QSize size) {
    std::vector<QRect> rects;
    const QRect frame(QPoint(0, 0), size);
    for (const QRect& r : region) {
        const QRect cut = r.intersected(frame);
        if (!cut.isEmpty()) rects.push_back(cut);
    }
    return rects;
}

}  // namespace

ChangeDetector::ChangeDetector(qint64 threshold) : min_changed_pixels(threshold) {}

void ChangeDetector::reset() {
    ref_.reset();
    counted_.reset();
}

void ChangeDetector::set_reference(const QImage& img) {
    std::optional<Grey> grey;
    if (counted_ && counted_key_ == img.cacheKey() && counted_->width == img.width() &&
        counted_->height == img.height()) {
        grey = std::move(counted_);  // the count just turned this very frame to grey
    } else {
        const QImage frame = as_bgrx(img);
        grey = Grey{frame.width(), frame.height(), std::move(spare_)};
        grey->levels.resize(static_cast<std::size_t>(grey->width) * static_cast<std::size_t>(grey->height));
        grey_and_count(frame, nullptr, grey->levels.data());
    }
    counted_.reset();
    if (ref_) spare_ = std::move(ref_->levels);
    ref_ = std::move(grey);
}

qint64 ChangeDetector::changed_pixels(const QImage& img, const QRegion& ignored) const {
    const qint64 total = static_cast<qint64>(img.width()) * img.height();
    if (!ref_ || img.width() != ref_->width || img.height() != ref_->height) return total;
    const QImage frame = as_bgrx(img);
    Grey grey{frame.width(), frame.height(), std::move(spare_)};
    if (counted_) spare_ = std::move(counted_->levels);
    grey.levels.resize(static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height));
    const qint64 changed = grey_and_count(frame, ref_->levels.data(), grey.levels.data(),
                                          inside(ignored, frame.size()));
    counted_ = std::move(grey);
    counted_key_ = img.cacheKey();
    return changed;
}

bool ChangeDetector::is_changed(const QImage& img, const QRegion& ignored) const {
    return changed_pixels(img, ignored) >= min_changed_pixels;
}

}  // namespace velmar
