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
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(missing_folder)) << e.what();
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
