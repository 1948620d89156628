#include "velmar/recording/codecs.h"

#include "platform/files.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace velmar {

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

void on_png_write(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        out->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    } catch (...) {
        ok = false;  // no exception may cross libpng
    }
    if (!ok) png_error(png, "out of memory");
}

void on_png_flush(png_structp) {}

// libpng reports errors by longjmp: everything between setjmp and the end of this
// function is plain C data, so no C++ destructor is skipped. Returns false with
// `state.message` set on failure.
bool encode_rgb_rows(const QImage& rgb, QByteArray& out, PngErrorState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    if (setjmp(state.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, on_png_write, on_png_flush);
    png_set_compression_level(png, PNG_COMPRESSION_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.width()), static_cast<png_uint_32>(rgb.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const int height = rgb.height();
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rgb.constScanLine(y)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

QImage as_rgb888(const QImage& img) {
    if (img.format() == QImage::Format_RGB888) return img;
    return img.convertToFormat(QImage::Format_RGB888);
}

QByteArray encode(const QImage& img, const QString& what) {
    if (img.isNull() || img.width() <= 0 || img.height() <= 0) {
        throw PngWriteError(QStringLiteral("Cannot write %1: the image is empty").arg(what).toStdString());
    }
    const QImage rgb = as_rgb888(img);
    if (rgb.isNull()) {
        throw PngWriteError(
            QStringLiteral("Cannot write %1: the image cannot be converted to RGB").arg(what).toStdString());
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(rgb.sizeInBytes() / 4));
    PngErrorState state;
    if (!encode_rgb_rows(rgb, out, state)) {
        throw PngWriteError(
            QStringLiteral("Cannot write %1: %2").arg(what, QString::fromUtf8(state.message)).toStdString());
    }
    return out;
}

}  // namespace

namespace {

// The file's bytes, read once and handed to libpng from memory.
struct PngSource {
    QByteArray bytes;
    qsizetype offset = 0;
};

void on_png_read(png_structp png, png_bytep data, png_size_t size) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (png_size_t(source->bytes.size() - source->offset) < size) png_error(png, "the file ends too early");
    std::memcpy(data, source->bytes.constData() + source->offset, size);
    source->offset += qsizetype(size);
}

// libpng's read state for one file; released on every path out, the longjmp of an
// error included (it is made before the setjmp that the errors return to).
struct PngReadState {
    PngErrorState errors;
    PngSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<quint32> pixels;  // one row, or the whole of an interlaced picture
    std::vector<png_bytep> rows;
    ~PngReadState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

[[noreturn]] void read_failed(const QString& path, const QString& why) {
    throw PngReadError(QStringLiteral("Cannot read image file %1: %2").arg(path, why).toStdString());
}

}  // namespace

void read_png_rows(const QString& path, const std::function<bool(QSize size)>& start,
                   const std::function<bool(int y, const quint32* pixels)>& row) {
    auto state = std::make_unique<PngReadState>();
    try {
        state->source.bytes = read_frame_file(path);
    } catch (const FrameReadError& e) {
        read_failed(path, QString::fromUtf8(e.what()));
    }
    if (!has_png_signature(state->source.bytes)) read_failed(path, QStringLiteral("not a PNG file"));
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
        // Each pass touches every row again: the whole picture is needed at once.
        state->pixels.resize(std::size_t(width) * height);
        state->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            state->rows[y] = reinterpret_cast<png_bytep>(&state->pixels[std::size_t(y) * width]);
        png_read_image(state->png, state->rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            if (!row(int(y), &state->pixels[std::size_t(y) * width])) return;
    }
}

QImage decode_png(const QString& path, QSize fit) {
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
            if (fit.isValid() && fit.width() > 0 && fit.height() > 0)
                factor = std::max(1, std::min(width / fit.width(), height / fit.height()));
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
            for (int ox = 0; ox < ow; ++ox) {
                quint64* sum = &sums[std::size_t(ox) * 3];
                for (int x = ox * factor; x < (ox + 1) * factor; ++x) {
                    sum[0] += (pixels[x] >> 16) & 0xff;
                    sum[1] += (pixels[x] >> 8) & 0xff;
                    sum[2] += pixels[x] & 0xff;
                }
            }
            if (y % factor == factor - 1) {
                const quint64 n = quint64(factor) * quint64(factor);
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
    const QString what = QStringLiteral("frame file \"%1\"").arg(path);
    // Encoded first, so a picture that cannot be encoded leaves no file behind.
    const QByteArray bytes = encode(img, what);
    QFile file(path);
    // NewOnly: created atomically, and an existing file (an earlier frame) is never touched.
    // Unbuffered: a short write shows in write()'s result instead of vanishing in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const QString reason = QFile::exists(path) ? QStringLiteral("the file exists already") : file.errorString();
        throw PngWriteError(QStringLiteral("Cannot write %1: %2").arg(what, reason).toStdString());
    }
    const bool written = file.write(bytes) == bytes.size();
    QString reason = file.error() == QFileDevice::NoError ? QStringLiteral("the disk is full") : file.errorString();
    file.close();
    if (written && file.error() == QFileDevice::NoError) return;
    if (written) reason = file.errorString();
    file.remove();
    throw PngWriteError(QStringLiteral("Cannot write %1: %2").arg(what, reason).toStdString());
}

namespace {

constexpr char PNG_SIGNATURE[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

quint32 big_endian(const QByteArray& bytes, qsizetype at) {
    const auto b = [&](qsizetype i) { return quint32(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

bool has_png_signature(const QByteArray& bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.constData(), PNG_SIGNATURE, 8) == 0;
}

QImage decode_png(const QByteArray& bytes) {
    if (!has_png_signature(bytes)) throw FrameReadError("it is not a PNG image");
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The PNG reader only: never a guess from the content.
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) throw FrameReadError(reader.errorString().toStdString());
    return image;
}

QByteArray read_frame_file(const QString& path) {
    try {
        const std::string content = platform::files::read_file(path.toStdString(), FRAME_FILE_LIMIT,
                                                               platform::files::Links::refuse);
        return QByteArray(content.data(), static_cast<qsizetype>(content.size()));
    } catch (const platform::Error& e) {
        throw FrameReadError(e.what());
    }
}

QImage read_png_frame(const QString& path) { return decode_png(read_frame_file(path)); }

QSize png_frame_size(const QString& path) {
    QByteArray bytes;
    try {
        bytes = read_frame_file(path);
    } catch (const FrameReadError&) {
        return {0, 0};
    }
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
    if (!has_png_signature(bytes) || bytes.size() < 24 || bytes.mid(12, 4) != "IHDR") return {0, 0};
    const quint32 w = big_endian(bytes, 16);
    const quint32 h = big_endian(bytes, 20);
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return {0, 0};
    return {int(w), int(h)};
}

}  // namespace velmar
