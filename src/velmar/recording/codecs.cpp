#include "velmar/recording/codecs.h"

#include "platform/files.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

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
