#include "velmar/recording/change_detector.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using velmar::ChangeDetector;
using velmar::grey_of;

namespace {

// 37 columns: rows of 111 bytes are padded to 112 in a QImage, so row strides matter.
constexpr int W = 37;
constexpr int H = 9;

QImage filled(QRgb rgb, int w = W, int h = H) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor::fromRgb(rgb));
    return img;
}

QImage grey_image(int level, int w = W, int h = H) { return filled(qRgb(level, level, level), w, h); }

TEST(ChangeDetector, ConstantsMatchTheSensitivityTable) {
    EXPECT_EQ(velmar::NOISE_TOLERANCE, 24);
    EXPECT_EQ(velmar::DEFAULT_SENSITIVITY, 120);
    EXPECT_STREQ(velmar::SENSITIVITY_LEVELS[0].label, "Maximum \u2014 a checkbox or a toggle");
    EXPECT_STREQ(velmar::SENSITIVITY_LEVELS[4].label, "Minimum \u2014 a different window");
    EXPECT_EQ(velmar::SENSITIVITY_LEVELS[1].min_changed_pixels, velmar::DEFAULT_SENSITIVITY);
    EXPECT_EQ(ChangeDetector().min_changed_pixels, 120);
}

TEST(ChangeDetector, WithoutAReferenceEveryPixelCounts) {
    ChangeDetector d;
    EXPECT_EQ(d.changed_pixels(grey_image(0)), W * H);
    d.set_reference(grey_image(0));
    EXPECT_EQ(d.changed_pixels(grey_image(0)), 0);
    d.reset();
    EXPECT_EQ(d.changed_pixels(grey_image(0)), W * H);
}

// Reference in colour, frame in the grey that BT.601 gives that colour, shifted by 23
// (not counted) or 24 (counted). Qt's qGray weights would miss these edges.
TEST(ChangeDetector, CountsFromTwentyFourGreyLevelsOn) {
    const QRgb colours[] = {qRgb(255, 0, 0),    qRgb(0, 255, 0),     qRgb(0, 0, 255),
                            qRgb(200, 100, 50), qRgb(128, 128, 128), qRgb(30, 60, 90)};
    for (QRgb c : colours) {
        const int g = grey_of(qRed(c), qGreen(c), qBlue(c));
        ChangeDetector d;
        d.set_reference(filled(c));
        for (int sign : {+1, -1}) {
            if (g + sign * 24 < 0 || g + sign * 24 > 255) continue;
            EXPECT_EQ(d.changed_pixels(grey_image(g + sign * 23)), 0) << std::hex << c << " " << sign;
            EXPECT_EQ(d.changed_pixels(grey_image(g + sign * 24)), W * H) << std::hex << c << " " << sign;
        }
    }
}

TEST(ChangeDetector, GreyIsRoundedBt601) {
    EXPECT_EQ(grey_of(255, 0, 0), 76);
    EXPECT_EQ(grey_of(0, 255, 0), 150);
    EXPECT_EQ(grey_of(0, 0, 255), 29);
    EXPECT_EQ(grey_of(255, 255, 255), 255);
    EXPECT_EQ(grey_of(0, 0, 0), 0);
}

TEST(ChangeDetector, AColourChangeWithinTheToleranceDoesNotCount) {
    ChangeDetector d;
    d.set_reference(filled(qRgb(200, 0, 0)));                     // grey 60
    EXPECT_EQ(d.changed_pixels(filled(qRgb(0, 100, 0))), 0);      // grey 59
    EXPECT_EQ(d.changed_pixels(filled(qRgb(0, 0, 255))), W * H);  // grey 29
}

TEST(ChangeDetector, CountsExactlyTheChangedArea) {
    ChangeDetector d;
    QImage ref = grey_image(40);
    d.set_reference(ref);
    QImage img = ref.copy();
    for (int y = 2; y < 9; ++y)
        for (int x = 27; x < 37; ++x) img.setPixelColor(x, y, QColor(255, 255, 255));
    EXPECT_EQ(d.changed_pixels(img), 70);
    EXPECT_EQ(d.changed_pixels(img), 70);  // counting leaves the reference alone
    EXPECT_EQ(d.changed_pixels(img.convertToFormat(QImage::Format_RGB32)), 70);
    d.set_reference(img.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(d.changed_pixels(img), 0);
    EXPECT_EQ(d.changed_pixels(ref), 70);
}

TEST(ChangeDetector, AnotherSizeCountsInFullAndKeepsTheReference) {
    ChangeDetector d;
    d.set_reference(grey_image(0));
    EXPECT_EQ(d.changed_pixels(grey_image(0, W + 1, H)), (W + 1) * H);
    EXPECT_EQ(d.changed_pixels(grey_image(0, W, H - 1)), W * (H - 1));
    EXPECT_EQ(d.changed_pixels(grey_image(0)), 0);
}

TEST(ChangeDetector, IsChangedComparesWithTheThreshold) {
    ChangeDetector d(W * H);
    EXPECT_TRUE(d.is_changed(grey_image(0)));  // no reference: the full count
    d.min_changed_pixels = W * H + 1;
    EXPECT_FALSE(d.is_changed(grey_image(0)));
    d.min_changed_pixels = 100000;  // "Minimum": a small frame never counts as changed
    EXPECT_FALSE(d.is_changed(grey_image(255, 300, 300)));
    d.set_reference(grey_image(0));
    d.min_changed_pixels = 1;
    EXPECT_FALSE(d.is_changed(grey_image(0)));
    EXPECT_TRUE(d.is_changed(grey_image(24)));
}

}  // namespace
