#include "report/report_support.h"

#include "velmar/common/memory.h"
#include "velmar/report/page.h"
#include "velmar/report/picture.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::report;
using namespace velmar::report::detail;

namespace {

constexpr double EPS = 1e-9;

class ReportPage : public ::testing::Test {
protected:
    void SetUp() override { use_report_fonts(); }
    RecordingCanvas canvas;
    Page page{canvas, {600.0, 800.0}, 50.0};  // text width 500
};

void expect_state(const DrawOp& op, const std::string& font, double size, Rgb fill) {
    EXPECT_EQ(op.state.font, font) << op.str.toStdString();
    EXPECT_NEAR(op.state.font_size, size, EPS) << op.str.toStdString();
    EXPECT_EQ(op.state.fill, fill) << op.str.toStdString();
}

}  // namespace

TEST_F(ReportPage, WrapBreaksAtLineBreaksAndBetweenWords) {
    const struct {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"", {""}},
        {"alpha\n\nbeta", {"alpha", "", "beta"}},
        {"alpha\n", {"alpha"}},
        {"\n", {""}},
        {"alpha\r\nbeta", {"alpha", "beta"}},
        {"  alpha   beta  ", {"alpha beta"}},
        {"a\tb\u00a0c\u2028d", {"a b c", "d"}},
        {"   ", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap(QString::fromUtf8(c.text), FONT, 10, 500), c.lines) << c.text;
}

TEST_F(ReportPage, WrapMeasuresWithThePdfFont) {
    const double exact = pdf::string_width("aa bb", FONT, 10);
    EXPECT_EQ(wrap("aa bb", FONT, 10, exact), QStringList{"aa bb"});
    EXPECT_EQ(wrap("aa bb", FONT, 10, exact - 1e-6), (QStringList{"aa", "bb"}));
    EXPECT_EQ(wrap("one two three", FONT, 10, 1), (QStringList{"one", "two", "three"}));
    const double short_words = pdf::string_width("x y", FONT, 10);
    EXPECT_EQ(wrap("x incomprehensibilities y", FONT, 10, short_words),
              (QStringList{"x", "incomprehensibilities", "y"}));
    // Bold is wider: the same width holds fewer words.
    const double fits_regular = pdf::string_width("Detected actions follow", FONT, 10);
    EXPECT_EQ(wrap("Detected actions follow", FONT, 10, fits_regular).size(), 1);
    EXPECT_GT(wrap("Detected actions follow", FONT_BOLD, 10, fits_regular).size(), 1);
}

TEST_F(ReportPage, TextBaselinesLeadingAndAlignment) {
    const struct {
        std::optional<double> leading;
        Align align;
        double step;
    } cases[] = {{std::nullopt, Align::left, 13.5}, {0.0, Align::center, 13.5}, {20.0, Align::right, 20.0}};
    for (const auto& c : cases) {
        canvas.ops.clear();
        page.y = 100;
        page.text("one\ntwo\nthree", FONT, 10, Rgb{0.2, 0.3, 0.4}, c.align, c.leading);
        const auto texts = canvas.of(DrawOp::text);
        ASSERT_EQ(texts.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const DrawOp& op = texts[std::size_t(i)];
            EXPECT_NEAR(op.y, 800 - 100 - 10 - i * c.step, EPS);
            expect_state(op, FONT, 10, Rgb{0.2, 0.3, 0.4});
            const double w = pdf::string_width(op.str, FONT, 10);
            const double expected_x = c.align == Align::left ? 50 : c.align == Align::center ? 300 - w / 2 : 550 - w;
            EXPECT_NEAR(op.x, expected_x, 1e-9);
        }
        EXPECT_NEAR(page.y, 100 + 3 * c.step, EPS);
    }
    // An empty text still takes one line.
    canvas.ops.clear();
    page.y = 100;
    page.text("", FONT, 9);
    EXPECT_EQ(canvas.of(DrawOp::text).size(), 1u);
    EXPECT_NEAR(page.y, 100 + 12.15, EPS);
}

TEST_F(ReportPage, InlineHeadingAndRule) {
    page.y = 42.5;
    page.inline_text("Step 12", "05.03.2024 10:15:00  \u00b7  screen change", 13, FONT_BOLD);
    const auto texts = canvas.of(DrawOp::text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NEAR(texts[0].x, 50, EPS);
    EXPECT_NEAR(texts[0].y, 800 - 42.5 - 13, EPS);
    expect_state(texts[0], FONT_BOLD, 13, TEXT_DARK);
    expect_state(texts[1], FONT, 10.14, Rgb{0.43, 0.43, 0.43});
    EXPECT_NEAR(texts[1].y, texts[0].y, EPS);
    EXPECT_NEAR(texts[1].x + pdf::string_width(texts[1].str, FONT, 10.14), 550, 1e-9);
    EXPECT_NEAR(page.y, 42.5 + 17.55, EPS);

    page.rule();
    const auto lines = canvas.of(DrawOp::line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].x, 50, EPS);
    EXPECT_NEAR(lines[0].w, 550, EPS);
    EXPECT_NEAR(lines[0].y, 800 - page.y, EPS);
    EXPECT_NEAR(lines[0].h, 800 - page.y, EPS);
    EXPECT_EQ(lines[0].state.stroke, (Rgb{0.78, 0.78, 0.78}));
    EXPECT_EQ(lines[0].state.line_width, 0.5);
    EXPECT_NEAR(page.y, 42.5 + 17.55, EPS);
}

TEST_F(ReportPage, ImageScalesIntoTheFreeSpaceWithA40PointFloor) {
    const struct {
        double space_left, reserved;
        QSize picture;
        double w, h;
    } cases[] = {
        {400, 100, {1000, 500}, 500, 250},
        {400, 100, {1000, 1000}, 300, 300},
        {300, 400, {1000, 1000}, 40, 40},
        {400, 100, {100, 50}, 500, 250},
    };
    for (const auto& c : cases) {
        canvas.ops.clear();
        page.y = 800 - 50 - c.space_left;
        const double y0 = page.y;
        QImage picture(c.picture, QImage::Format_RGB888);
        picture.fill(Qt::gray);
        page.image(picture, c.reserved);
        const auto images = canvas.of(DrawOp::image);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_NEAR(images[0].w, c.w, 1e-9);
        EXPECT_NEAR(images[0].h, c.h, 1e-9);
        EXPECT_NEAR(images[0].x, (600 - c.w) / 2, 1e-9);
        EXPECT_NEAR(images[0].y, 800 - y0 - c.h, 1e-9);  // top edge at the writing position
        EXPECT_EQ(images[0].image_size, c.picture);
        EXPECT_FALSE(images[0].jpeg);
        EXPECT_NEAR(page.y, y0 + c.h + 5 * MM, 1e-9);
        EXPECT_TRUE(canvas.of(DrawOp::circle).empty());
    }
}

TEST_F(ReportPage, MarksSitOnThePictureNumberedInOrderAndLeaveTheStateAlone) {
    page.y = 800 - 50 - 400;
    canvas.set_fill_colour(Rgb{0.1, 0.2, 0.3});
    canvas.set_line_width(0.25);
    QImage picture(1000, 500, QImage::Format_RGB888);
    picture.fill(Qt::gray);
    page.image(picture, 100, true, {QPoint(0, 0), QPoint(1000, 500)});

    const auto image = canvas.of(DrawOp::image).at(0);
    EXPECT_TRUE(image.jpeg);
    const double left = image.x;
    const double bottom = image.y;
    const auto circles = canvas.of(DrawOp::circle);
    const auto texts = canvas.of(DrawOp::text);
    ASSERT_EQ(circles.size(), 6u);
    ASSERT_EQ(texts.size(), 2u);
    const struct { double x, y; } centres[] = {{left, bottom + 250}, {left + 500, bottom}};
    for (int m = 0; m < 2; ++m) {
        const double x = centres[m].x;
        const double y = centres[m].y;
        const DrawOp& halo = circles[std::size_t(3 * m)];
        const DrawOp& ring = circles[std::size_t(3 * m + 1)];
        const DrawOp& badge = circles[std::size_t(3 * m + 2)];
        EXPECT_NEAR(halo.x, x, EPS);
        EXPECT_NEAR(halo.y, y, EPS);
        EXPECT_EQ(halo.w, 9.0);
        EXPECT_NEAR(halo.state.line_width, 3.6, EPS);
        EXPECT_EQ(halo.state.stroke, (Rgb{1, 1, 1}));
        EXPECT_TRUE(halo.stroke && !halo.fill);
        EXPECT_NEAR(ring.x, x, EPS);
        EXPECT_EQ(ring.w, 9.0);
        EXPECT_EQ(ring.state.line_width, 2.0);
        EXPECT_EQ(ring.state.stroke, MARK_COLOUR);
        EXPECT_TRUE(ring.stroke && !ring.fill);
        EXPECT_NEAR(badge.x, x + 7.02, 1e-9);
        EXPECT_NEAR(badge.y, y + 7.02, 1e-9);
        EXPECT_EQ(badge.w, 5.2);
        EXPECT_EQ(badge.state.line_width, 1.6);
        EXPECT_EQ(badge.state.stroke, (Rgb{1, 1, 1}));
        EXPECT_EQ(badge.state.fill, MARK_COLOUR);
        EXPECT_TRUE(badge.stroke && badge.fill);
        const DrawOp& number = texts[std::size_t(m)];
        EXPECT_EQ(number.str, QString::number(m + 1));
        expect_state(number, FONT_BOLD, 7.02, Rgb{1, 1, 1});
        EXPECT_NEAR(number.x + pdf::string_width(number.str, FONT_BOLD, 7.02) / 2, x + 7.02, 1e-9);
        EXPECT_NEAR(number.y, y + 7.02 - 2.496, 1e-9);
    }
    // Mark 2 is drawn after mark 1, so it covers it.
    EXPECT_EQ(canvas.state().fill, (Rgb{0.1, 0.2, 0.3}));
    EXPECT_EQ(canvas.state().line_width, 0.25);
}

TEST_F(ReportPage, FooterOnCoverAndStepPages) {
    const struct {
        bool cover;
        double size;
        Rgb head, tail;
    } cases[] = {{true, 14.0, BRAND_ORANGE, Rgb{0.12, 0.12, 0.12}}, {false, 7.5, BRAND_PAGE_COLOUR, BRAND_PAGE_COLOUR}};
    for (const auto& c : cases) {
        canvas.ops.clear();
        page.y = 333;
        page.footer("Page 3 of 9", c.cover);
        const auto texts = canvas.of(DrawOp::text);
        ASSERT_EQ(texts.size(), 3u);
        for (const auto& t : texts) EXPECT_NEAR(t.y, 0.55 * 50, EPS);
        EXPECT_EQ(texts[0].str, "Page 3 of 9");
        expect_state(texts[0], FONT, 8, BRAND_PAGE_COLOUR);
        EXPECT_NEAR(texts[0].x + pdf::string_width("Page 3 of 9", FONT, 8) / 2, 300, 1e-9);
        EXPECT_EQ(texts[1].str, "KELDO");
        expect_state(texts[1], FONT_BOLD, c.size, c.head);
        EXPECT_EQ(texts[2].str, "-LAB");
        expect_state(texts[2], FONT_BOLD, c.size, c.tail);
        EXPECT_NEAR(texts[2].x, texts[1].x + pdf::string_width("KELDO", FONT_BOLD, c.size), 1e-9);
        EXPECT_NEAR(texts[2].x + pdf::string_width("-LAB", FONT_BOLD, c.size), 550, 1e-9);
        EXPECT_EQ(page.y, 333);
    }
}

// --- picture preparation -----------------------------------------------------------

class PicturePreparation : public ::testing::Test {
protected:
    QString save(const QImage& img, const char* name = "frame.png") {
        const QString path = QDir(dir.path()).filePath(QString::fromUtf8(name));
        EXPECT_TRUE(img.save(path));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(PicturePreparation, TrimsTheBorderInTheTopLeftColour) {
    QImage white(1920, 1080, QImage::Format_RGB888);
    white.fill(Qt::white);
    EXPECT_FALSE(load_trimmed(save(white)));

    const QImage window = frame_with_block({1920, 1080}, QRect(QPoint(100, 50), QPoint(1299, 899)));
    const auto trimmed = load_trimmed(save(window));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->picture.size(), QSize(1200, 850));
    EXPECT_EQ(trimmed->offset, QPoint(100, 50));
    EXPECT_EQ(trimmed->picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(trimmed->picture, window.copy(100, 50, 1200, 850).convertToFormat(QImage::Format_RGB32));
    // The drawing pass reads the same part again, in either layout; a box the frame
    // does not hold gives nothing.
    const QString window_path = QDir(dir.path()).filePath("frame.png");
    EXPECT_EQ(load_box(window_path, QRect(100, 50, 1200, 850)), trimmed->picture);
    EXPECT_EQ(load_box(window_path, QRect(100, 50, 1200, 850), QImage::Format_RGB888), window.copy(100, 50, 1200, 850));
    EXPECT_TRUE(load_box(window_path, QRect(1000, 50, 1200, 850)).isNull());

    QImage cross(64, 48, QImage::Format_RGB888);  // content on every edge
    cross.fill(Qt::white);
    for (int x = 0; x < 64; ++x) cross.setPixelColor(x, 20, Qt::black);
    for (int y = 0; y < 48; ++y) cross.setPixelColor(30, y, Qt::black);
    const auto whole = load_trimmed(save(cross));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->offset, QPoint(0, 0));
    EXPECT_EQ(whole->picture, cross.convertToFormat(QImage::Format_RGB32));

    QImage corner(2, 2, QImage::Format_RGB888);  // only the corner's own colour is background
    corner.fill(Qt::white);
    corner.setPixelColor(0, 0, Qt::red);
    const auto all = load_trimmed(save(corner));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->picture.size(), QSize(2, 2));

    QImage dot(20, 10, QImage::Format_RGB888);
    dot.fill(QColor(10, 20, 30));
    dot.setPixelColor(7, 3, QColor(10, 20, 31));  // any difference counts
    const auto one = load_trimmed(save(dot));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->picture.size(), QSize(1, 1));
    EXPECT_EQ(one->offset, QPoint(7, 3));
    EXPECT_EQ(one->picture.pixelColor(0, 0), QColor(10, 20, 31));
}

TEST_F(PicturePreparation, APictureKeepsItsPixelsWhileAnyCopyOfItLives) {
    // Pictures live in buffers that are reused once given back: a copy still in use
    // keeps its own, through another picture's decoding and the memory given back.
    const QImage window = frame_with_block({640, 480}, QRect(40, 30, 500, 400));
    const QImage other = frame_with_block({640, 480}, QRect(40, 30, 500, 400), QColor(200, 30, 30));
    const QString window_path = save(window, "window.png");
    const QString other_path = save(other, "other.png");
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888}) {
        QImage first = load_box(window_path, QRect(40, 30, 500, 400), format);
        const QImage copy = first;
        first = QImage();
        const QImage second = load_box(other_path, QRect(40, 30, 500, 400), format);
        give_back_memory();
        EXPECT_EQ(copy.convertToFormat(QImage::Format_RGB888), window.copy(40, 30, 500, 400)) << format;
        EXPECT_EQ(second.convertToFormat(QImage::Format_RGB888), other.copy(40, 30, 500, 400)) << format;
        // Its bytes are its own to change.
        QImage changed = second;
        changed.fill(Qt::black);
        EXPECT_EQ(second.convertToFormat(QImage::Format_RGB888), other.copy(40, 30, 500, 400)) << format;
    }
}

TEST_F(PicturePreparation, AlphaIsDroppedAndUnreadableFilesFail) {
    QImage rgba(8, 8, QImage::Format_ARGB32);
    rgba.fill(qRgba(0, 0, 0, 0));
    rgba.setPixel(4, 4, qRgba(200, 100, 50, 255));
    const auto t = load_trimmed(save(rgba, "alpha.png"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(t->picture.pixelColor(0, 0), QColor(200, 100, 50));
    EXPECT_EQ(t->offset, QPoint(4, 4));

    QFile junk(QDir(dir.path()).filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    EXPECT_THROW(load_trimmed(junk.fileName()), ReportError);
    EXPECT_THROW(load_trimmed(QDir(dir.path()).filePath("absent.png")), ReportError);
}

TEST_F(PicturePreparation, CompressedPicturesShrinkToAtMost1400PixelsAsJpeg) {
    const struct {
        QSize in, out;
    } cases[] = {
        {{1400, 900}, {1400, 900}},  {{3000, 1081}, {1400, 504}}, {{1081, 3000}, {504, 1400}},
        {{2800, 1001}, {1400, 500}}, {{2800, 1003}, {1400, 502}}, {{5000, 1}, {1400, 1}},
        {{1401, 10}, {1400, 10}},    {{20, 30}, {20, 30}},
    };
    for (const auto& c : cases) {
        QImage picture(c.in, QImage::Format_RGB888);
        picture.fill(QColor(90, 140, 200));
        const ImageSource src = placeable(picture, true);
        ASSERT_TRUE(src.is_jpeg());
        EXPECT_EQ(src.size, c.out) << c.in.width() << "x" << c.in.height();
        QBuffer buffer;
        buffer.setData(src.jpeg);
        QImageReader reader(&buffer, "jpeg");
        EXPECT_EQ(reader.size(), c.out);
        EXPECT_TRUE(src.jpeg.startsWith("\xff\xd8"));
    }
    QImage picture(3000, 2000, QImage::Format_RGB888);
    picture.fill(Qt::red);
    const ImageSource plain = placeable(picture, false);
    EXPECT_FALSE(plain.is_jpeg());
    EXPECT_EQ(plain.size, QSize(3000, 2000));
    EXPECT_EQ(plain.pixels.constBits(), picture.constBits());  // the picture itself, not a copy

    // Pictures decoded as RGB bytes (the compressed report's) code exactly as RGB32 ones.
    for (const QSize size : {QSize(900, 600), QSize(3000, 1081)}) {
        QImage varied(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) varied.setPixel(x, y, qRgb(x % 251, y % 241, (x ^ y) % 256));
        EXPECT_EQ(placeable(varied, true).jpeg, placeable(varied.convertToFormat(QImage::Format_RGB888), true).jpeg)
            << size.width();
    }
}
