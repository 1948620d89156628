#include "velmar/common/lanczos.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cstdlib>

using velmar::lanczos_resize;

namespace {

int max_channel_error(const QImage& img, QColor expected) {
    int worst = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            worst = std::max({worst, std::abs(c.red() - expected.red()), std::abs(c.green() - expected.green()),
                              std::abs(c.blue() - expected.blue())});
        }
    return worst;
}

}  // namespace

TEST(Lanczos, FlatPicturesStayFlatAtEverySize) {
    struct Case {
        QSize from, to;
    } cases[] = {{{1920, 1080}, {1400, 788}},
                 {{3000, 1081}, {1400, 504}},
                 {{5000, 1}, {1400, 1}},
                 {{7, 5}, {40, 31}},
                 {{1, 1}, {3, 3}},
                 {{640, 480}, {1, 1}}};
    const QColor colour(201, 37, 118);
    for (const auto& c : cases) {
        QImage src(c.from, QImage::Format_RGB888);
        src.fill(colour);
        const QImage out = lanczos_resize(src, c.to.width(), c.to.height());
        ASSERT_EQ(out.size(), c.to);
        EXPECT_EQ(out.format(), QImage::Format_RGB888);
        EXPECT_LE(max_channel_error(out, colour), 1) << c.from.width() << "x" << c.from.height();
    }
}

TEST(Lanczos, ShrinkingWidensTheFilterSoFineDetailAveragesOut) {
    // One-pixel black and white columns shrunk by 2.5: a filter that does not widen
    // samples only a few columns and shows stripes (moire); a widened one gives grey.
    QImage src(1000, 20, QImage::Format_RGB888);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) src.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
    const QImage out = lanczos_resize(src, 400, 8);
    for (int x = 4; x < 396; ++x) EXPECT_NEAR(out.pixelColor(x, 4).red(), 128, 12) << "column " << x;
}

TEST(Lanczos, EdgesStaySharpAndInPlace) {
    QImage src(300, 10, QImage::Format_RGB888);
    src.fill(Qt::black);
    for (int y = 0; y < 10; ++y)
        for (int x = 150; x < 300; ++x) src.setPixelColor(x, y, Qt::white);
    const QImage out = lanczos_resize(src, 100, 10);
    EXPECT_LE(out.pixelColor(45, 5).red(), 2);
    EXPECT_GE(out.pixelColor(55, 5).red(), 253);
    EXPECT_NEAR(out.pixelColor(49, 5).red() + out.pixelColor(50, 5).red(), 255, 30);
}

TEST(Lanczos, TransparentPixelsLendNoColourToTheirNeighbours) {
    // Left half fully transparent black, right half opaque white: without
    // premultiplied alpha the edge turns grey.
    QImage src(200, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 200; ++x) src.setPixel(x, y, x < 100 ? qRgba(0, 0, 0, 0) : qRgba(255, 255, 255, 255));
    const QImage out = lanczos_resize(src, 50, 2);
    EXPECT_EQ(out.format(), QImage::Format_RGBA8888);
    for (int x = 0; x < 50; ++x) {
        const QColor c = out.pixelColor(x, 1);
        if (c.alpha() > 8) {
            EXPECT_GE(c.red(), 245) << "x " << x << " alpha " << c.alpha();
        }
    }
    EXPECT_EQ(out.pixelColor(5, 1).alpha(), 0);
    EXPECT_EQ(out.pixelColor(45, 1).alpha(), 255);
}

TEST(Lanczos, FormatsAndDegenerateRequests) {
    QImage rgb32(10, 10, QImage::Format_RGB32);
    rgb32.fill(Qt::red);
    EXPECT_EQ(lanczos_resize(rgb32, 5, 5).format(), QImage::Format_RGB888);
    EXPECT_EQ(lanczos_resize(rgb32, 5, 5).pixelColor(2, 2), QColor(Qt::red));
    EXPECT_TRUE(lanczos_resize(QImage(), 5, 5).isNull());
    EXPECT_TRUE(lanczos_resize(rgb32, 0, 5).isNull());
    EXPECT_TRUE(lanczos_resize(rgb32, 5, -1).isNull());
}
