#include "velmar/recording/codecs.h"

#include "support/file_checks.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

}  // namespace
