#include "velmar/recording/codecs.h"

#include "support/file_checks.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <png.h>

#include <zlib.h>
#include <cstdio>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using velmar::test::read_bytes;

QImage gradient(int w, int h, QImage::Format format = QImage::Format_RGB888) {
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, (x * y) % 256, 128));
    return img;
}

TEST(Codecs, EveryRequiredCodecIsThere) {
    EXPECT_EQ(velmar::missing_codecs(), QStringList());
    EXPECT_STREQ(velmar::REQUIRED_FORMATS[0], "PNG");
    EXPECT_STREQ(velmar::REQUIRED_FORMATS[1], "JPEG");
}

TEST(PngWriter, WritesEightBitRgbThatReadsBackUnchanged) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("step_0001_10-00-00.png");
    const QImage img = gradient(37, 23);
    velmar::write_png(img, path);
    const QByteArray bytes = read_bytes(path);
    ASSERT_GT(bytes.size(), 33);
    EXPECT_EQ(bytes.mid(12, 4), "IHDR");
    EXPECT_EQ(bytes.at(24), 8);  // bit depth
    EXPECT_EQ(bytes.at(25), 2);  // colour type RGB
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB888), img);
    EXPECT_EQ(velmar::encode_png(img), bytes);
}

TEST(PngWriter, DropsAlphaOfOtherFormats) {
    const QImage argb = gradient(16, 9, QImage::Format_ARGB32);
    QImage back;
    ASSERT_TRUE(back.loadFromData(velmar::encode_png(argb), "PNG"));
    EXPECT_FALSE(back.hasAlphaChannel());
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB888), argb.convertToFormat(QImage::Format_RGB888));
}

TEST(PngWriter, NeverReplacesAnExistingFile) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("frame.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier");
    f.close();
    EXPECT_THROW(velmar::write_png(gradient(4, 4), path), velmar::PngWriteError);
    EXPECT_EQ(read_bytes(path), "earlier");
}

TEST(PngWriter, FailuresNameTheFile) {
    QTemporaryDir tmp;
    const QString missing_folder = tmp.filePath("no/such/frame.png");
    try {
        velmar::write_png(gradient(4, 4), missing_folder);
        FAIL() << "written";
    } catch (const velmar::PngWriteError& e) {
        // In Windows form there, as the operator reads it.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(velmar::test::windows_form(missing_folder))) << e.what();
    }
    const QString empty = tmp.filePath("empty.png");
    EXPECT_THROW(velmar::write_png(QImage(), empty), velmar::PngWriteError);
    EXPECT_FALSE(QFile::exists(empty));
}

std::uint32_t be32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The rows a PNG holds, read the long way: every chunk's CRC checked, the IDAT data
// inflated as one zlib stream (its Adler-32 checked), every row's filter undone.
// Returns the R G B rows, or a null image when anything is off.
QImage rows_of(const QByteArray& png) {
    QByteArray idat;
    int width = 0, height = 0;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        const QByteArray type = png.mid(at + 4, 4);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + at + 4), length + 4);
        if (crc != be32(png, at + 8 + length)) return {};
        if (type == "IHDR") {
            width = int(be32(png, at + 8));
            height = int(be32(png, at + 12));
        }
        if (type == "IDAT") idat += png.mid(at + 8, length);
        at += 12 + length;
    }
    const std::size_t line = std::size_t(width) * 3 + 1;
    std::vector<std::uint8_t> raw(line * std::size_t(height) + 1);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.constData()), uLong(idat.size())) != Z_OK)
        return {};
    if (size != line * std::size_t(height)) return {};
    QImage out(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* f = raw.data() + line * std::size_t(y);
        std::uint8_t* row = out.scanLine(y);
        for (std::size_t i = 0; i + 1 < line; ++i) {
            const std::uint8_t above = y > 0 ? out.constScanLine(y - 1)[i] : 0;
            if (f[0] == 2) {
                row[i] = std::uint8_t(f[i + 1] + above);
            } else if (f[0] == 0) {
                row[i] = f[i + 1];
            } else {
                return {};  // the frames use Up only
            }
        }
    }
    return out;
}

// Frames as a grab gives them (B G R X, the fourth byte noise), in sizes that make
// one band, several, and many thin ones.
TEST(PngWriter, GrabbedFramesDecodeToTheirPixels) {
    std::mt19937 rng(3);
    const QSize sizes[] = {{1, 1}, {37, 23}, {1000, 700}, {3, 5000}};
    for (const QSize size : sizes) {
        QImage frame(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto* row = frame.scanLine(y);
            for (int x = 0; x < size.width() * 4; ++x) {
                // Flat runs with noise, so deflate finds matches across rows and bands.
                row[x] = std::uint8_t(x % 4 == 3 ? rng() : rng() % 8 == 0 ? rng() : (x / 40 + y / 30) * 17);
            }
        }
        const QImage expected = frame.convertToFormat(QImage::Format_RGB888);
        const QByteArray png = velmar::encode_png(frame);
        EXPECT_EQ(rows_of(png), expected) << size.width() << "x" << size.height();
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB888), expected) << size.width() << "x" << size.height();
    }
}

// The same frame through libpng as it was always written: level 3, Up filter.
QByteArray libpng_level3(const QImage& rgb) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<QByteArray*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), qsizetype(n));
        },
        nullptr);
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(rgb.width()), png_uint_32(rgb.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < rgb.height(); ++y) png_write_row(png, const_cast<png_bytep>(rgb.constScanLine(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(PngWriter, ScreenContentStaysAsSmallAsWithOneCompressor) {
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(QColor(0, 90, 140));
    QPainter p(&screen);
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        p.fillRect(QRect(int(rng() % 1900), int(rng() % 1060), 4 + int(rng() % 120), 3 + int(rng() % 16)),
                   QColor::fromRgb(rng() % 256, rng() % 256, rng() % 256));
    }
    p.end();
    const auto ours = double(velmar::encode_png(screen).size());
    const auto reference = double(libpng_level3(screen.convertToFormat(QImage::Format_RGB888)).size());
    EXPECT_LE(ours, reference * 1.02) << ours << " against " << reference;
}

}  // namespace

namespace {

// A picture with a different colour in every pixel (where the format allows).
QImage pattern(QImage::Format format, QSize size = QSize(37, 23)) {
    QImage img(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) img.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 255));
    if (format == QImage::Format_Indexed8) return img.convertToFormat(format, Qt::ThresholdDither);
    if (format == QImage::Format_Grayscale16) {
        QImage grey(size, format);  // 16-bit values that are exact 8-bit steps
        for (int y = 0; y < size.height(); ++y) {
            auto* line = reinterpret_cast<quint16*>(grey.scanLine(y));
            for (int x = 0; x < size.width(); ++x) line[x] = quint16(((x + y * 5) % 256) * 257);
        }
        return grey;
    }
    return img.convertToFormat(format);
}

// Written with libpng as Adam7-interlaced RGB.
void write_interlaced(const QImage& img, const QString& path) {
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    FILE* fp = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(rgb.width()), png_uint_32(rgb.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (int y = 0; y < rgb.height(); ++y) rows.push_back(const_cast<png_bytep>(rgb.constScanLine(y)));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

}  // namespace

using velmar::decode_png;
using velmar::PngReadError;
using velmar::read_png_rows;

TEST(PngReader, DecodesEveryPngKindAsQtDoes) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QImage::Format format;
    } cases[] = {
        {"rgb", QImage::Format_RGB888},         {"rgba", QImage::Format_ARGB32},
        {"palette", QImage::Format_Indexed8},   {"grey", QImage::Format_Grayscale8},
        {"grey16", QImage::Format_Grayscale16}, {"rgb16", QImage::Format_RGBX64},
        {"mono", QImage::Format_Mono},
    };
    for (const auto& c : cases) {
        const QString path = QDir(dir.path()).filePath(QString::fromUtf8(c.name) + ".png");
        ASSERT_TRUE(pattern(c.format).save(path)) << c.name;
        const QImage got = decode_png(path);
        EXPECT_EQ(got.format(), QImage::Format_RGB32) << c.name;
        EXPECT_EQ(got, QImage(path).convertToFormat(QImage::Format_RGB32)) << c.name;
    }
    const QString interlaced = QDir(dir.path()).filePath("adam7.png");
    write_interlaced(pattern(QImage::Format_RGB888), interlaced);
    EXPECT_EQ(decode_png(interlaced), pattern(QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32));

    // Rows can be taken one by one and the reading stopped early.
    int rows = 0;
    read_png_rows(
        interlaced, [](QSize size) { return size == QSize(37, 23); },
        [&](int y, const quint32*) {
            ++rows;
            return y < 4;
        });
    EXPECT_EQ(rows, 5);

    QFile junk(QDir(dir.path()).filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\x89PNG\r\n\x1a\n broken");
    junk.close();
    EXPECT_THROW(decode_png(junk.fileName()), PngReadError);
    EXPECT_THROW(decode_png(QDir(dir.path()).filePath("absent.png")), PngReadError);
    try {
        decode_png(QDir(dir.path()).filePath("rgb.png").replace("rgb.png", "text.png"));
    } catch (const PngReadError& e) {
        EXPECT_NE(std::string(e.what()).find("text.png"), std::string::npos);  // the message names the file
    }
}

TEST(PngReader, ShrinksWhileDecodingByAWholeFactor) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("big.png");
    QImage img(400, 300, QImage::Format_RGB888);
    img.fill(Qt::white);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            if ((x / 4 + y / 4) % 2 == 0) img.setPixelColor(x, y, QColor(100, 0, 200));
    ASSERT_TRUE(img.save(path));
    const struct {
        QSize fit;
        QSize expected;
    } cases[] = {
        {QSize(160, 90), QSize(200, 150)},   // factor 2 keeps both sides at least the fit
        {QSize(100, 75), QSize(100, 75)},    // factor 4
        {QSize(130, 75), QSize(133, 100)},   // factor 3: leftover rows and columns dropped
        {QSize(800, 600), QSize(400, 300)},  // never enlarged
        {QSize(), QSize(400, 300)},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_png(path, c.fit, 0).size(), c.expected) << c.fit.width();
    // Each pixel is the mean of its block: 4 x 4 blocks of one colour stay that colour.
    const QImage quarter = decode_png(path, QSize(100, 75), 0);
    EXPECT_EQ(quarter.pixelColor(0, 0), QColor(100, 0, 200));
    EXPECT_EQ(quarter.pixelColor(1, 0), QColor(Qt::white));
    // Factor 2 on 4-pixel stripes: also exact.
    EXPECT_EQ(decode_png(path, QSize(160, 90), 0).pixelColor(2, 0), QColor(Qt::white));
}

// A strip far narrower than the box: shrunk along its length, not decoded nearly whole.
TEST(PngReader, ShrinksAStripAlongItsLength) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("strip.png");
    QImage img(20, 40000, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(QRect(0, 20000, 20, 20000), QColor(200, 30, 30));
    p.end();
    ASSERT_TRUE(img.save(path));
    // Blocks of 266 rows, each as wide as the strip; across, 166 columns each.
    const QImage thumb = decode_png(path, QSize(240, 150), 0);
    EXPECT_EQ(thumb.size(), QSize(1, 150));
    EXPECT_EQ(thumb.pixelColor(0, 10), QColor(Qt::white));
    EXPECT_EQ(thumb.pixelColor(0, 140), QColor(200, 30, 30));
    const QString across = QDir(dir.path()).filePath("across.png");
    ASSERT_TRUE(img.transformed(QTransform().rotate(90)).save(across));
    const QImage wide = decode_png(across, QSize(240, 150), 0);
    EXPECT_EQ(wide.size(), QSize(240, 1));
    EXPECT_EQ(wide.pixelColor(10, 0), QColor(200, 30, 30));
    EXPECT_EQ(wide.pixelColor(230, 0), QColor(Qt::white));
}
