#include "report/report_support.h"

#include "velmar/report/cover.h"
#include "velmar/report/page.h"

#include <gtest/gtest.h>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::report;
using namespace velmar::report::detail;

namespace {

constexpr double TOL = 1e-4;  // the worked examples are rounded to four places
const std::pair<double, double> LANDSCAPE{297 * MM, 210 * MM};
const std::pair<double, double> PORTRAIT{210 * MM, 297 * MM};

class Cover : public ::testing::Test {
protected:
    void SetUp() override {
        use_report_fonts();
        session.meta = SessionMeta::object();
        session.meta["object"] = "Well 7";
        session.meta["device"] = "Pump A";
        session.meta["operator"] = "J. Smith";
        session.meta["note"] = "Second attempt";
        session.started_at = "2024-03-05T10:15:00";
        session.finished_at = "2024-03-05T10:21:07";
        steps = {make_step(1, "a.png"), make_step(2, "b.png")};
        picture = QImage(1920, 1080, QImage::Format_RGB32);
        picture.fill(Qt::gray);
    }

    void draw(std::pair<double, double> size, double margin = 15 * MM) {
        canvas.ops.clear();
        Page page(canvas, size, margin);
        draw_cover(page, session, steps, picture, "The screen at the start  \u00b7  05.03.2024 10:15:00");
        EXPECT_EQ(page.y, margin);  // the cover leaves the writing position alone
    }

    // Lines the title takes in a column of `width`.
    int title_lines(double width) const { return int(wrap(report_title(session.meta), FONT_BOLD, 21, width).size()); }

    void expect_text_at(const QString& s, double x, double y) const {
        const DrawOp op = canvas.text_op(s);
        EXPECT_NEAR(op.x, x, TOL) << s.toStdString();
        EXPECT_NEAR(op.y, y, TOL) << s.toStdString();
    }

    Session session;
    std::vector<Step> steps;
    QImage picture;
    RecordingCanvas canvas;
};

void expect_rect(const DrawOp& op, double x, double y, double w, double h) {
    EXPECT_NEAR(op.x, x, TOL);
    EXPECT_NEAR(op.y, y, TOL);
    EXPECT_NEAR(op.w, w, TOL);
    EXPECT_NEAR(op.h, h, TOL);
}

}  // namespace

TEST_F(Cover, WideLayoutWorkedExample) {
    draw(LANDSCAPE);
    const double shift = 25.0 * (title_lines(245.7638) - 1);  // the title column is narrow

    const auto rects = canvas.of(DrawOp::rect);
    ASSERT_EQ(rects.size(), 3u);  // accent bar, picture frame, note bar
    expect_rect(rects[0], 42.5197, 542.7559, 113.3858, 2.6);
    EXPECT_TRUE(rects[0].fill && !rects[0].stroke);
    EXPECT_EQ(rects[0].state.fill, BRAND_ORANGE);

    const DrawOp title = canvas.of(DrawOp::text).at(0);
    EXPECT_NEAR(title.y, 520.7559, TOL);
    EXPECT_EQ(title.state.font, FONT_BOLD);
    expect_text_at("Automated step capture", 42.5197, 494.7559 - shift);
    expect_text_at("SITE / WELL", 42.5197, 465.7559 - shift);
    expect_text_at("Well 7", 42.5197, 452.5309 - shift);
    expect_text_at("CAPTURED ON", 42.5197, 220.7559 - shift);
    expect_text_at("STEPS IN THIS REPORT", 42.5197, 255.7559 - shift);
    EXPECT_EQ(canvas.text_op("SITE / WELL").state.font_size, 7.6);
    EXPECT_EQ(canvas.text_op("Well 7").state.font, FONT_BOLD);
    EXPECT_EQ(canvas.text_op("Well 7").state.font_size, 11.5);

    // The picture and the note under it stay put, whatever the title does.
    const DrawOp image = canvas.of(DrawOp::image).at(0);
    expect_rect(image, 322.2992, 284.4035, 477.0709, 268.3524);
    expect_rect(rects[1], 322.2992, 284.4035, 477.0709, 268.3524);
    EXPECT_TRUE(rects[1].stroke && !rects[1].fill);
    EXPECT_EQ(rects[1].state.line_width, 0.7);
    EXPECT_EQ(rects[1].state.stroke, COVER_HAIR);
    expect_text_at("The screen at the start  \u00b7  05.03.2024 10:15:00", 322.2992, 271.4035);
    expect_rect(rects[2], 322.2992, 220.4035, 2.2, 30);
    expect_text_at("NOTE", 332.2992, 242.4035);
    expect_text_at("Second attempt", 332.2992, 224.4035);
    EXPECT_EQ(canvas.text_op("Second attempt").state.font_size, 12);

    const DrawOp rule = canvas.of(DrawOp::line).at(0);
    EXPECT_NEAR(rule.x, 42.5197, TOL);
    EXPECT_NEAR(rule.y, 68.5197, TOL);
    EXPECT_NEAR(rule.w, 799.3701, TOL);
    expect_text_at("2 steps follow, one page each, in the order they were performed.", 42.5197, 53.5197);
    const DrawOp version = canvas.text_op("Velmar 0.19.1");
    EXPECT_NEAR(version.x + pdf::string_width("Velmar 0.19.1", FONT, 8), 799.3701, TOL);
    EXPECT_NEAR(version.y, 53.5197, TOL);
}

TEST_F(Cover, WideLayoutWithoutPictureMovesTheNoteUnderTheFacts) {
    picture = QImage();
    draw(LANDSCAPE);
    const double shift = 25.0 * (title_lines(245.7638) - 1);
    EXPECT_TRUE(canvas.of(DrawOp::image).empty());
    EXPECT_FALSE(canvas.has_text("The screen at the start  \u00b7  05.03.2024 10:15:00"));
    const auto rects = canvas.of(DrawOp::rect);
    ASSERT_EQ(rects.size(), 2u);
    expect_rect(rects[1], 42.5197, 163.7559 - shift, 2.2, 30);
    expect_text_at("NOTE", 52.5197, 185.7559 - shift);
    expect_text_at("Second attempt", 52.5197, 167.7559 - shift);
    EXPECT_EQ(canvas.text_op("Second attempt").state.font_size, 11.5);
    // Wrapped to the left column less the bar's 10.
    session.meta["note"] = "word word word word word word word word word word word word word word word";
    draw(LANDSCAPE);
    int note_lines = 0;
    for (const auto& op : canvas.of(DrawOp::text)) {
        if (!op.str.startsWith("word")) continue;
        ++note_lines;
        EXPECT_LE(pdf::string_width(op.str, FONT, 11.5), 235.7638 + TOL);
    }
    EXPECT_GT(note_lines, 1);
}

TEST_F(Cover, TallLayoutWorkedExample) {
    draw(PORTRAIT);
    ASSERT_EQ(title_lines(510.2362), 1);
    const auto rects = canvas.of(DrawOp::rect);
    ASSERT_EQ(rects.size(), 3u);
    expect_rect(rects[0], 42.5197, 789.3701, 113.3858, 2.6);
    expect_text_at("Pump A Configuration Report", 42.5197, 767.3701);
    expect_text_at("Automated step capture", 42.5197, 741.3701);
    // Facts fill rows of two, left to right.
    const struct {
        const char* label;
        double x, y;
    } cells[] = {{"SITE / WELL", 42.5197, 712.3701},          {"OPERATOR", 297.6378, 712.3701},
                 {"APPLICATION CAPTURED", 42.5197, 672.3701}, {"SESSION STARTED", 297.6378, 672.3701},
                 {"SESSION FINISHED", 42.5197, 632.3701},     {"DURATION", 297.6378, 632.3701},
                 {"STEPS IN THIS REPORT", 42.5197, 592.3701}, {"CAPTURED ON", 297.6378, 592.3701}};
    for (const auto& c : cells) expect_text_at(c.label, c.x, c.y);
    expect_text_at("Well 7", 42.5197, 699.1451);
    expect_rect(rects[1], 42.5197, 526.3701, 2.2, 30);
    expect_text_at("NOTE", 52.5197, 548.3701);
    expect_text_at("Second attempt", 52.5197, 530.3701);
    EXPECT_EQ(canvas.text_op("Second attempt").state.font_size, 11.5);
    expect_rect(canvas.of(DrawOp::image).at(0), 42.5197, 161.9409, 510.2362, 287.0079);
    expect_text_at("The screen at the start  \u00b7  05.03.2024 10:15:00", 42.5197, 148.9409);
    const DrawOp rule = canvas.of(DrawOp::line).at(0);
    EXPECT_NEAR(rule.y, 68.5197, TOL);
    EXPECT_NEAR(rule.w, 552.7559, TOL);
}

TEST_F(Cover, TallLayoutNoteVariants) {
    const struct {
        nlohmann::ordered_json note;
        bool drawn;
        double picture_bottom, caption;
    } cases[] = {
        {"Second attempt", true, 161.9409, 148.9409},
        {"   ", false, 190.4409, 177.4409},
        {"", false, 190.4409, 177.4409},
        {nullptr, false, 190.4409, 177.4409},
    };
    for (const auto& c : cases) {
        session.meta["note"] = c.note;
        draw(PORTRAIT);
        EXPECT_EQ(canvas.has_text("NOTE"), c.drawn) << c.note.dump();
        const DrawOp image = canvas.of(DrawOp::image).at(0);
        EXPECT_NEAR(image.y, c.picture_bottom, TOL) << c.note.dump();
        EXPECT_NEAR(image.y + image.h, c.picture_bottom + 287.0079, TOL);
        EXPECT_NEAR(canvas.of(DrawOp::text).at(0).y, 767.3701, TOL);
        expect_text_at("The screen at the start  \u00b7  05.03.2024 10:15:00", 42.5197, c.caption);
    }
    session.meta.erase("note");
    draw(PORTRAIT);
    EXPECT_FALSE(canvas.has_text("NOTE"));

    // Paragraphs wrap one by one; an empty one still takes its 15 points.
    session.meta["note"] = "first\n\nthird";
    draw(PORTRAIT);
    EXPECT_NEAR(canvas.text_op("first").y - canvas.text_op("third").y, 30, TOL);
    EXPECT_TRUE(canvas.has_text(""));
}

TEST_F(Cover, TallLayoutDrawsThePictureOnlyWhenMoreThan60PointsAreLeft) {
    // Margin 40 keeps the arithmetic exact: available = height - 362 - 25 x title lines.
    session.meta.erase("note");
    const double width = 400;  // narrower than every height below: tall
    const int lines = int(wrap(report_title(session.meta), FONT_BOLD, 21, width - 80).size());
    const struct {
        double available;
        bool picture;
    } cases[] = {{60.0, false}, {60.5, true}};
    for (const auto& c : cases) {
        draw({width, 362 + 25 * lines + c.available}, 40);
        EXPECT_EQ(canvas.of(DrawOp::image).size(), c.picture ? 1u : 0u) << c.available;
        EXPECT_EQ(canvas.has_text("The screen at the start  \u00b7  05.03.2024 10:15:00"), c.picture);
    }
    // A square page is tall: the facts stand in two columns.
    draw({600, 600}, 40);
    EXPECT_NEAR(canvas.text_op("OPERATOR").x, 40 + 260, TOL);
}

TEST_F(Cover, PicturesAreFittedToTheirBoxFromItsTopLeft) {
    const struct {
        QSize size;
        double w, h;
    } cases[] = {
        {{192, 108}, 477.0709, 268.3524},  // small pictures are enlarged
        {{500, 2000}, 94.0591, 376.2362},  // a tall one is bounded by the height
    };
    for (const auto& c : cases) {
        picture = QImage(c.size, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        draw(LANDSCAPE);
        const DrawOp image = canvas.of(DrawOp::image).at(0);
        EXPECT_NEAR(image.x, 322.2992, TOL);
        EXPECT_NEAR(image.y + image.h, 552.7559, TOL);
        EXPECT_NEAR(image.w, c.w, TOL);
        EXPECT_NEAR(image.h, c.h, TOL);
        EXPECT_FALSE(image.jpeg);
    }
}

TEST_F(Cover, LongTitlesPushTheTextDownButNotTheWidePicture) {
    session.meta["device"] = "Downhole Pressure and Temperature Gauge Array with Extended Memory Module";
    draw(PORTRAIT);
    const int lines = title_lines(510.2362);
    ASSERT_GE(lines, 2);
    expect_text_at("Automated step capture", 42.5197, 741.3701 - 25 * (lines - 1));
    expect_text_at("SITE / WELL", 42.5197, 712.3701 - 25 * (lines - 1));
    draw(LANDSCAPE);
    expect_rect(canvas.of(DrawOp::image).at(0), 322.2992, 284.4035, 477.0709, 268.3524);
}

TEST_F(Cover, ClosingSentenceCountsTheStepPages) {
    const struct {
        long long pages;
        const char* text;
    } cases[] = {{0, "0 steps follow, one page each, in the order they were performed."},
                 {1, "1 step follow, one page each, in the order they were performed."},
                 {12, "12 steps follow, one page each, in the order they were performed."}};
    for (const auto& c : cases) {
        canvas.ops.clear();
        cover_closing(canvas, 595.2756, 42.5197, c.pages);
        expect_text_at(QString::fromUtf8(c.text), 42.5197, 53.5197);
        EXPECT_EQ(canvas.text_op(QString::fromUtf8(c.text)).state.fill, COVER_GREY);
    }
    steps.clear();
    draw(PORTRAIT);
    EXPECT_TRUE(canvas.has_text("0"));  // "Steps in this report"
}
