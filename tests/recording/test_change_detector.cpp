#include "velmar/recording/change_detector.h"

#include <QColor>
#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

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
    d.set_reference(QImage());  // an empty frame: nothing to count
    EXPECT_EQ(d.changed_pixels(QImage()), 0);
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

// The straightforward count: every pixel's grey by grey_of, one by one, those in
// `ignored` left out.
qint64 plain_count(const QImage& frame, const QImage& reference, const QRegion& ignored = QRegion()) {
    qint64 n = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (ignored.contains(QPoint(x, y))) continue;
            const QRgb a = frame.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            const int d = grey_of(qRed(a), qGreen(a), qBlue(a)) - grey_of(qRed(b), qGreen(b), qBlue(b));
            n += std::abs(d) >= velmar::NOISE_TOLERANCE ? 1 : 0;
        }
    }
    return n;
}

// B G R X frames as a grab gives them (the fourth byte is noise), changed in patches
// of random colours and by small shifts around the tolerance.
QImage grabbed_like(int w, int h, std::mt19937& rng, const QImage* from = nullptr) {
    QImage img = from ? from->copy() : QImage(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = row + 4 * x;
            if (!from) {
                for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>(rng());
            } else if (rng() % 3 == 0) {
                const int shift = int(rng() % 61) - 30;
                for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(px[c] + shift, 0, 255));
                px[3] = static_cast<std::uint8_t>(rng());
            }
        }
    }
    return img;
}

// Widths around the 32-pixel blocks, and one wide enough that a row's per-byte
// counters fill up more than once; several bands of rows.
TEST(ChangeDetector, CountsLikeThePlainPixelLoop) {
    std::mt19937 rng(7);
    const QSize sizes[] = {{1, 1}, {31, 3}, {32, 2}, {33, 5}, {97, 40}, {8200, 3}, {1500, 1400}};
    for (const QSize size : sizes) {
        const QImage reference = grabbed_like(size.width(), size.height(), rng);
        const QImage frame = grabbed_like(size.width(), size.height(), rng, &reference);
        ChangeDetector d;
        d.set_reference(reference);
        const qint64 expected = plain_count(frame, reference);
        EXPECT_EQ(d.changed_pixels(frame), expected) << size.width() << "x" << size.height();
        EXPECT_EQ(d.changed_pixels(frame.convertToFormat(QImage::Format_RGB888)), expected);
    }
}

// The reference taken from the count's grey is the grey the frame itself gives, and a
// frame changed after its count is turned to grey anew.
TEST(ChangeDetector, ReferenceFromTheCountIsTheFramesGrey) {
    std::mt19937 rng(11);
    const QImage a = grabbed_like(300, 200, rng);
    QImage b = grabbed_like(300, 200, rng, &a);
    const QImage c = grabbed_like(300, 200, rng, &b);
    ChangeDetector d;
    d.set_reference(a);
    d.changed_pixels(b);
    d.set_reference(b);
    EXPECT_EQ(d.changed_pixels(c), plain_count(c, b));

    QImage edited = a.copy();
    d.changed_pixels(edited);
    edited.fill(Qt::white);  // the frame counted, painted over in place
    d.set_reference(edited);
    EXPECT_EQ(d.changed_pixels(c), plain_count(c, edited));
    d.changed_pixels(c);
    d.set_reference(a);  // another frame than the one counted
    EXPECT_EQ(d.changed_pixels(c), plain_count(c, a));
}

// Left-out parts of random frames: rectangles that overlap, touch, cross the 32-pixel
// blocks and the frame's edges, on one band of rows and on several.
TEST(ChangeDetector, IgnoredPartsAreLeftOutOfTheCount) {
    std::mt19937 rng(5);
    const QSize sizes[] = {{97, 40}, {1500, 1400}};
    for (const QSize size : sizes) {
        const QImage reference = grabbed_like(size.width(), size.height(), rng);
        const QImage frame = grabbed_like(size.width(), size.height(), rng, &reference);
        ChangeDetector d;
        d.set_reference(reference);
        for (int round = 0; round < 6; ++round) {
            QRegion ignored;
            for (int k = 0; k <= round; ++k) {
                const int x = int(rng() % unsigned(size.width() + 20)) - 10;
                const int y = int(rng() % unsigned(size.height() + 20)) - 10;
                ignored += QRect(x, y, 1 + int(rng() % unsigned(size.width() / 2)),
                                 1 + int(rng() % unsigned(size.height() / 2)));
            }
            if (round == 5) ignored += QRect(0, 0, 33, size.height());  // touches the next one
            if (round == 5) ignored += QRect(33, 3, 31, 2);
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " round " << round);
            const qint64 expected = plain_count(frame, reference, ignored);
            EXPECT_LT(expected, plain_count(frame, reference));
            EXPECT_EQ(d.changed_pixels(frame, ignored), expected);
            EXPECT_EQ(d.changed_pixels(frame.convertToFormat(QImage::Format_RGB888), ignored), expected);
        }
    }
}

// What a left-out part means: its pixels are not compared, the threshold stays a number
// of pixels, and a count that compares nothing (no reference, another size) stays the
// full pixel count.
TEST(ChangeDetector, IgnoredPartsNeverCountAndTheRestCountsAsBefore) {
    const QImage black = grey_image(0);
    QImage img = black.copy();
    for (int y = 2; y < 9; ++y)
        for (int x = 27; x < 37; ++x) img.setPixelColor(x, y, QColor(255, 255, 255));  // 70 pixels
    const struct {
        const char* name;
        QRegion ignored;
        qint64 counted;
    } cases[] = {
        {"nothing left out", QRegion(), 70},
        {"the left three columns of the change", QRegion(27, 0, 3, H), 49},
        {"two overlapping rectangles", QRegion(27, 0, 3, H) + QRegion(25, 2, 4, 7), 49},
        {"the whole change", QRegion(20, 0, 20, H), 0},
        {"the whole frame and more", QRegion(-5, -5, W + 10, H + 10), 0},
        {"only outside the frame", QRegion(W, 0, 50, 50) + QRegion(-9, -9, 9, 100), 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeDetector d(c.counted);
        d.set_reference(black);
        EXPECT_EQ(d.changed_pixels(img, c.ignored), c.counted);
        EXPECT_TRUE(d.is_changed(img, c.ignored));
        d.min_changed_pixels = c.counted + 1;
        EXPECT_FALSE(d.is_changed(img, c.ignored));
        // The frame's grey becomes the reference in the left-out part too.
        d.set_reference(img);
        EXPECT_EQ(d.changed_pixels(img), 0);
        EXPECT_EQ(d.changed_pixels(black), 70);
    }
    ChangeDetector d;
    const QRegion all(0, 0, W, H);
    EXPECT_EQ(d.changed_pixels(img, all), W * H);  // no reference
    d.set_reference(black);
    EXPECT_EQ(d.changed_pixels(grey_image(0, W + 1, H), all), (W + 1) * H);  // another size
}

}  // namespace
