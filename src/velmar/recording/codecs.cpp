#include "velmar/recording/codecs.h"

#include "platform/files.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include "velmar/common/parallel.h"
#include "velmar/common/text.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmar {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint8_t FILTER_UP = 2;
// Rows filtered and handed to deflate at a time, so they are still in cache.
constexpr int ROWS_PER_CHUNK = 8;
// Fewer rows than this in a band are not worth a thread.
constexpr int MIN_BAND_ROWS = 64;

void put_u32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// One row as R G B bytes, from B G R X (RGB32) or R G B (RGB888) pixels.
void plain_rgb_row(const std::uint8_t* src, bool bgrx, std::uint8_t* out, int width) {
    if (!bgrx) {
        std::memcpy(out, src, static_cast<std::size_t>(width) * 3);
        return;
    }
    for (int x = 0; x < width; ++x) {
        out[3 * x] = src[4 * x + 2];
        out[3 * x + 1] = src[4 * x + 1];
        out[3 * x + 2] = src[4 * x];
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Four pixels a step; each 16-byte store runs 4 bytes past its 12, so `out` needs 4
// spare bytes at the end of the row.
[[gnu::target("ssse3")]] void ssse3_rgb_row(const std::uint8_t* src, bool bgrx, std::uint8_t* out, int width) {
    if (!bgrx) return plain_rgb_row(src, bgrx, out, width);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    plain_rgb_row(src + 4 * x, bgrx, out + 3 * x, width - x);
}
#endif

// Adler-32 of the filtered rows; zlib's own is a plain byte loop, and it would be a
// sixth of a band's time.
std::uint32_t adler_plain(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(adler32_z(adler, p, n));
}

#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t lane_total(__m256i v) {
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i t = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1))));
}

// 32 bytes a step: the byte sum, and for the running sum each byte weighted by how many
// bytes of the block follow it plus one (32 … 1) with 32 times the earlier blocks' sum.
// Reduced modulo 65521 at least every 5536 bytes, as zlib does, so nothing overflows.
[[gnu::target("avx2")]] std::uint32_t adler_avx2(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
    constexpr std::uint32_t BASE = 65521;
    constexpr std::size_t BLOCK_RUN = 5536;  // largest multiple of 32 within zlib's 5552
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    while (n >= 32) {
        const std::size_t run = std::min(n, BLOCK_RUN) & ~std::size_t(31);
        __m256i sum = zero;       // bytes so far in this run
        __m256i earlier = zero;   // sum of `sum` before each block
        __m256i weighted = zero;  // weighted bytes within their blocks
        for (std::size_t i = 0; i < run; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            earlier = _mm256_add_epi32(earlier, sum);
            sum = _mm256_add_epi32(sum, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        b += static_cast<std::uint32_t>(run) * a + 32 * lane_total(earlier) + lane_total(weighted);
        a += lane_total(sum);
        a %= BASE;
        b %= BASE;
        p += run;
        n -= run;
    }
    return adler_plain((b << 16) | a, p, n);
}
#endif

using AdlerFn = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

AdlerFn pick_adler() {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return adler_avx2;
#endif
    return adler_plain;
}

using RgbRowFn = void (*)(const std::uint8_t*, bool, std::uint8_t*, int);

RgbRowFn pick_rgb_row() {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) return ssse3_rgb_row;
#endif
    return plain_rgb_row;
}

// One band of rows [y0, y1) filtered (Up on every row; the row above the first image
// row counts as zero) and deflated as its own raw deflate stream. A band other than the
// last ends on a full flush, so the bands joined in order are one deflate stream, as
// if one compressor had flushed there.
struct Band {
    int y0 = 0;
    int y1 = 0;
    bool last = false;
    QByteArray deflated;
    std::uint32_t adler = 1;
    std::size_t raw_size = 0;
    bool failed = false;
};

bool deflate_band(const QImage& img, Band& band) {
    static const RgbRowFn rgb_row = pick_rgb_row();
    static const AdlerFn adler_of = pick_adler();
    const bool bgrx = img.format() == QImage::Format_RGB32;
    const int width = img.width();
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    const std::size_t line = row_bytes + 1;
    std::vector<std::uint8_t> above(row_bytes + 4, 0);
    std::vector<std::uint8_t> current(row_bytes + 4, 0);
    std::vector<std::uint8_t> chunk(line * ROWS_PER_CHUNK);
    if (band.y0 > 0) rgb_row(img.constScanLine(band.y0 - 1), bgrx, above.data(), width);

    z_stream zs{};
    // As the frames were always written: level 3, 32 KiB window, the filtered strategy.
    if (deflateInit2(&zs, PNG_COMPRESSION_LEVEL, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
    // Ended also when growing the output runs out of memory.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&zs, deflateEnd);
    QByteArray& out = band.deflated;
    out.resize(static_cast<qsizetype>(line * static_cast<std::size_t>(band.y1 - band.y0) / 8 + 4096));
    std::size_t used = 0;
    // Runs deflate until it has taken all input (or, flushing, until it is done).
    auto pump = [&](int flush) {
        for (;;) {
            if (static_cast<std::size_t>(out.size()) - used < 16384) out.resize(out.size() * 2);
            zs.next_out = reinterpret_cast<Bytef*>(out.data()) + used;
            zs.avail_out = static_cast<uInt>(static_cast<std::size_t>(out.size()) - used);
            const int rc = deflate(&zs, flush);
            used = static_cast<std::size_t>(reinterpret_cast<char*>(zs.next_out) - out.data());
            if (rc == Z_STREAM_ERROR) return false;
            if (flush == Z_FINISH) {
                if (rc == Z_STREAM_END) return true;
            } else if (zs.avail_in == 0 && zs.avail_out != 0) {
                return true;
            }
        }
    };
    bool ok = true;
    band.adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
    for (int y = band.y0; ok && y < band.y1;) {
        const int rows = std::min(ROWS_PER_CHUNK, band.y1 - y);
        for (int r = 0; r < rows; ++r, ++y) {
            rgb_row(img.constScanLine(y), bgrx, current.data(), width);
            std::uint8_t* f = chunk.data() + static_cast<std::size_t>(r) * line;
            f[0] = FILTER_UP;
            const std::uint8_t* a = above.data();
            const std::uint8_t* c = current.data();
            for (std::size_t i = 0; i < row_bytes; ++i) f[i + 1] = static_cast<std::uint8_t>(c[i] - a[i]);
            above.swap(current);
        }
        const std::size_t n = line * static_cast<std::size_t>(rows);
        band.adler = adler_of(band.adler, chunk.data(), n);
        band.raw_size += n;
        zs.next_in = chunk.data();
        zs.avail_in = static_cast<uInt>(n);
        ok = pump(Z_NO_FLUSH);
    }
    if (ok) ok = pump(band.last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(static_cast<qsizetype>(used));
    return ok;
}

// The PNG file: signature, IHDR, one IDAT per band (the zlib header before the first
// band's data, the Adler-32 of all filtered rows after the last's), IEND.
QByteArray assemble(int width, int height, const std::vector<Band>& bands) {
    std::size_t data = 0;
    for (const Band& b : bands) data += static_cast<std::size_t>(b.deflated.size());
    const std::size_t chunk_overhead = 12;
    const std::size_t total = PNG_SIGNATURE.size() + (chunk_overhead + 13) + bands.size() * chunk_overhead + 2 + data +
                              4 + chunk_overhead;
    QByteArray file(static_cast<qsizetype>(total), Qt::Uninitialized);
    auto* at = reinterpret_cast<std::uint8_t*>(file.data());
    std::memcpy(at, PNG_SIGNATURE.data(), PNG_SIGNATURE.size());
    at += PNG_SIGNATURE.size();
    // Length, type, data, then the CRC of type and data.
    auto chunk = [&at](const char* type, std::size_t length, auto&& fill) {
        put_u32(at, static_cast<std::uint32_t>(length));
        std::memcpy(at + 4, type, 4);
        fill(at + 8);
        const auto crc = crc32_z(0, at + 4, length + 4);
        put_u32(at + 8 + length, static_cast<std::uint32_t>(crc));
        at += length + chunk_overhead;
    };
    chunk("IHDR", 13, [&](std::uint8_t* d) {
        put_u32(d, static_cast<std::uint32_t>(width));
        put_u32(d + 4, static_cast<std::uint32_t>(height));
        d[8] = 8;   // bits per channel
        d[9] = 2;   // RGB
        d[10] = 0;  // deflate
        d[11] = 0;  // adaptive filtering
        d[12] = 0;  // not interlaced
    });
    std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Band& b = bands[i];
        adler = static_cast<std::uint32_t>(adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw_size)));
        const bool first = i == 0;
        const bool last = i + 1 == bands.size();
        const std::size_t length = static_cast<std::size_t>(b.deflated.size()) + (first ? 2 : 0) + (last ? 4 : 0);
        chunk("IDAT", length, [&](std::uint8_t* d) {
            if (first) {
                // Deflate with a 32 KiB window; level 3 is in the "fast" class.
                const unsigned header = (0x78u << 8) | (1u << 6);
                const unsigned check = 31 - header % 31;
                d[0] = static_cast<std::uint8_t>(header >> 8);
                d[1] = static_cast<std::uint8_t>((header | check) & 0xFF);
                d += 2;
            }
            std::memcpy(d, b.deflated.constData(), static_cast<std::size_t>(b.deflated.size()));
            if (last) put_u32(d + b.deflated.size(), adler);
        });
    }
    chunk("IEND", 0, [](std::uint8_t*) {});
    return file;
}

QImage as_rgb(const QImage& img) {
    if (img.format() == QImage::Format_RGB888 || img.format() == QImage::Format_RGB32) return img;
    return img.convertToFormat(QImage::Format_RGB888);
}

[[noreturn]] void cannot_write(const QString& what, const QString& reason) {
    throw PngWriteError(QStringLiteral("Cannot write %1: %2").arg(what, reason).toStdString(), reason.toStdString());
}

QByteArray encode(const QImage& img, const QString& what) {
    if (img.isNull() || img.width() <= 0 || img.height() <= 0) {
        cannot_write(what, QStringLiteral("the image is empty"));
    }
    const QImage rgb = as_rgb(img);
    if (rgb.isNull()) {
        cannot_write(what, QStringLiteral("the image cannot be converted to RGB"));
    }
    const int height = rgb.height();
    // Twice as many bands as threads, taken in turn by whichever thread is free: a band
    // of dense text holds up no one.
    const int count = std::clamp(height / MIN_BAND_ROWS, 1, 2 * frame_threads());
    std::vector<Band> bands(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        Band& b = bands[static_cast<std::size_t>(k)];
        b.y0 = static_cast<int>(qint64(height) * k / count);
        b.y1 = static_cast<int>(qint64(height) * (k + 1) / count);
        b.last = k + 1 == count;
    }
    parallel_tasks(count, [&](int k) {
        Band& b = bands[static_cast<std::size_t>(k)];
        try {
            b.failed = !deflate_band(rgb, b);
        } catch (...) {
            b.failed = true;  // out of memory: no exception may leave a part
        }
    });
    for (const Band& b : bands) {
        if (b.failed) cannot_write(what, QStringLiteral("out of memory"));
    }
    try {
        return assemble(rgb.width(), height, bands);
    } catch (const std::bad_alloc&) {
        cannot_write(what, QStringLiteral("out of memory"));
    }
}

}  // namespace

namespace {

struct PngErrorState {
    char message[256] = {};
    std::jmp_buf jump;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
    std::longjmp(state->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The file's bytes, read once and handed to libpng from memory.
struct PngSource {
    std::string bytes;
    std::size_t offset = 0;
};

void on_png_read(png_structp png, png_bytep data, png_size_t size) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (png_size_t(source->bytes.size() - source->offset) < size) png_error(png, "the file ends too early");
    std::memcpy(data, source->bytes.data() + source->offset, size);
    source->offset += size;
}

// libpng's read state for one file; released on every path out, the longjmp of an
// error included (it is made before the setjmp that the errors return to).
struct PngReadState {
    PngErrorState errors;
    PngSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<quint32> pixels;  // one row
    // The whole of an interlaced picture; not filled in advance, so that memory is
    // taken only as the file's data arrives.
    std::unique_ptr<quint32[]> picture;
    std::vector<png_bytep> rows;
    ~PngReadState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

[[noreturn]] void read_failed(const QString& path, const QString& why) {
    throw PngReadError(QStringLiteral("Cannot read image file %1: %2").arg(text::shown_path(path), why).toStdString());
}

quint32 big_endian(const QByteArray& bytes, qsizetype at) {
    const auto b = [&](qsizetype i) { return quint32(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// What a PNG file's header (the IHDR chunk, which must come first) says of its picture.
struct FrameHeader {
    quint32 width = 0;
    quint32 height = 0;
    bool interlaced = false;
};

// From the file's first bytes: the signature, then the IHDR chunk's length, type,
// width, height, depth, colour type, compression, filter and interlace method. None
// when they are no PNG header (libpng then says what is wrong).
std::optional<FrameHeader> frame_header(const QByteArray& bytes) {
    if (!has_png_signature(bytes) || bytes.size() < 24 || bytes.mid(12, 4) != "IHDR") return std::nullopt;
    return FrameHeader{big_endian(bytes, 16), big_endian(bytes, 20), bytes.size() > 28 && bytes[28] != 0};
}

// Why a picture of this header is not read, or nothing when it is within the budget.
std::optional<QString> budget_refusal(const FrameHeader& h) {
    // Unsigned: two 32-bit sides always fit, where a signed product of 2^32 - 1 squared would not.
    const quint64 pixels = quint64(h.width) * h.height;
    const QString size = QStringLiteral("%1 x %2 pixels").arg(h.width).arg(h.height);
    if (pixels > quint64(FRAME_PIXEL_LIMIT))
        return QStringLiteral("the picture is %1, more than the %2 a frame may have").arg(size).arg(FRAME_PIXEL_LIMIT);
    if (h.interlaced && pixels > quint64(INTERLACED_PIXEL_LIMIT))
        return QStringLiteral("the picture is %1 and interlaced; interlaced pictures are read up to %2 pixels")
            .arg(size)
            .arg(INTERLACED_PIXEL_LIMIT);
    return std::nullopt;
}

// A frame file's content as read_frame_file reads it, without a copy into a QByteArray.
std::string frame_file_content(const QString& path, std::size_t head = std::numeric_limits<std::size_t>::max()) {
    try {
        return platform::files::read_file(path.toStdString(), FRAME_FILE_LIMIT, platform::files::Links::refuse, head);
    } catch (const platform::Error& e) {
        throw FrameReadError(e.what());
    }
}

// The frame file's bytes, the picture its header declares within the budget: checked
// on the first bytes before the rest is read, and again on the bytes libpng gets.
std::string read_budgeted(const QString& path) {
    const auto check = [&path](const std::string& content) {
        const QByteArray bytes = QByteArray::fromRawData(content.data(), qsizetype(content.size()));
        if (!has_png_signature(bytes)) read_failed(path, QStringLiteral("not a PNG file"));
        if (const std::optional<FrameHeader> h = frame_header(bytes))
            if (const std::optional<QString> why = budget_refusal(*h)) read_failed(path, *why);
    };
    try {
        check(frame_file_content(path, 29));
        std::string content = frame_file_content(path);
        check(content);
        return content;
    } catch (const FrameReadError& e) {
        read_failed(path, QString::fromUtf8(e.what()));
    }
}

}  // namespace

void read_png_rows(const QString& path, const std::function<bool(QSize size)>& start,
                   const std::function<bool(int y, const quint32* pixels)>& row) {
    auto state = std::make_unique<PngReadState>();
    state->source.bytes = read_budgeted(path);
    state->source.offset = 8;
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->errors, on_png_error, on_png_warning);
    if (state->png) state->info = png_create_info_struct(state->png);
    if (!state->png || !state->info) read_failed(path, QStringLiteral("out of memory"));
    // Nothing with a destructor is made between here and the last libpng call (the
    // buffers live in `state`): an error's longjmp comes back here and skips no clean-up.
    if (setjmp(state->errors.jump)) read_failed(path, QString::fromUtf8(state->errors.message));
    png_set_read_fn(state->png, &state->source, on_png_read);
    png_set_sig_bytes(state->png, 8);
    png_read_info(state->png, state->info);
    const png_uint_32 width = png_get_image_width(state->png, state->info);
    const png_uint_32 height = png_get_image_height(state->png, state->info);
    const int colour = png_get_color_type(state->png, state->info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state->png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(state->png, state->info) < 8)
        png_set_expand_gray_1_2_4_to_8(state->png);
    if (png_get_valid(state->png, state->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state->png);
    png_set_scale_16(state->png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(state->png);
    png_set_strip_alpha(state->png);
    png_set_bgr(state->png);
    png_set_filler(state->png, 0xff, PNG_FILLER_AFTER);  // B G R FF: 0xffRRGGBB in memory
    const int passes = png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);
    if (png_get_rowbytes(state->png, state->info) != png_size_t(width) * 4)
        read_failed(path, QStringLiteral("unsupported pixel format"));
    if (width > 0x7fffffffu || height > 0x7fffffffu) read_failed(path, QStringLiteral("the picture is too large"));
    if (!start(QSize(int(width), int(height)))) return;

    if (passes == 1) {
        state->pixels.resize(width);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(state->png, reinterpret_cast<png_bytep>(state->pixels.data()), nullptr);
            if (!row(int(y), state->pixels.data())) return;
        }
    } else {
        // Each pass touches every row again: the whole picture is needed at once. Every
        // pixel belongs to one pass, so all of it is written before it is handed on.
        state->picture.reset(new (std::nothrow) quint32[std::size_t(width) * height]);
        if (!state->picture) read_failed(path, QStringLiteral("out of memory"));
        quint32* const picture = state->picture.get();
        state->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            state->rows[y] = reinterpret_cast<png_bytep>(picture + std::size_t(y) * width);
        png_read_image(state->png, state->rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            if (!row(int(y), picture + std::size_t(y) * width)) return;
    }
}

QImage decode_png(const QString& path, QSize fit, qint64 shrink_above) {
    QImage out;
    int factor = 1;
    std::vector<quint64> sums;  // per output pixel of the current band: r, g, b
    int width = 0;
    int height = 0;
    read_png_rows(
        path,
        [&](QSize size) {
            width = size.width();
            height = size.height();
            if (fit.isValid() && fit.width() > 0 && fit.height() > 0 && qint64(width) * height > shrink_above) {
                factor = std::max(1, std::min(width / fit.width(), height / fit.height()));
                // A picture of a shape far from `fit`'s (a strip) would stay large that way:
                // shrunk instead just as far as its side that decides the scale allows.
                if (qint64(width / factor) * (height / factor) > 16 * qint64(fit.width()) * fit.height())
                    factor = std::max({1, width / fit.width(), height / fit.height()});
            }
            out = QImage(std::max(1, width / factor), std::max(1, height / factor), QImage::Format_RGB32);
            if (out.isNull()) read_failed(path, QStringLiteral("not enough memory for the picture"));
            if (factor > 1) sums.assign(std::size_t(out.width()) * 3, 0);
            return true;
        },
        [&](int y, const quint32* pixels) {
            if (factor == 1) {
                std::memcpy(out.scanLine(y), pixels, std::size_t(width) * 4);
                return true;
            }
            const int oy = y / factor;
            if (oy >= out.height()) return false;  // the rows left over by the whole factor
            const int ow = out.width();
            // A block is the factor's square, cut to the picture where a side is shorter
            // than the factor (a strip, shrunk to one pixel across).
            const int block_width = std::min(factor, width);
            const int block_height = std::min(factor, height);
            for (int ox = 0; ox < ow; ++ox) {
                quint64* sum = &sums[std::size_t(ox) * 3];
                for (int x = ox * factor; x < ox * factor + block_width; ++x) {
                    sum[0] += (pixels[x] >> 16) & 0xff;
                    sum[1] += (pixels[x] >> 8) & 0xff;
                    sum[2] += pixels[x] & 0xff;
                }
            }
            if (y % factor == block_height - 1) {
                const quint64 n = quint64(block_width) * quint64(block_height);
                auto* line = reinterpret_cast<quint32*>(out.scanLine(oy));
                for (int ox = 0; ox < ow; ++ox) {
                    const quint64* sum = &sums[std::size_t(ox) * 3];
                    line[ox] = 0xff000000u | quint32((sum[0] + n / 2) / n) << 16 | quint32((sum[1] + n / 2) / n) << 8 |
                               quint32((sum[2] + n / 2) / n);
                }
                std::fill(sums.begin(), sums.end(), 0);
            }
            return true;
        });
    return out;
}

QStringList missing_codecs() {
    QStringList missing;
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const char* codec : REQUIRED_CODECS) {
        if (!readable.contains(QByteArray(codec))) missing.append(QString::fromLatin1(codec));
    }
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (const char* format : REQUIRED_FORMATS) {
        if (!writable.contains(QByteArray(format).toLower())) missing.append(QString::fromLatin1(format));
    }
    return missing;
}

QByteArray encode_png(const QImage& img) { return encode(img, QStringLiteral("PNG image")); }

void write_png(const QImage& img, const QString& path) {
    const QString what = QStringLiteral("frame file \"%1\"").arg(text::shown_path(path));
    // A frame Velmar could not read back is not written.
    if (qint64(img.width()) * img.height() > FRAME_PIXEL_LIMIT) {
        cannot_write(what, QStringLiteral("the picture is %1 x %2 pixels, more than the %3 a frame may have")
                               .arg(img.width())
                               .arg(img.height())
                               .arg(FRAME_PIXEL_LIMIT));
    }
    // Encoded first, so a picture that cannot be encoded leaves no file behind.
    const QByteArray bytes = encode(img, what);
    QFile file(path);
    // NewOnly: created atomically, and an existing file (an earlier frame) is never touched.
    // Unbuffered: a short write shows in write()'s result instead of vanishing in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const QString reason = QFile::exists(path) ? QStringLiteral("the file exists already") : file.errorString();
        cannot_write(what, reason);
    }
    const bool written = file.write(bytes) == bytes.size();
    QString reason = file.error() == QFileDevice::NoError ? QStringLiteral("the disk is full") : file.errorString();
    file.close();
    if (written && file.error() == QFileDevice::NoError) return;
    if (written) reason = file.errorString();
    file.remove();
    cannot_write(what, reason);
}

bool has_png_signature(const QByteArray& bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.constData(), PNG_SIGNATURE.data(), 8) == 0;
}

QByteArray read_frame_file(const QString& path, std::size_t head) {
    const std::string content = frame_file_content(path, head);
    return QByteArray(content.data(), static_cast<qsizetype>(content.size()));
}

QSize png_frame_size(const QString& path) {
    QByteArray bytes;
    try {
        // Signature, then the IHDR chunk: length 13, "IHDR", width, height, depth,
        // colour type, compression, filter, interlace.
        bytes = read_frame_file(path, 29);
    } catch (const FrameReadError&) {
        return {0, 0};
    }
    // A frame that would not be read has no size either.
    const std::optional<FrameHeader> header = frame_header(bytes);
    if (!header || budget_refusal(*header)) return {0, 0};
    const quint32 w = header->width;
    const quint32 h = header->height;
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return {0, 0};
    return {int(w), int(h)};
}

}  // namespace velmar
