#include "velmar/common/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace velmar {

namespace {

constexpr double LOBES = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x) {
    if (x <= -LOBES || x >= LOBES) return 0.0;
    return sinc(x) * sinc(x / LOBES);
}

// Filter taps of one axis: for output pixel i, `count[i]` weights starting at source
// pixel `first[i]`, stored at weights[i * stride].
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    int stride = 0;
};

Taps make_taps(int in_size, int out_size) {
    const double scale = double(in_size) / double(out_size);
    const double filter_scale = std::max(scale, 1.0);
    const double support = LOBES * filter_scale;
    Taps t;
    t.stride = int(std::ceil(support)) * 2 + 1;
    t.first.resize(out_size);
    t.count.resize(out_size);
    t.weights.assign(std::size_t(out_size) * t.stride, 0.0f);
    std::vector<double> w(t.stride);
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(int(centre - support + 0.5), 0);
        const int hi = std::min(int(centre + support + 0.5), in_size);
        const int n = std::min(hi - lo, t.stride);
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            w[k] = lanczos((lo + k - centre + 0.5) / filter_scale);
            sum += w[k];
        }
        float* out = &t.weights[std::size_t(i) * t.stride];
        for (int k = 0; k < n; ++k) out[k] = float(sum != 0.0 ? w[k] / sum : 0.0);
        t.first[i] = lo;
        t.count[i] = n;
    }
    return t;
}

// Branch-free, so the loops that store results vectorise.
inline std::uint8_t clamp_byte(float v) { return std::uint8_t(int(std::min(std::max(v, 0.0f), 255.0f) + 0.5f)); }

// Both passes on interleaved 8-bit channels, rounded to 8 bits in between.
// Horizontal pass: a block of ROWS rows is gathered column by column, so every tap
// multiplies ROWS x C contiguous values (the loop vectorises). Vertical pass: each
// tap runs along a whole row.
template <int C>
void resample(const QImage& src, QImage& dst) {
    constexpr int ROWS = 16;
    constexpr int LANES = ROWS * C;
    const int sw = src.width();
    const int sh = src.height();
    const int dw = dst.width();
    const int dh = dst.height();

    const Taps hx = make_taps(sw, dw);
    std::vector<std::uint8_t> mid(std::size_t(dw) * C * sh);
    std::vector<float> columns(std::size_t(sw) * LANES, 0.0f);
    for (int y0 = 0; y0 < sh; y0 += ROWS) {
        const int rows = std::min(ROWS, sh - y0);
        for (int r = 0; r < rows; ++r) {
            const std::uint8_t* in = src.constScanLine(y0 + r);
            float* out = &columns[std::size_t(r) * C];
            for (int x = 0; x < sw; ++x)
                for (int c = 0; c < C; ++c) out[std::size_t(x) * LANES + c] = in[x * C + c];
        }
        for (int x = 0; x < dw; ++x) {
            // Every output pixel has at least one tap.
            const float* w = &hx.weights[std::size_t(x) * hx.stride];
            const float* col = &columns[std::size_t(hx.first[x]) * LANES];
            float acc[LANES];
            for (int i = 0; i < LANES; ++i) acc[i] = w[0] * col[i];
            col += LANES;
            for (int k = 1; k < hx.count[x]; ++k, col += LANES) {
                const float wk = w[k];
                for (int i = 0; i < LANES; ++i) acc[i] += wk * col[i];
            }
            for (int r = 0; r < rows; ++r) {
                std::uint8_t* out = &mid[(std::size_t(y0 + r) * dw + x) * C];
                for (int c = 0; c < C; ++c) out[c] = clamp_byte(acc[r * C + c]);
            }
        }
    }

    const Taps vy = make_taps(sh, dh);
    const int row = dw * C;
    std::vector<float> acc(row);
    for (int y = 0; y < dh; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &vy.weights[std::size_t(y) * vy.stride];
        for (int k = 0; k < vy.count[y]; ++k) {
            const std::uint8_t* in = &mid[std::size_t(vy.first[y] + k) * row];
            const float wk = w[k];
            for (int i = 0; i < row; ++i) acc[i] += wk * in[i];
        }
        std::uint8_t* out = dst.scanLine(y);
        for (int i = 0; i < row; ++i) out[i] = clamp_byte(acc[i]);
    }
}

}  // namespace

QImage lanczos_resize(const QImage& src, int width, int height) {
    if (src.isNull() || width < 1 || height < 1) return {};
    if (src.hasAlphaChannel()) {
        const QImage in = src.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
        if (out.isNull()) return {};
        resample<4>(in, out);
        // Ringing may push a colour above its alpha; premultiplied data must not.
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = out.scanLine(y);
            for (int x = 0; x < width; ++x, p += 4)
                for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], p[3]);
        }
        return out.convertToFormat(QImage::Format_RGBA8888);
    }
    const QImage in = src.format() == QImage::Format_RGB888 ? src : src.convertToFormat(QImage::Format_RGB888);
    QImage out(width, height, QImage::Format_RGB888);
    if (out.isNull()) return {};
    resample<3>(in, out);
    return out;
}

}  // namespace velmar
