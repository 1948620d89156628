#include "velmar/codecs.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace velmar {

namespace {

// Where encoded bytes go; a failed sink makes libpng stop with an error.
struct Sink {
    virtual bool write(const char* data, qsizetype size) = 0;
    virtual QString error() const = 0;

protected:
    ~Sink() = default;
};

struct ByteSink final : Sink {
    QByteArray bytes;
    bool write(const char* data, qsizetype size) override {
        bytes.append(data, size);
        return true;
    }
    QString error() const override { return {}; }
};

struct FileSink final : Sink {
    QFile& file;
    explicit FileSink(QFile& f) : file(f) {}
    bool write(const char* data, qsizetype size) override { return file.write(data, size) == size; }
    QString error() const override {
        return file.error() == QFileDevice::NoError ? QString() : file.errorString();
    }
};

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
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    bool ok = false;
    try {
        ok = sink->write(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "the output could not be written");
}

void on_png_flush(png_structp) {}

// libpng reports errors by longjmp: everything between setjmp and the end of this
// function is plain C data, so no C++ destructor is skipped. Returns false with
// `state.message` set on failure.
bool encode_rgb_rows(const QImage& rgb, Sink& sink, PngErrorState& state) {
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
    png_set_write_fn(png, &sink, on_png_write, on_png_flush);
    png_set_compression_level(png, PNG_COMPRESSION_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.width()), static_cast<png_uint_32>(rgb.height()),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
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

void encode_to(const QImage& img, Sink& sink, const QString& what) {
    if (img.isNull() || img.width() <= 0 || img.height() <= 0) {
        throw PngWriteError(QStringLiteral("Cannot write %1: the image is empty").arg(what).toStdString());
    }
    const QImage rgb = as_rgb888(img);
    if (rgb.isNull()) {
        throw PngWriteError(
            QStringLiteral("Cannot write %1: the image cannot be converted to RGB").arg(what).toStdString());
    }
    PngErrorState state;
    if (!encode_rgb_rows(rgb, sink, state)) {
        QString reason = QString::fromUtf8(state.message);
        const QString detail = sink.error();
        if (!detail.isEmpty()) reason += QStringLiteral(" (") + detail + QLatin1Char(')');
        throw PngWriteError(QStringLiteral("Cannot write %1: %2").arg(what, reason).toStdString());
    }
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

QByteArray encode_png(const QImage& img) {
    ByteSink sink;
    encode_to(img, sink, QStringLiteral("PNG image"));
    return std::move(sink.bytes);
}

void write_png(const QImage& img, const QString& path) {
    const QString what = QStringLiteral("frame file \"%1\"").arg(path);
    QFile file(path);
    // NewOnly: created atomically, and an existing file (an earlier frame) is never touched.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString reason =
            QFile::exists(path) ? QStringLiteral("the file exists already") : file.errorString();
        throw PngWriteError(QStringLiteral("Cannot write %1: %2").arg(what, reason).toStdString());
    }
    try {
        FileSink sink(file);
        encode_to(img, sink, what);
        if (!file.flush()) {
            throw PngWriteError(
                QStringLiteral("Cannot write %1: %2").arg(what, file.errorString()).toStdString());
        }
        file.close();
        if (file.error() != QFileDevice::NoError) {
            throw PngWriteError(
                QStringLiteral("Cannot write %1: %2").arg(what, file.errorString()).toStdString());
        }
    } catch (...) {
        file.close();
        file.remove();
        throw;
    }
}

}  // namespace velmar
